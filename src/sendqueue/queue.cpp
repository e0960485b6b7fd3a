#include "sendqueue/queue.h"

#include <algorithm>

#include "base/fs.h"

namespace ambrix::sendqueue {
namespace {

// A listed size as a byte count: 0 for an unknown (negative) one.
std::uint64_t bytesOf(std::int64_t size) { return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)); }

}  // namespace

std::string fileName(const std::string& path) { return fs::baseName(path); }

std::unique_ptr<Queue> newQueue(FinishedNotice finished) {
    return std::make_unique<Queue>(networkSenders(std::move(finished)));
}

Queue::Queue(SenderFactory makeSender, int fixedInFlight) : flight_(std::move(makeSender), fixedInFlight) {}

std::string receiverIdentity(const netlan::Device& device) {
    if (!device.id.empty()) return "id " + device.id;
    return "at " + device.ip + ":" + std::to_string(device.port);
}

void Queue::stopRunning() {
    active_ = false;
    claim_.reset();
}

selection::AddResult Queue::addLimit(const std::vector<std::string>& paths, SteadyClock::time_point now,
                                     std::int64_t limit) {
    selection::AddResult result = files_.addLimit(paths, limit);
    if (result.added == 0) return result;
    lastAdded_ = now;
    if (!active_) {
        notice_ = i18n::msg("queue.ready");
    } else if (flight_.empty()) {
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
    failure_.reset();
    flight_.restart();
    if (shares_) claim_ = shares_->claim(receiverIdentity(device));
    startAfter_ = std::max(lastAdded_ + kStartDelay, now);
    settleTill_.reset();
    return true;
}

std::optional<i18n::Message> Queue::tick(SteadyClock::time_point now) {
    if (!active_) return std::nullopt;
    for (Ended& ended : flight_.collect(now)) take(std::move(ended), now);
    if (claim_) claim_->setInFlight(flight_.count());
    if (failure_) {
        // The files already in flight finish first, so that what the receiver
        // saved is counted and leaves the list.
        if (!flight_.empty()) return std::nullopt;
        notice_ = i18n::msg("queue.stopped", "name", fileName(failure_->path), "completed", completed_, "status",
                            failure_->status);
        failure_.reset();
        stopRunning();
        return notice_;
    }
    if (files_.len() > 0) {
        if (now >= startAfter_) startFiles(now);
    } else if (settleTill_ && now >= *settleTill_) {
        stopRunning();
        notice_ = i18n::msg("queue.finished", "count", completed_);
    }
    return std::nullopt;
}

void Queue::take(Ended ended, SteadyClock::time_point now) {
    switch (ended.kind) {
        case Ended::Kind::confirmed:
            dropFile(ended.path);
            settleTill_ = now + kSettleTime;
            break;
        case Ended::Kind::failed:
            if (!failure_ || indexOf(ended.path) < indexOf(failure_->path)) {
                failure_ = Failure{std::move(ended.path), std::move(ended.state.status)};
            }
            break;
        case Ended::Kind::refused:
        case Ended::Kind::notStarted:
            // The file stays listed and starts again when there is room.
            break;
    }
}

// The files not in flight start in list order while there is room; a file
// that does not fit waits, and so do the ones after it.
void Queue::startFiles(SteadyClock::time_point now) {
    if (claim_) flight_.setShare(claim_->share());
    const std::vector<std::string>& paths = files_.paths();
    const std::vector<std::int64_t>& sizes = files_.sizes();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (flight_.holds(paths[i])) continue;
        if (!flight_.room(sizes[i], now)) return;
        flight_.start(device_, paths[i], sizes[i], 0, now);
        if (claim_) claim_->setInFlight(flight_.count());
    }
}

ByteProgress Queue::progress() const {
    if (!active_) return {};
    ByteProgress progress{completedBytes_, completedBytes_};
    for (std::int64_t size : files_.sizes()) progress.total += bytesOf(size);
    progress.done += std::min(flight_.sentBytes(), progress.total - progress.done);
    return progress;
}

FileProgress Queue::fileProgress() const {
    if (!active_) return {};
    return {completed_, completed_ + files_.len()};
}

std::int64_t Queue::indexOf(const std::string& path) const {
    const std::vector<std::string>& paths = files_.paths();
    return std::find(paths.begin(), paths.end(), path) - paths.begin();
}

void Queue::dropFile(const std::string& path) {
    const std::int64_t index = indexOf(path);
    if (index >= files_.len()) return;
    completedBytes_ += bytesOf(files_.sizes()[static_cast<std::size_t>(index)]);
    files_.remove(index);
    ++completed_;
}

void Queue::cancel() {
    if (!active_) return;
    for (const Ended& ended : flight_.cancel()) {
        if (ended.kind == Ended::Kind::confirmed) dropFile(ended.path);
    }
    stopRunning();
    failure_.reset();
    if (files_.len() > 0) {
        notice_ = i18n::msg("queue.cancelled", "completed", completed_, "remaining", files_.len());
    } else {
        notice_ = i18n::msg("queue.finished", "count", completed_);
    }
}

void Queue::cancelTransfer() { flight_.cancelTransfers(); }

void Queue::close() {
    flight_.close();
    failure_.reset();
    stopRunning();
}

i18n::Message Queue::status() const {
    if (!active_) return notice_;
    if (std::optional<netlan::SenderState> first = flight_.first()) {
        return i18n::msg("queue.sending", "number", completed_ + 1, "total", completed_ + files_.len(), "status",
                       std::move(first->status));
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
