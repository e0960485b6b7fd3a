/*
 * Runs one batch as a small state machine: idle, waiting to start, sending one file, or settling
 * after the last. Start sets it going; repeated Tick calls poll the transfer in flight, take a
 * confirmed file off the front of the list and start the next. The state is read from active_,
 * current_ and the length of files_ together, so a change to one must keep the others consistent.
 */
#include "sendqueue/queue.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/fs.h"

namespace ambrix::sendqueue {
namespace {

// Being inactive is not enough: a failed or cancelled transfer is inactive too, and only the
// status key tells success apart.
bool confirmed(const netlan::SenderState& state) { return !state.Active && state.Status.Key == "send.done"; }

}  // namespace

std::string fileName(const std::string& path) { return fs::baseName(path); }

std::unique_ptr<Queue> New(FinishedNotice finished) {
    return std::make_unique<Queue>(NetworkSenders(std::move(finished)));
}

Queue::Queue(SenderFactory makeSender) : makeSender_(std::move(makeSender)) {}

selection::AddResult Queue::addLimit(const std::vector<std::string>& paths, SteadyClock::time_point now,
                                     std::int64_t limit) {
    selection::AddResult result = files_.AddLimit(paths, limit);
    if (result.Added == 0) return result;
    lastAdded_ = now;
    if (!active_) {
        notice_ = i18n::M("queue.ready");
    } else if (!current_) {
        startAfter_ = now + kStartDelay;
        settleTill_ = now + kStartDelay;
    }
    return result;
}

bool Queue::Start(SteadyClock::time_point now, const netlan::Device& device) {
    if (active_ || files_.Len() == 0) return false;
    device_ = device;
    active_ = true;
    completed_ = 0;
    completedBytes_ = 0;
    current_.reset();
    // With the last addition at 10.0 s and Start at 10.4 s, the first file waits until 11.5 s;
    // with Start at 20 s it may go at once.
    startAfter_ = std::max(lastAdded_ + kStartDelay, now);
    settleTill_.reset();
    return true;
}

std::optional<i18n::Message> Queue::Tick(SteadyClock::time_point now) {
    if (!active_) return std::nullopt;
    if (current_) {
        netlan::SenderState state = current_->Snapshot();
        if (state.Active) return std::nullopt;
        if (!confirmed(state)) {
            const std::vector<std::string>& paths = files_.Paths();
            std::string name = paths.empty() ? std::string() : fileName(paths.front());
            notice_ = i18n::M("queue.stopped", "name", name, "completed", completed_, "status", state.Status);
            current_.reset();
            active_ = false;
            return notice_;
        }
        // Success falls through to the start check below. Files added during a transfer leave
        // startAfter_ alone, so they cause no pause here.
        dropFirstFile();
        current_.reset();
        settleTill_ = now + kSettleTime;
    }
    if (files_.Len() > 0) {
        if (now >= startAfter_) startNextFile();
    } else if (settleTill_ && now >= *settleTill_) {
        active_ = false;
        notice_ = i18n::M("queue.finished", "count", completed_);
    }
    return std::nullopt;
}

ByteProgress Queue::Progress() const {
    if (!active_) return {};
    ByteProgress progress{completedBytes_, completedBytes_};
    // A negative size counts as 0, because the cast would turn it into a huge number.
    for (std::int64_t size : files_.Sizes()) progress.total += static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    // The cap keeps done within total when more is sent than was listed: with 100 bytes confirmed
    // and 50 listed, 60 sent count as 50, giving 150 of 150.
    if (current_) progress.done += std::min(current_->Snapshot().Sent, progress.total - progress.done);
    return progress;
}

void Queue::startNextFile() {
    current_ = makeSender_(device_, files_.Paths().front());
    if (!current_) fatal("sendqueue: the sender factory returned no transfer");
}

void Queue::dropFirstFile() {
    // The size must be read before Remove(0) takes the entry away.
    if (!files_.Sizes().empty()) completedBytes_ += static_cast<std::uint64_t>(std::max<std::int64_t>(files_.Sizes().front(), 0));
    files_.Remove(0);
    ++completed_;
}

void Queue::Cancel() {
    if (!active_) return;
    if (current_) {
        current_->Cancel();
        // The receiver may have confirmed the file just before the cancel.
        if (confirmed(current_->Snapshot())) dropFirstFile();
        current_.reset();
    }
    active_ = false;
    if (files_.Len() > 0) {
        notice_ = i18n::M("queue.cancelled", "completed", completed_, "remaining", files_.Len());
    } else {
        notice_ = i18n::M("queue.finished", "count", completed_);
    }
}

void Queue::CancelTransfer() {
    if (current_) current_->Cancel();
}

void Queue::Close() {
    if (current_) {
        current_->Close();
        current_.reset();
    }
    active_ = false;
}

i18n::Message Queue::Status() const {
    if (!active_) return notice_;
    if (current_) {
        // The file in flight is still listed, so 2 confirmed and 3 listed read as number 3 of 5.
        return i18n::M("queue.sending", "number", completed_ + 1, "total", completed_ + files_.Len(), "status",
                       current_->Snapshot().Status);
    }
    if (files_.Len() > 0) return i18n::M("queue.preparing", "count", files_.Len(), "name", device_.Name);
    return i18n::M("queue.finishing", "count", completed_);
}

bool Queue::Remove(std::int64_t index) {
    if (active_) return false;
    bool removed = files_.Remove(index);
    // A refused index leaves the notice as it was.
    if (removed && files_.Len() == 0) notice_ = i18n::M("send.initial");
    return removed;
}

bool Queue::Clear() {
    if (active_) return false;
    files_.Clear();
    notice_ = i18n::M("send.initial");
    return true;
}

void Queue::SetNotice(i18n::Message notice) {
    if (!active_) notice_ = std::move(notice);
}

}  // namespace ambrix::sendqueue
