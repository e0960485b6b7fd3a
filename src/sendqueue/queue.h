// One batch: an ordered list of files sent one after the other to one receiver.
// The same record serves as the list of files not yet assigned to a receiver,
// which simply never starts. A Queue is driven entirely from outside, on the GUI
// thread: it has no task of its own, no lock, and does nothing between calls.
// Every point in time comes from one steady clock, passed in by the caller.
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

namespace ambrix::sendqueue {

// A batch starts no earlier than this after the last successful addition.
inline constexpr SteadyClock::duration kStartDelay = std::chrono::milliseconds(1500);
// After its last file a batch waits this long for late additions, then finishes.
inline constexpr SteadyClock::duration kSettleTime = std::chrono::milliseconds(1500);

// What the queue needs of one running transfer. Snapshot and Cancel may be
// called while the transfer runs on its own task.
class Transfer {
public:
    virtual ~Transfer() = default;
    // Asks the transfer to stop; a transfer already finished keeps its status.
    virtual void cancel() = 0;
    // Cancels and waits (boundedly) for the transfer's task to end.
    virtual void close() = 0;
    // Active while running; the status is one of the send.* messages. A transfer
    // succeeded exactly when it is inactive with send.done.
    virtual netlan::SenderState snapshot() const = 0;
};

// Starts the transfer of the file at `path` to `device`; never returns null.
using SenderFactory =
    std::function<std::unique_ptr<Transfer>(const netlan::Device& device, const std::string& path)>;

// What a transfer calls, from its own task, the moment it ends (confirmed,
// failed or cancelled), so that whoever drives the queues ticks them at once
// instead of at its next periodic look. It must only post or signal: it runs on
// the transfer's task and must never touch a queue. Empty: nobody is told.
using FinishedNotice = std::function<void()>;

// Starts real netlan::Sender transfers, pinned to the device's adapter; each
// calls `finished` when it ends.
SenderFactory networkSenders(FinishedNotice finished = {});

// Bytes of a running batch: `done` of `total`.
struct ByteProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

class Queue {
public:
    explicit Queue(SenderFactory makeSender);
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds through selection::Files::AddLimit with the given limit. When
    // anything was added: an idle queue's notice becomes queue.ready; an active
    // queue with nothing in flight (waiting, or settling after its last file)
    // waits kStartDelay from `now` again before it starts a file or finishes; a
    // file in flight is not disturbed, the new files follow it.
    selection::AddResult addLimit(const std::vector<std::string>& paths, SteadyClock::time_point now,
                                  std::int64_t limit);

    // Starts an idle queue that has files towards `device`; false otherwise.
    // The first file starts kStartDelay after the last addition, or at the
    // first Tick when that is already past. `completed` counts from 0.
    bool start(SteadyClock::time_point now, const netlan::Device& device);

    // Advances an active queue by one step: a confirmed file leaves the list and
    // the next one starts in the same call; an empty queue finishes kSettleTime
    // after its last confirmation (notice queue.finished {count}). A failed file
    // stops the queue and stays first in the list; only on that call the result
    // is the queue.stopped {name, completed, status} message, else nothing.
    std::optional<i18n::Message> tick(SteadyClock::time_point now);

    // Stops an active queue; a confirmation that raced with the cancel still
    // counts. Notice: queue.cancelled {completed, remaining}, or queue.finished
    // {count} when nothing is left.
    void cancel();

    // Asks the transfer in flight, if any, to stop, and nothing else. Lets many
    // queues wind down together before each is closed.
    void cancelTransfer();

    // At shutdown: closes the transfer in flight (cancels it and waits for its
    // task) and leaves the queue inactive.
    void close();

    // Idle: the notice. Active: queue.sending {number, total, status} with a
    // file in flight; queue.preparing {count, name} while files wait;
    // queue.finishing {count} while settling.
    i18n::Message status() const;

    // Refused (false) while active. Remove leaves the notice send.initial when
    // it takes the last file; Clear always does.
    bool remove(std::int64_t index);
    bool clear();

    // Replaces the notice of an idle queue; ignored while active.
    void setNotice(i18n::Message notice);

    // Active: the bytes of the files confirmed since Start and what the file
    // in flight has sent, out of those plus every file still listed (each at
    // its size when added). Idle: nothing.
    ByteProgress progress() const;

    bool active() const { return active_; }
    int len() const { return files_.len(); }
    std::vector<std::string> paths() const { return files_.paths(); }
    // The receiver of the last Start; empty before the first.
    const netlan::Device& target() const { return device_; }

private:
    void startNextFile();
    void dropFirstFile();

    selection::Files files_;  // while a file is in flight, it is the first
    SenderFactory makeSender_;
    std::unique_ptr<Transfer> current_;
    netlan::Device device_;
    bool active_ = false;
    std::int64_t completed_ = 0;  // confirmed since the last Start
    std::uint64_t completedBytes_ = 0;  // their sizes when added
    SteadyClock::time_point lastAdded_{};
    SteadyClock::time_point startAfter_{};
    std::optional<SteadyClock::time_point> settleTill_;
    i18n::Message notice_ = i18n::msg("send.initial");
};

// An empty idle queue with the notice send.initial that starts real senders,
// each calling `finished` when it ends.
std::unique_ptr<Queue> newQueue(FinishedNotice finished = {});

// The last element of a canonical path: the file name.
std::string fileName(const std::string& path);

}  // namespace ambrix::sendqueue
