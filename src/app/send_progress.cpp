#include "app/send_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ambrix::app {

void SendRate::sample(SteadyClock::time_point at, sendqueue::ByteProgress bytes) {
    if (bytes.total == 0) {
        // Nothing runs: the next batch is measured afresh.
        samples_.clear();
        moved_ = 0;
        lastDone_ = 0;
        return;
    }
    if (bytes.done > lastDone_) moved_ += bytes.done - lastDone_;
    lastDone_ = bytes.done;
    samples_.push_back({at, moved_});
    // One sample at or before the window's start stays, so the span is whole.
    while (samples_.size() > 2 && samples_[1].at <= at - kRateWindow) samples_.pop_front();
}

std::optional<double> SendRate::bytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const std::chrono::duration<double> span = last.at - first.at;
    if (span < kRateLeast) return std::nullopt;
    return static_cast<double>(last.moved - first.moved) / span.count();
}

i18n::Message durationText(std::chrono::seconds left) {
    const auto seconds = std::max<std::int64_t>(left.count(), 0);
    if (seconds < 60) return i18n::msg("time.seconds", "seconds", seconds);
    if (seconds < 3600) return i18n::msg("time.minutes", "minutes", seconds / 60, "seconds", seconds % 60);
    return i18n::msg("time.hours", "hours", seconds / 3600, "minutes", seconds % 3600 / 60);
}

namespace {

// The rate and the time left at it; being measured while unknown or nothing moves.
i18n::Message rateText(const OverallProgress& p) {
    if (!p.bytesPerSecond || *p.bytesPerSecond < 1) return i18n::msg("queue.rate_measuring");
    const double rate = *p.bytesPerSecond;
    const std::uint64_t rest = p.bytes.total > p.bytes.done ? p.bytes.total - p.bytes.done : 0;
    const auto left = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(static_cast<double>(rest) / rate)));
    return i18n::msg("queue.rate", "speed", i18n::Bytes{static_cast<std::int64_t>(rate)}, "left", durationText(left));
}

}  // namespace

i18n::Message overallStatus(const OverallProgress& p) {
    return i18n::msg("queue.overall", "active", p.batches, "files_done", p.filesDone, "files_total", p.filesTotal,
                     "done", i18n::Bytes{static_cast<std::int64_t>(p.bytes.done)}, "total",
                     i18n::Bytes{static_cast<std::int64_t>(p.bytes.total)}, "rate", rateText(p), "pending",
                     p.pending);
}

int barPosition(sendqueue::ByteProgress bytes) {
    if (bytes.total == 0) return 0;
    const std::uint64_t done = std::min(bytes.done, bytes.total);
    // done * 1000 cannot overflow: the list holds at most 1000 files of 10 GiB.
    return static_cast<int>(done * kProgressRange / bytes.total);
}

}  // namespace ambrix::app
