#include "sendqueue/manager.h"

#include <algorithm>
#include <utility>

namespace ambrix::sendqueue {
namespace {

i18n::Message parallelLimit() { return i18n::msg("queue.parallel_limit", "count", kMaxActiveBatches); }

// The receiver's part of a batch message: name, interface, local.
i18n::Message aboutReceiver(std::string key, const netlan::Device& device, i18n::Message status) {
    return i18n::msg(std::move(key), "name", device.name, "interface", device.interfaceName, "local", device.localIp,
                   "status", std::move(status));
}

bool holdsPath(const Queue& queue, const std::string& path) {
    std::vector<std::string> paths = queue.paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Removes `path` (compared exactly) from the queue.
bool removePath(Queue& queue, const std::string& path) {
    std::vector<std::string> paths = queue.paths();
    auto at = std::find(paths.begin(), paths.end(), path);
    return at != paths.end() && queue.remove(at - paths.begin());
}

}  // namespace

std::unique_ptr<Manager> newManager(FinishedNotice finished) {
    return std::make_unique<Manager>([finished = std::move(finished)] { return newQueue(finished); });
}

Manager::Manager(QueueFactory makeQueue) : newQueue_(std::move(makeQueue)), pending_(this->makeQueue()) {}

std::unique_ptr<Queue> Manager::makeQueue() {
    std::unique_ptr<Queue> queue = newQueue_();
    queue->shareSlots(shares_);
    return queue;
}

int Manager::len() const {
    int total = pending_->len();
    for (const Batch& batch : batches_) total += batch.q->len();
    return total;
}

int Manager::pendingLen() const { return pending_->len(); }

int Manager::editableCount() const {
    int count = pending_->len();
    for (const Batch& batch : batches_) {
        if (!batch.q->active()) count += batch.q->len();
    }
    return count;
}

int Manager::activeCount() const {
    return static_cast<int>(
        std::count_if(batches_.begin(), batches_.end(), [](const Batch& batch) { return batch.q->active(); }));
}

ByteProgress Manager::progress() const {
    ByteProgress sum;
    for (const Batch& batch : batches_) {
        const ByteProgress progress = batch.q->progress();
        sum.done += progress.done;
        sum.total += progress.total;
    }
    return sum;
}

FileProgress Manager::fileProgress() const {
    FileProgress sum;
    for (const Batch& batch : batches_) {
        const FileProgress files = batch.q->fileProgress();
        sum.done += files.done;
        sum.total += files.total;
    }
    return sum;
}

std::uint64_t Manager::onlyActive() const {
    std::uint64_t only = 0;
    for (const Batch& batch : batches_) {
        if (!batch.q->active()) continue;
        if (only != 0) return 0;
        only = batch.id;
    }
    return only;
}

std::vector<Entry> Manager::entries() const {
    std::vector<Entry> entries;
    for (std::string& path : pending_->paths()) entries.push_back(Entry{0, std::move(path), {}, false});
    for (const Batch& batch : batches_) {
        for (std::string& path : batch.q->paths()) {
            const int percent = batch.q->percentSent(path);
            entries.push_back(Entry{batch.id, std::move(path), batch.q->target(), batch.q->active(), percent});
        }
    }
    return entries;
}

i18n::Message Manager::batchStatus(const Batch& batch) const {
    return aboutReceiver("queue.batch_status", batch.q->target(), batch.q->status());
}

i18n::Message Manager::status(std::uint64_t id) const {
    if (const Batch* batch = find(id)) return batchStatus(*batch);
    if (int active = activeCount(); active > 0) {
        return i18n::msg("queue.parallel_status", "active", active, "pending", pendingLen());
    }
    if (pendingLen() > 0) return pending_->status();
    if (int stopped = editableCount(); stopped > 0) return i18n::msg("queue.stopped_summary", "count", stopped);
    return notice_;
}

bool Manager::canRemove(const Entry& entry) const {
    if (entry.batchId == 0) return holdsPath(*pending_, entry.path);
    const Batch* batch = find(entry.batchId);
    return batch != nullptr && !batch->q->active() && holdsPath(*batch->q, entry.path);
}

selection::AddResult Manager::addTo(Queue& queue, const std::vector<std::string>& paths,
                                    SteadyClock::time_point now) {
    const int room = std::max(0, selection::kMaxFiles - len());
    return queue.addLimit(paths, now, room + queue.len());
}

AddResult Manager::add(const std::vector<std::string>& paths, SteadyClock::time_point now) {
    Batch* joined = find(join_);
    if (joined == nullptr || !joined->q->active()) {
        join_ = 0;
        joined = nullptr;
    }
    AddResult result;
    if (joined == nullptr || pending_->len() > 0) {
        static_cast<selection::AddResult&>(result) = addTo(*pending_, paths, now);
    } else {
        static_cast<selection::AddResult&>(result) = addTo(*joined->q, paths, now);
        result.joined = true;
    }
    return result;
}

selection::AddResult Manager::addPending(const std::vector<std::string>& paths, SteadyClock::time_point now) {
    join_ = 0;
    return addTo(*pending_, paths, now);
}

bool Manager::start(SteadyClock::time_point now, const netlan::Device& device) {
    if (pending_->len() == 0) return false;
    const int alreadyActive = activeCount();
    if (alreadyActive >= kMaxActiveBatches) {
        notice_ = parallelLimit();
        pending_->setNotice(notice_);
        return false;
    }
    if (!pending_->start(now, device)) return false;
    batches_.push_back(Batch{++nextID_, std::move(pending_)});
    pending_ = makeQueue();
    join_ = alreadyActive == 0 ? nextID_ : 0;
    return true;
}

bool Manager::retry(std::uint64_t id, SteadyClock::time_point now, const netlan::Device& device) {
    Batch* batch = find(id);
    if (batch == nullptr || batch->q->active() || batch->q->len() == 0) return false;
    const int othersActive = activeCount();
    if (othersActive >= kMaxActiveBatches) {
        batch->q->setNotice(parallelLimit());
        return false;
    }
    if (!batch->q->start(now, device)) return false;
    join_ = othersActive == 0 && pending_->len() == 0 ? id : 0;
    return true;
}

std::optional<i18n::Message> Manager::tick(SteadyClock::time_point now) {
    for (std::size_t i = 0; i < batches_.size();) {
        Batch& batch = batches_[i];
        if (std::optional<i18n::Message> stopped = batch.q->tick(now)) {
            events_.push_back(aboutReceiver("queue.batch_error", batch.q->target(), std::move(*stopped)));
        }
        if (batch.q->active()) {
            ++i;
            continue;
        }
        if (batch.id == join_) join_ = 0;
        if (batch.q->len() > 0) {
            ++i;
            continue;
        }
        notice_ = batchStatus(batch);
        finished_.push_back({batch.q->target(), batch.q->completedCount()});
        batches_.erase(batches_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (events_.empty()) return std::nullopt;
    i18n::Message event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::vector<FinishedBatch> Manager::takeFinished() { return std::exchange(finished_, {}); }

bool Manager::cancel(std::uint64_t id) {
    Batch* batch = find(id);
    if (batch == nullptr || !batch->q->active()) return false;
    batch->q->cancel();
    if (id == join_) join_ = 0;
    return true;
}

bool Manager::remove(const Entry& entry) {
    if (!canRemove(entry)) return false;
    if (entry.batchId == 0) return removePath(*pending_, entry.path);
    Batch* batch = find(entry.batchId);
    bool removed = removePath(*batch->q, entry.path);
    if (batch->q->len() == 0) removeBatch(entry.batchId);
    return removed;
}

bool Manager::clear() {
    const int editable = editableCount();
    pending_->clear();
    std::vector<std::uint64_t> idle;
    for (const Batch& batch : batches_) {
        if (!batch.q->active()) idle.push_back(batch.id);
    }
    for (std::uint64_t id : idle) removeBatch(id);
    return editable > 0;
}

void Manager::setNotice(i18n::Message notice) {
    notice_ = notice;
    pending_->setNotice(std::move(notice));
}

void Manager::selectTarget(std::string_view key) {
    if (join_ == 0) return;
    const Batch* batch = find(join_);
    if (batch == nullptr || batch->q->target().key != key) join_ = 0;
}

bool Manager::mayAutoStartPending(std::uint64_t id) const {
    const Batch* batch = find(id);
    if (batch != nullptr && !batch->q->active()) return false;
    return pending_->len() > 0;
}

void Manager::close() {
    // Every transfer is told to stop first, so that they all wind down together
    // and each Close below waits for little more than its own task.
    for (Batch& batch : batches_) batch.q->cancelTransfer();
    for (Batch& batch : batches_) batch.q->close();
    join_ = 0;
}

// The pointer leads into batches_, so it holds only until a batch is added or erased; keep the id,
// not the pointer, beyond that.
Manager::Batch* Manager::find(std::uint64_t id) {
    if (id == 0) return nullptr;
    auto at = std::find_if(batches_.begin(), batches_.end(), [id](const Batch& batch) { return batch.id == id; });
    return at == batches_.end() ? nullptr : &*at;
}

// The other overload changes nothing itself, so a const manager can share its search; the result
// becomes const again on return.
const Manager::Batch* Manager::find(std::uint64_t id) const { return const_cast<Manager*>(this)->find(id); }

void Manager::removeBatch(std::uint64_t id) {
    std::erase_if(batches_, [id](const Batch& batch) { return batch.id == id; });
    if (id == join_) join_ = 0;
}

}  // namespace ambrix::sendqueue
