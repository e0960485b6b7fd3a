#include "app/send_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ambrix::app {

void SentFiles::update(const std::vector<sendqueue::Entry>& rows, int runningBatches) {
    std::map<std::uint64_t, Batch> now;
    std::set<std::uint64_t> shown;
    for (const sendqueue::Entry& row : rows) {
        shown.insert(row.batchId);
        if (row.batchId != 0 && row.active) now[row.batchId].rows.insert(row.path);
    }
    for (auto& [id, batch] : now) {
        // A waiting batch that took late files goes on counting.
        const std::uint64_t batchId = id;
        auto waiting =
            std::find_if(settling_.begin(), settling_.end(), [batchId](const auto& b) { return b.first == batchId; });
        if (waiting != settling_.end()) {
            batch.sent = waiting->second;
            settling_.erase(waiting);
            continue;
        }
        auto before = listed_.find(id);
        if (before == listed_.end()) continue;  // started (again) since the last look
        batch.sent = before->second.sent;
        for (const std::string& path : before->second.rows) {
            if (!batch.rows.contains(path)) ++batch.sent;
        }
    }
    // A running batch without rows has sent them all; one with rows that no
    // longer runs has stopped.
    for (const auto& [id, batch] : listed_) {
        if (!shown.contains(id)) settling_.emplace_back(id, batch.sent + static_cast<int>(batch.rows.size()));
    }
    listed_ = std::move(now);
    const auto waiting = static_cast<std::size_t>(std::max(0, runningBatches - static_cast<int>(listed_.size())));
    while (settling_.size() > waiting) settling_.pop_front();
}

int SentFiles::done() const {
    int done = 0;
    for (const auto& [id, batch] : listed_) done += batch.sent;
    for (const auto& [id, sent] : settling_) done += sent;
    return done;
}

int SentFiles::total() const {
    int total = done();
    for (const auto& [id, batch] : listed_) total += static_cast<int>(batch.rows.size());
    return total;
}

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
