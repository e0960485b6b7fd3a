#include "sendqueue/queue.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/fs.h"

namespace ambrix::sendqueue {
namespace {

bool confirmed(const netlan::SenderState& state) { return !state.active && state.status.key == "send.done"; }

}  // namespace

std::string fileName(const std::string& path) { return fs::baseName(path); }

std::unique_ptr<Queue> newQueue(FinishedNotice finished) {
    return std::make_unique<Queue>(networkSenders(std::move(finished)));
}

Queue::Queue(SenderFactory makeSender) : makeSender_(std::move(makeSender)) {}

selection::AddResult Queue::addLimit(const std::vector<std::string>& paths, SteadyClock::time_point now,
                                     std::int64_t limit) {
    selection::AddResult result = files_.addLimit(paths, limit);
    if (result.added == 0) return result;
    lastAdded_ = now;
    if (!active_) {
        notice_ = i18n::msg("queue.ready");
    } else if (!current_) {
        startAfter_ = now + kStartDelay;
        settleTill_ = now + kStartDelay;
    }
    return result;
}

bool Queue::start(SteadyClock::time_point now, const netlan::Device& device) {
    if (active_ || files_.len() == 0) return false;
    device_ = device;
    active_ = true;
    completed_ = 0;
    completedBytes_ = 0;
    current_.reset();
    startAfter_ = std::max(lastAdded_ + kStartDelay, now);
    settleTill_.reset();
    return true;
}

std::optional<i18n::Message> Queue::tick(SteadyClock::time_point now) {
    if (!active_) return std::nullopt;
    if (current_) {
        netlan::SenderState state = current_->snapshot();
        if (state.active) return std::nullopt;
        if (!confirmed(state)) {
            const std::vector<std::string>& paths = files_.paths();
            std::string name = paths.empty() ? std::string() : fileName(paths.front());
            notice_ = i18n::msg("queue.stopped", "name", name, "completed", completed_, "status", state.status);
            current_.reset();
            active_ = false;
            return notice_;
        }
        dropFirstFile();
        current_.reset();
        settleTill_ = now + kSettleTime;
    }
    if (files_.len() > 0) {
        if (now >= startAfter_) startNextFile();
    } else if (settleTill_ && now >= *settleTill_) {
        active_ = false;
        notice_ = i18n::msg("queue.finished", "count", completed_);
    }
    return std::nullopt;
}

ByteProgress Queue::progress() const {
    if (!active_) return {};
    ByteProgress progress{completedBytes_, completedBytes_};
    for (std::int64_t size : files_.sizes()) progress.total += static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    if (current_) progress.done += std::min(current_->snapshot().sent, progress.total - progress.done);
    return progress;
}

void Queue::startNextFile() {
    current_ = makeSender_(device_, files_.paths().front());
    if (!current_) fatal("sendqueue: the sender factory returned no transfer");
}

void Queue::dropFirstFile() {
    if (!files_.sizes().empty()) completedBytes_ += static_cast<std::uint64_t>(std::max<std::int64_t>(files_.sizes().front(), 0));
    files_.remove(0);
    ++completed_;
}

void Queue::cancel() {
    if (!active_) return;
    if (current_) {
        current_->cancel();
        // The receiver may have confirmed the file just before the cancel.
        if (confirmed(current_->snapshot())) dropFirstFile();
        current_.reset();
    }
    active_ = false;
    if (files_.len() > 0) {
        notice_ = i18n::msg("queue.cancelled", "completed", completed_, "remaining", files_.len());
    } else {
        notice_ = i18n::msg("queue.finished", "count", completed_);
    }
}

void Queue::cancelTransfer() {
    if (current_) current_->cancel();
}

void Queue::close() {
    if (current_) {
        current_->close();
        current_.reset();
    }
    active_ = false;
}

i18n::Message Queue::status() const {
    if (!active_) return notice_;
    if (current_) {
        return i18n::msg("queue.sending", "number", completed_ + 1, "total", completed_ + files_.len(), "status",
                       current_->snapshot().status);
    }
    if (files_.len() > 0) return i18n::msg("queue.preparing", "count", files_.len(), "name", device_.name);
    return i18n::msg("queue.finishing", "count", completed_);
}

bool Queue::remove(std::int64_t index) {
    if (active_) return false;
    bool removed = files_.remove(index);
    if (removed && files_.len() == 0) notice_ = i18n::msg("send.initial");
    return removed;
}

bool Queue::clear() {
    if (active_) return false;
    files_.clear();
    notice_ = i18n::msg("send.initial");
    return true;
}

void Queue::setNotice(i18n::Message notice) {
    if (!active_) notice_ = std::move(notice);
}

}  // namespace ambrix::sendqueue
