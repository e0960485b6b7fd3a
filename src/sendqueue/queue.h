// One batch: an ordered list of files sent to one receiver, several in flight
// at once (in_flight.h), each confirmed file leaving the list. The same record
// serves as the list of files not yet assigned to a receiver, which simply
// never starts. A Queue is driven entirely from outside, on the GUI thread: it
// has no task of its own, no lock, and does nothing between calls. Every point
// in time comes from one steady clock, passed in by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "i18n/message.h"
#include "netlan/scanner.h"
#include "netlan/sender.h"
#include "selection/files.h"
#include "sendqueue/in_flight.h"
#include "sendqueue/transfer.h"

namespace ambrix::sendqueue {

// A batch starts no earlier than this after the last successful addition.
inline constexpr SteadyClock::duration kStartDelay = std::chrono::milliseconds(1500);
// After its last file a batch waits this long for late additions, then finishes.
inline constexpr SteadyClock::duration kSettleTime = std::chrono::milliseconds(1500);

// Bytes of a running batch: `done` of `total`.
struct ByteProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Files of a running batch: `done` confirmed of `total`.
struct FileProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const FileProgress&) const = default;
};

class Queue {
public:
    // At most `fixedInFlight` files in flight (1: one after the other); 0:
    // as many as the link holds (InFlight).
    explicit Queue(SenderFactory makeSender, int fixedInFlight = 0);
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds through selection::Files::AddLimit with the given limit. When
    // anything was added: an idle queue's notice becomes queue.ready; an active
    // queue with nothing in flight (waiting, or settling after its last file)
    // waits kStartDelay from `now` again before it starts a file or finishes;
    // files in flight are not disturbed, the new files follow them.
    selection::AddResult addLimit(const std::vector<std::string>& paths, SteadyClock::time_point now,
                                  std::int64_t limit);

    // Starts an idle queue that has files towards `device`; false otherwise.
    // The first file starts kStartDelay after the last addition, or at the
    // first Tick when that is already past. `completed` counts from 0.
    bool start(SteadyClock::time_point now, const netlan::Device& device);

    // Advances an active queue by one step: confirmed files leave the list,
    // and as many of the next files start in the same call as there is room
    // for in flight (in list order; a file refused by the receiver for want
    // of room starts again later, with fewer in flight). An empty queue
    // finishes kSettleTime after its last confirmation (notice queue.finished
    // {count}). A failed file stops the queue: no file starts after it, the
    // files in flight finish (those confirmed leave the list), and then the
    // queue stops with the first failed file of the list, which stays listed
    // as every unsent file does; only on that call the result is the
    // queue.stopped {name, completed, status} message, else nothing.
    std::optional<i18n::Message> tick(SteadyClock::time_point now);

    // Stops an active queue and cancels every file in flight; confirmations
    // that raced with the cancel still count. Notice: queue.cancelled
    // {completed, remaining}, or queue.finished {count} when nothing is left.
    void cancel();

    // Asks the transfers in flight to stop, and nothing else. Lets many queues
    // wind down together before each is closed.
    void cancelTransfer();

    // At shutdown: closes the transfers in flight (cancels them and waits for
    // their tasks) and leaves the queue inactive.
    void close();

    // Idle: the notice. Active: queue.sending {number, total, status} with
    // files in flight (the status of the one that started first);
    // queue.preparing {count, name} while files wait;
    // queue.finishing {count} while settling.
    i18n::Message status() const;

    // Refused (false) while active. Remove leaves the notice send.initial when
    // it takes the last file; Clear always does.
    bool remove(std::int64_t index);
    bool clear();

    // Replaces the notice of an idle queue; ignored while active.
    void setNotice(i18n::Message notice);

    // The slots of the receivers that this queue shares with others: while
    // it runs, it has its share of its receiver's slots in flight at most.
    void shareSlots(std::shared_ptr<SlotShares> shares) { shares_ = std::move(shares); }

    // Active: the bytes of the files confirmed since Start and what the files
    // in flight have sent, out of those plus every file still listed (each at
    // its size when added). Idle: nothing.
    ByteProgress progress() const;
    // Active: the files confirmed since Start, out of those plus every file
    // still listed (a batch waiting for late files included). Idle: nothing.
    FileProgress fileProgress() const;

    bool active() const { return active_; }
    int len() const { return files_.len(); }
    std::vector<std::string> paths() const { return files_.paths(); }
    // How much of the listed file `path` has gone while it is in flight (0 to
    // 100); -1 when it is not in flight.
    int percentSent(const std::string& path) const { return flight_.percentSent(path); }
    // Files confirmed since the last Start.
    std::int64_t completedCount() const { return completed_; }
    // The receiver of the last Start; empty before the first.
    const netlan::Device& target() const { return device_; }

private:
    // The first failure of this run, by list order.
    struct Failure {
        std::string path;
        i18n::Message status;
    };

    void startFiles(SteadyClock::time_point now);
    void stopRunning();
    void take(Ended ended, SteadyClock::time_point now);
    void dropFile(const std::string& path);
    std::int64_t indexOf(const std::string& path) const;

    selection::Files files_;  // the files in flight are among them, in order
    InFlight flight_;
    netlan::Device device_;
    bool active_ = false;
    std::optional<Failure> failure_;  // set: the queue stops once nothing is in flight
    std::int64_t completed_ = 0;  // confirmed since the last Start
    std::uint64_t completedBytes_ = 0;  // their sizes when added
    SteadyClock::time_point lastAdded_{};
    SteadyClock::time_point startAfter_{};
    std::optional<SteadyClock::time_point> settleTill_;
    i18n::Message notice_ = i18n::msg("send.initial");
    std::shared_ptr<SlotShares> shares_;
    std::unique_ptr<SlotShares::Claim> claim_;  // while active, with shares_
};

// Who a receiver is, for sharing its slots: the same receiver over two
// adapters is one.
std::string receiverIdentity(const netlan::Device& device);

// An empty idle queue with the notice send.initial that starts real senders,
// each calling `finished` when it ends.
std::unique_ptr<Queue> newQueue(FinishedNotice finished = {});

// The last element of a canonical path: the file name.
std::string fileName(const std::string& path);

}  // namespace ambrix::sendqueue
