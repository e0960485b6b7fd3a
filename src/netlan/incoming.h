// Incoming transfers: the accept loop that every receive listener feeds, and the
// handling of one connection — one file read into the receive folder under a
// new Windows-safe name, its digest checked, the sender answered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/notify.h"
#include "i18n/message.h"
#include "netlan/stream.h"

namespace ambrix::netlan {

// At most this many connections are handled at once over all listeners.
inline constexpr std::size_t kMaxConnections = 64;

// The published state of a receiver.
struct ReceiverState {
    bool active = false;
    i18n::Message status;
    i18n::Message progress;  // the progress line of transfers
    int port = 0;            // the fallback TCP port that goes with the status, or 0
    int incoming = 0;        // files being received now
    std::uint64_t saved = 0; // files saved since the receiver started
};

// Durations of a transfer; tests shorten them, nothing else changes them.
struct TransferTiming {
    // Longest wait of any single network read or write.
    SteadyClock::duration idle = std::chrono::seconds(120);
    // Shortest interval between two published progress lines of one transfer.
    SteadyClock::duration progressEvery = std::chrono::milliseconds(300);
    // The pace a sender must keep (RateBudget): once the connection has waited
    // `rateGrace` for its sender, every `rateWindow` of waiting must bring
    // `minRate` bytes per second on average. A phone on weak Wi-Fi sends a
    // hundred times faster; a sender that trickles bytes to hold a connection
    // is cut within a minute.
    SteadyClock::duration rateGrace = std::chrono::seconds(30);
    SteadyClock::duration rateWindow = std::chrono::seconds(60);
    std::uint64_t minRate = 1024;
    // When every connection slot is taken, a new connection displaces the one
    // that has waited longest for its sender, once that wait reached this.
    SteadyClock::duration displaceIdle = std::chrono::seconds(5);
};

// The pace budget of one connection, counted in time spent waiting for the
// sender (network reads), so that this side's slow disk never counts against
// the sender. From `grace` on, at every moment w of waiting, the bytes heard in
// the last `window` of waiting must reach minRate per second of min(window, w).
// A plain value; times are durations since the connection began.
class RateBudget {
public:
    RateBudget(SteadyClock::duration grace, SteadyClock::duration window, std::uint64_t minRate);
    // A read that ended after `waited` of waiting in all brought `bytes`.
    void heard(SteadyClock::duration waited, std::uint64_t bytes);
    // The waiting time at which the budget is broken if nothing more arrives
    // after `waited`: never before `waited` (nor before the grace ends).
    // duration::max() when minRate is 0.
    SteadyClock::duration breaksAt(SteadyClock::duration waited) const;
    // Whether the budget still holds at `moment` of waiting with nothing more
    // heard (and so at every moment from now until then): the cheap check.
    bool holdsAt(SteadyClock::duration moment) const;

private:
    std::uint64_t heardBefore(SteadyClock::duration moment) const;

    struct Mark {
        SteadyClock::duration waited;  // the latest read counted in this mark
        std::uint64_t total;           // bytes heard up to and including it
    };
    SteadyClock::duration grace_;
    SteadyClock::duration window_;
    std::uint64_t minRate_;
    std::deque<Mark> marks_;  // one per second of waiting at most, oldest first
    std::uint64_t total_ = 0;
};

// What the accept loop sees of one connection's task: whether it waits for its
// sender, and since when it heard nothing. Written by the task, read by the
// loop under TransferHost::mu.
struct ConnectionActivity {
    std::atomic<bool> waitingOnSender{false};
    std::atomic<SteadyClock::rep> lastHeard{0};  // SteadyClock ticks of the last read with data, or of the accept
    // Set (with the connection closed) when a new connection took its slot:
    // how long it had heard nothing, in whole seconds.
    std::atomic<std::int64_t> displacedAfter{-1};
};

// The part of the receiver record that transfers share. Every field but
// `timing`, `markFiles`, `workers` and `changes` is guarded by `mu`; `timing`
// and `markFiles` are set before the first connection and never change.
struct TransferHost {
    std::mutex mu;
    std::string folder;                     // receive folder, read once per connection
    // Connections being handled; Stop closes them.
    std::map<StreamConnectionPtr, std::shared_ptr<ConnectionActivity>> clients;
    // Connections waiting for a slot (at most kMaxConnections), and the
    // notice of a slot freed.
    std::size_t waiting = 0;
    std::condition_variable slotFreed;
    ReceiverState state;
    WaitGroup workers;  // running connection tasks
    TransferTiming timing;
    // Whether received files carry the mark of a file from another computer
    // (where the volume keeps it): the settings' choice, on by default.
    bool markFiles = true;
    // Bumped whenever `state` changes, so that a watcher waits instead of polling.
    ChangeCounter changes;

    // Sets the progress line while the receiver is active; does nothing after Stop.
    void progress(i18n::Message message);
    // A file is being received from now until incomingEnded.
    void incomingStarted();
    void incomingEnded();
    // A file was saved: counts it and sets the progress line as progress does.
    void saved(i18n::Message message);
};

using TransferHostPtr = std::shared_ptr<TransferHost>;

// Serves `listener` until it fails or the context ends: each accepted connection
// runs handle() on a task of its own, with the folder as it is at accept time.
// When 64 are handled already, the one that has waited longest for its sender
// is closed to make room, if that wait reached timing.displaceIdle. Otherwise
// the new connection waits for a slot (or a connection gone quiet long
// enough) up to displaceIdle plus a second, and is then closed without a
// reply; so is a connection accepted after the context ended, or one that
// finds 64 others waiting already. An accept failure of one connection (reset
// or aborted before it was taken) is skipped; one of the system's resources
// (descriptors, buffers) pauses the loop for a moment. Returns the listener's
// own accept error, or the context's error once it ended. Never closes the
// listener.
Error acceptConnections(const TransferHostPtr& host, const Context& context, StreamListener& listener);

// Carries out one transfer into `folder` and closes the connection. On any
// failure the sender gets status 0 with the error's English text, the partial
// file is deleted, and the progress line shows receive.file_error.
// `activity` is what the accept loop sees of it (a fresh one when nobody looks).
void handle(TransferHost& host, const StreamConnectionPtr& connection, const std::string& folder,
            ConnectionActivity& activity);

}  // namespace ambrix::netlan
