/*
 * Keeps unassigned files in one queue, pending_, and turns that whole queue into a numbered batch
 * on Start, putting a fresh queue in its place. Retry starts a stopped batch again under the same
 * number. Tick has to be called repeatedly: it advances the batches, queues their failures in
 * events_, and drops emptied ones, leaving their last status in notice_. join_ holds the number of
 * the batch that Add may extend, and is cleared when that batch is cancelled, removed or found
 * inactive.
 */
#include "sendqueue/manager.h"

#include <algorithm>

namespace ambrix::sendqueue {
namespace {

i18n::Message parallelLimit() { return i18n::M("queue.parallel_limit", "count", kMaxActiveBatches); }

// The receiver's part of a batch message: name, interface, local.
i18n::Message aboutReceiver(std::string key, const netlan::Device& device, i18n::Message status) {
    return i18n::M(std::move(key), "name", device.Name, "interface", device.InterfaceName, "local", device.LocalIP,
                   "status", std::move(status));
}

bool holdsPath(const Queue& queue, const std::string& path) {
    // The list is fetched once, so that begin and end belong to the same vector.
    std::vector<std::string> paths = queue.Paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Removes `path` (compared exactly) from the queue.
bool removePath(Queue& queue, const std::string& path) {
    std::vector<std::string> paths = queue.Paths();
    auto at = std::find(paths.begin(), paths.end(), path);
    // The position in Paths serves as the index for Remove; a path not found leaves the queue
    // untouched.
    return at != paths.end() && queue.Remove(at - paths.begin());
}

}  // namespace

std::unique_ptr<Manager> NewManager(FinishedNotice finished) {
    // The factory keeps the notice and copies it into each queue, because it runs again at every
    // successful Start.
    return std::make_unique<Manager>([finished = std::move(finished)] { return New(finished); });
}

// newQueue_ is declared before pending_, so it is already set when it is called here. The order of
// those two members matters.
Manager::Manager(QueueFactory newQueue) : newQueue_(std::move(newQueue)), pending_(newQueue_()) {}

int Manager::Len() const {
    int total = pending_->Len();
    for (const Batch& batch : batches_) total += batch.q->Len();
    return total;
}

int Manager::PendingLen() const { return pending_->Len(); }

int Manager::EditableCount() const {
    int count = pending_->Len();
    for (const Batch& batch : batches_) {
        if (!batch.q->Active()) count += batch.q->Len();
    }
    return count;
}

int Manager::ActiveCount() const {
    return static_cast<int>(
        std::count_if(batches_.begin(), batches_.end(), [](const Batch& batch) { return batch.q->Active(); }));
}

ByteProgress Manager::Progress() const {
    ByteProgress sum;
    for (const Batch& batch : batches_) {
        const ByteProgress progress = batch.q->Progress();
        sum.done += progress.done;
        sum.total += progress.total;
    }
    return sum;
}

std::uint64_t Manager::OnlyActive() const {
    std::uint64_t only = 0;
    for (const Batch& batch : batches_) {
        if (!batch.q->Active()) continue;
        // A second active batch settles the answer. 0 can mean "none" because batch numbers begin
        // at 1.
        if (only != 0) return 0;
        only = batch.id;
    }
    return only;
}

std::vector<Entry> Manager::Entries() const {
    std::vector<Entry> entries;
    for (std::string& path : pending_->Paths()) entries.push_back(Entry{0, std::move(path), {}, false});
    for (const Batch& batch : batches_) {
        for (std::string& path : batch.q->Paths()) {
            entries.push_back(Entry{batch.id, std::move(path), batch.q->Target(), batch.q->Active()});
        }
    }
    return entries;
}

i18n::Message Manager::batchStatus(const Batch& batch) const {
    return aboutReceiver("queue.batch_status", batch.q->Target(), batch.q->Status());
}

i18n::Message Manager::Status(std::uint64_t id) const {
    if (const Batch* batch = find(id)) return batchStatus(*batch);
    if (int active = ActiveCount(); active > 0) {
        return i18n::M("queue.parallel_status", "active", active, "pending", PendingLen());
    }
    if (PendingLen() > 0) return pending_->Status();
    // No files are unassigned at this point, so EditableCount covers the files of stopped batches
    // alone.
    if (int stopped = EditableCount(); stopped > 0) return i18n::M("queue.stopped_summary", "count", stopped);
    return notice_;
}

bool Manager::CanRemove(const Entry& entry) const {
    if (entry.BatchID == 0) return holdsPath(*pending_, entry.Path);
    const Batch* batch = find(entry.BatchID);
    return batch != nullptr && !batch->q->Active() && holdsPath(*batch->q, entry.Path);
}

selection::AddResult Manager::addTo(Queue& queue, const std::vector<std::string>& paths,
                                    SteadyClock::time_point now) {
    // The limit passed on is for this one queue, while the cap covers the whole list. With 990
    // files in all, 40 of them in this queue, room is 10 and the queue may grow to 50.
    const int room = std::max(0, selection::kMaxFiles - Len());
    return queue.addLimit(paths, now, room + queue.Len());
}

AddResult Manager::Add(const std::vector<std::string>& paths, SteadyClock::time_point now) {
    Batch* joined = find(join_);
    if (joined == nullptr || !joined->q->Active()) {
        // A join whose batch has stopped is dropped for good: a later Retry arms it again only
        // under its own conditions.
        join_ = 0;
        joined = nullptr;
    }
    AddResult result;
    // Files already waiting unassigned keep new ones with them, even while the join is armed.
    if (joined == nullptr || pending_->Len() > 0) {
        static_cast<selection::AddResult&>(result) = addTo(*pending_, paths, now);
    } else {
        static_cast<selection::AddResult&>(result) = addTo(*joined->q, paths, now);
        result.Joined = true;
    }
    return result;
}

selection::AddResult Manager::AddPending(const std::vector<std::string>& paths, SteadyClock::time_point now) {
    join_ = 0;
    return addTo(*pending_, paths, now);
}

bool Manager::Start(SteadyClock::time_point now, const netlan::Device& device) {
    if (pending_->Len() == 0) return false;
    // Counted before the new batch starts, so that it covers only the others; the join below
    // depends on this.
    const int alreadyActive = ActiveCount();
    if (alreadyActive >= kMaxActiveBatches) {
        notice_ = parallelLimit();
        pending_->SetNotice(notice_);
        return false;
    }
    if (!pending_->Start(now, device)) return false;
    // The move leaves pending_ null, so the next line must refill it before any other method runs.
    batches_.push_back(Batch{++nextID_, std::move(pending_)});
    pending_ = newQueue_();
    join_ = alreadyActive == 0 ? nextID_ : 0;
    return true;
}

bool Manager::Retry(std::uint64_t id, SteadyClock::time_point now, const netlan::Device& device) {
    Batch* batch = find(id);
    if (batch == nullptr || batch->q->Active() || batch->q->Len() == 0) return false;
    // This batch is known to be inactive here, so the count covers only other batches.
    const int othersActive = ActiveCount();
    if (othersActive >= kMaxActiveBatches) {
        batch->q->SetNotice(parallelLimit());
        return false;
    }
    if (!batch->q->Start(now, device)) return false;
    join_ = othersActive == 0 && pending_->Len() == 0 ? id : 0;
    return true;
}

std::optional<i18n::Message> Manager::Tick(SteadyClock::time_point now) {
    for (std::size_t i = 0; i < batches_.size();) {
        Batch& batch = batches_[i];
        if (std::optional<i18n::Message> stopped = batch.q->Tick(now)) {
            // The receiver is read from the batch now, since the event may be handed out by a
            // later Tick, after the batch has been dropped or retried towards another device.
            events_.push_back(aboutReceiver("queue.batch_error", batch.q->Target(), std::move(*stopped)));
        }
        if (batch.q->Active()) {
            ++i;
            continue;
        }
        if (batch.id == join_) join_ = 0;
        // A stopped batch that still has files stays listed, ready for Retry or Remove.
        if (batch.q->Len() > 0) {
            ++i;
            continue;
        }
        // The status is taken before the erase destroys the batch. The next batch then slides into
        // position i, so i is not advanced.
        notice_ = batchStatus(batch);
        batches_.erase(batches_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (events_.empty()) return std::nullopt;
    // One event leaves per call: if three batches fail in the same pass, the other two messages
    // come out of the next two Ticks.
    i18n::Message event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool Manager::Cancel(std::uint64_t id) {
    Batch* batch = find(id);
    if (batch == nullptr || !batch->q->Active()) return false;
    batch->q->Cancel();
    if (id == join_) join_ = 0;
    return true;
}

bool Manager::Remove(const Entry& entry) {
    if (!CanRemove(entry)) return false;
    if (entry.BatchID == 0) return removePath(*pending_, entry.Path);
    // CanRemove has just found this batch, so the pointer is not null.
    Batch* batch = find(entry.BatchID);
    bool removed = removePath(*batch->q, entry.Path);
    if (batch->q->Len() == 0) removeBatch(entry.BatchID);
    return removed;
}

bool Manager::Clear() {
    const int editable = EditableCount();
    pending_->Clear();
    // The numbers are collected first because removeBatch erases from batches_, which would upset
    // a loop still walking it.
    std::vector<std::uint64_t> idle;
    for (const Batch& batch : batches_) {
        if (!batch.q->Active()) idle.push_back(batch.id);
    }
    for (std::uint64_t id : idle) removeBatch(id);
    return editable > 0;
}

void Manager::SetNotice(i18n::Message notice) {
    notice_ = notice;
    pending_->SetNotice(std::move(notice));
}

void Manager::SelectTarget(std::string_view key) {
    if (join_ == 0) return;
    const Batch* batch = find(join_);
    if (batch == nullptr || batch->q->Target().Key != key) join_ = 0;
}

bool Manager::MayAutoStartPending(std::uint64_t id) const {
    const Batch* batch = find(id);
    // An id of 0 or an unknown one finds no batch and does not block the start; only an inactive
    // batch does.
    if (batch != nullptr && !batch->q->Active()) return false;
    return pending_->Len() > 0;
}

void Manager::Close() {
    // Every transfer is told to stop first, so that they all wind down together
    // and each Close below waits for little more than its own task.
    for (Batch& batch : batches_) batch.q->CancelTransfer();
    for (Batch& batch : batches_) batch.q->Close();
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
