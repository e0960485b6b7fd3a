// Everything the window's file list shows: the files not yet assigned to a
// receiver and the batches started from them, each towards one receiver, up to
// 64 of them sending at once. The whole list never holds more than 1000 files.
// Used only on the GUI thread; no lock. Batches are observed, never waited for,
// except by Close.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sendqueue/queue.h"

namespace ambrix::sendqueue {

// Batches that may be active at the same time.
inline constexpr int kMaxActiveBatches = 64;

// One row of the file list, a plain value.
struct Entry {
    std::uint64_t batchId = 0;  // 0: an unassigned file
    std::string path;           // canonical, as listed
    netlan::Device device;      // the batch's receiver; empty when unassigned
    bool active = false;        // the batch is running
    int percent = -1;           // in flight: how much of it has gone (0 to 100); else -1
};

// What Manager::Add did: the results of the selection, and whether the files
// went to the running batch (the join) rather than to the unassigned list.
struct AddResult : selection::AddResult {
    bool joined = false;
};

// A batch that sent its last file and was dropped: its receiver and the
// files it sent since it last started.
struct FinishedBatch {
    netlan::Device device;
    std::int64_t files = 0;
};

using QueueFactory = std::function<std::unique_ptr<Queue>()>;

class Manager {
public:
    // `newQueue` makes each unassigned list (the first one at once); New makes
    // queues that start real senders.
    explicit Manager(QueueFactory makeQueue = [] { return newQueue(); });
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Counting and inspection.
    int len() const;           // files in the whole list
    int pendingLen() const;    // unassigned files
    int editableCount() const; // unassigned files plus files of inactive batches
    int activeCount() const;
    bool active() const { return activeCount() > 0; }
    // Bytes of all running batches together (Queue::Progress).
    ByteProgress progress() const;
    // Files of all running batches together (Queue::fileProgress).
    FileProgress fileProgress() const;
    // The number of the only active batch; 0 with none or more than one.
    std::uint64_t onlyActive() const;
    // Unassigned rows first, then each batch's rows in start order; a sending
    // batch's file in flight is its first row.
    std::vector<Entry> entries() const;
    // The status line for the row of batch `id` (0: no batch row selected).
    i18n::Message status(std::uint64_t id) const;
    // Unassigned files, and files of batches that are not running, by exact path.
    bool canRemove(const Entry& entry) const;

    // Files from the command line, another instance or "Add files…": they join
    // the running batch while the join is armed and nothing waits unassigned,
    // else they wait unassigned. Joined tells which.
    AddResult add(const std::vector<std::string>& paths, SteadyClock::time_point now);
    // Files chosen for the unassigned list: disarms the join first.
    selection::AddResult addPending(const std::vector<std::string>& paths, SteadyClock::time_point now);
    // Turns the unassigned files into a new batch towards `device`. Refused with
    // no files, or with kMaxActiveBatches running (the notice of the manager and
    // of the unassigned list become queue.parallel_limit {count: 64}). Arms the
    // join on the new batch when no other batch runs, else disarms it.
    bool start(SteadyClock::time_point now, const netlan::Device& device);
    // Restarts a stopped or cancelled batch, keeping its number and place,
    // towards `device` (possibly another receiver). Refused for an unknown,
    // active or empty batch, and with kMaxActiveBatches running (that batch's
    // notice becomes queue.parallel_limit). Arms the join when no other batch
    // runs and nothing waits unassigned, else disarms it.
    bool retry(std::uint64_t id, SteadyClock::time_point now, const netlan::Device& device);
    // Advances every batch once, in list order. A batch that stopped on a failed
    // file queues the event queue.batch_error {name, interface, local, status};
    // a batch left inactive with no files is dropped and its final status kept
    // as the notice (queue.batch_status). Hands out the oldest queued event.
    std::optional<i18n::Message> tick(SteadyClock::time_point now);
    // The batches tick dropped since the last call, in the order they were
    // dropped; clears them.
    std::vector<FinishedBatch> takeFinished();
    // Cancels a running batch; false for an unknown or inactive one.
    bool cancel(std::uint64_t id);
    // Removes one row if CanRemove; a batch losing its last file is dropped.
    bool remove(const Entry& entry);
    // Removes the unassigned files and every batch not running; true when there
    // was anything to remove.
    bool clear();
    // The notice of the manager and of the unassigned list.
    void setNotice(i18n::Message notice);
    // Choosing another receiver than the join batch's ends the joining.
    void selectTarget(std::string_view key);
    void disarmJoin() { join_ = 0; }
    // Whether selecting a receiver should start the unassigned files now: not
    // while a stopped batch's row is selected (that prepares a retry).
    bool mayAutoStartPending(std::uint64_t id) const;
    // At shutdown: cancels every transfer in flight, then closes each batch
    // (waiting for its transfer's task) and leaves all of them inactive.
    void close();

private:
    struct Batch {
        std::uint64_t id = 0;  // never 0, never reused
        std::unique_ptr<Queue> q;
    };

    selection::AddResult addTo(Queue& queue, const std::vector<std::string>& paths, SteadyClock::time_point now);
    Batch* find(std::uint64_t id);
    const Batch* find(std::uint64_t id) const;
    void removeBatch(std::uint64_t id);
    i18n::Message batchStatus(const Batch& batch) const;

    // A new queue that shares the receivers' slots with the others.
    std::unique_ptr<Queue> makeQueue();

    std::shared_ptr<SlotShares> shares_ = std::make_shared<SlotShares>();
    QueueFactory newQueue_;
    std::unique_ptr<Queue> pending_;
    std::vector<Batch> batches_;
    std::uint64_t join_ = 0;  // the batch that Add joins; 0: disarmed
    std::uint64_t nextID_ = 0;
    i18n::Message notice_ = i18n::msg("send.initial");
    std::deque<i18n::Message> events_;
    std::vector<FinishedBatch> finished_;
};

// A manager whose batches start real senders; each transfer calls `finished`
// from its own task when it ends, so that the caller can Tick at once (the
// window posts itself a refresh).
std::unique_ptr<Manager> newManager(FinishedNotice finished = {});

}  // namespace ambrix::sendqueue
