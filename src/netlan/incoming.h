// Incoming transfers: the accept loop that every receive listener feeds, and the
// handling of one connection — one file read into the receive folder under a
// new Windows-safe name, its digest checked, the sender answered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/notify.h"
#include "i18n/message.h"
#include "netlan/asking.h"
#include "netlan/outcome_log.h"
#include "netlan/slot_policy.h"
#include "netlan/stream.h"
#include "storage/disk_reserve.h"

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
    std::uint64_t failed = 0;  // files that failed after they were named, since the receiver started
    // (Which files ended is kept apart, in the receiver's OutcomeLog: see
    // TransferHost::outcomesSince.)
    // This computer's addresses on the adapters the receiver listens on
    // (dotted, in the order of the route keys): where phones can reach it.
    std::vector<std::string> addresses;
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
    // When every connection slot is taken, a connection that has waited this
    // long for its sender without hearing anything gives way to a new one;
    // others give way sooner by the slot rules (SlotPolicy), for their pace
    // or their address's share.
    SteadyClock::duration displaceIdle = std::chrono::seconds(5);
    // After a failure reply, how long what the sender still sends is read and
    // dropped before the connection closes, so that the reply reaches it.
    SteadyClock::duration failureLinger = std::chrono::seconds(1);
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
// sender, since when it heard nothing, how much it heard in how much waiting,
// and whether its stream failed at once. Written by the task, read by the
// accept loop while it looks for a connection to give way (SlotPolicy).
struct ConnectionActivity {
    std::string address;  // the sender's address, without its port; fixed before the task starts
    std::atomic<bool> waitingOnSender{false};
    std::atomic<SteadyClock::rep> lastHeard{0};  // SteadyClock ticks of the last read with data, or of the accept
    std::atomic<SteadyClock::rep> admitted{0};   // SteadyClock ticks of the moment it got its slot
    std::atomic<SteadyClock::rep> waitStarted{0};  // of the read under way, while waitingOnSender
    std::atomic<SteadyClock::rep> waited{0};     // ticks of waiting for the sender in reads that ended
    std::atomic<std::uint64_t> heard{0};         // bytes heard from the sender
    std::atomic<bool> badHeader{false};          // the stream did not begin as a transfer does
    std::atomic<bool> lingering{false};          // a failure reply went out; only lets it leave
    // Set (with the connection closed) when a new connection took its slot
    // because it had heard nothing for long: how long, in whole seconds.
    std::atomic<std::int64_t> displacedAfter{-1};
    // Set (with the connection closed) when it gave way for its pace or its
    // address's share of the slots.
    std::atomic<bool> gaveWay{false};
    // Only its own thread's: run by a host thread that takes another
    // connection after it (TransferHost::run), and counted among the
    // host's finishing ones (TransferHost::finishing).
    bool takesNext = false;
    bool finishing = false;
};

// The part of the receiver that its transfers share: the published state, the
// receive folder and the connection slots, behind one lock, and the durations
// and the choice of the mark, fixed at construction. Only the accept loop
// (acceptConnections) fills and empties the slots.
class TransferHost : public std::enable_shared_from_this<TransferHost> {
public:
    explicit TransferHost(TransferTiming timing = {}, bool markFiles = true, AskingGatePtr gate = nullptr);
    TransferHost(const TransferHost&) = delete;
    TransferHost& operator=(const TransferHost&) = delete;
    virtual ~TransferHost() = default;

    const TransferTiming& timing() const { return timing_; }
    // Whether received files carry the mark of a file from another computer
    // (where the volume keeps it): the settings' choice, on by default.
    bool marksFiles() const { return markFiles_; }
    // The space of a receive folder's volume, which keeps a reserve free
    // (storage::checkRoom). Tests set their own before the first connection.
    using SpaceLookup = std::function<Result<fs::VolumeSpace>(const std::string& folder)>;
    void setSpaceLookup(SpaceLookup lookup) { spaceLookup_ = std::move(lookup); }
    storage::SpaceSource spaceOf(const std::string& folder) const;
    // Whether the sender at `address` may send `name`: waits for the user's
    // answer when it must be asked. Let in at once without a gate.
    AskingGate::Pass askFirst(const std::string& address, const std::string& name);
    // The running connection tasks.
    const WaitGroup& workers() const { return workers_; }
    // Moves whenever the state changes, so that a watcher waits instead of polling.
    const ChangeCounter& changes() const { return changes_; }

    ReceiverState state() const;
    // The files that ended after serial `seen`, oldest first, and how many
    // more ended after it that the log no longer keeps.
    OutcomesSince outcomesSince(std::uint64_t seen) const;
    // Receiving from now on, with these two lines.
    void activate(i18n::Message status, i18n::Message progress);
    // Sets the status line and its port while active; nothing after deactivate.
    void setStatus(i18n::Message status, int port);
    // The addresses the receiver listens on now (ReceiverState::addresses).
    void setAddresses(std::vector<std::string> addresses);
    // Switches off at once: `status`, no progress line, port 0, and every
    // connection closed, so that its transfer fails; connections waiting for
    // an answer are declined. False when already off.
    bool deactivate(i18n::Message status);
    // Sets the progress line while active; nothing after deactivate.
    void progress(i18n::Message message);
    // A file is being received from now until it is saved or incomingEnded.
    // While active, the progress line is receive.progress with `name` (the
    // name it was sent with, made safe: a number it may need is looked up on
    // the transfer's thread for its first progress update, never by a
    // watcher, whose thread may be the window's) and size 0, made when the
    // state is read, until the next line replaces it.
    void incomingStarted(std::string name);
    void incomingEnded();
    // A file being received was saved: it ends (as by incomingEnded), is
    // counted, `outcome` is logged (numbered), and the progress line is set as
    // progress does.
    void saved(i18n::Message message, FileOutcome outcome);
    // A named file failed: counts it and logs `outcome` (numbered).
    void failed(FileOutcome outcome);
    // The folder for connections accepted from now on; those accepted before
    // finish in the folder they started in.
    void setFolder(std::string folder);
    // The connection of `activity`, run by a host thread, has only work left
    // that never waits (its line, a reply of a few bytes, the close): a
    // connection accepted meanwhile is handed to that thread, to run next,
    // instead of waking another.
    void finishing(ConnectionActivity& activity);

private:
    friend Error acceptConnections(const std::shared_ptr<TransferHost>& host, const Context& context,
                                   StreamListener& listener);
    using ClientMap = std::map<StreamConnectionPtr, std::shared_ptr<ConnectionActivity>>;
    // A connection with what its task needs: what the accept loop sees of
    // it, and the folder as it was at its accept.
    struct Admitted {
        StreamConnectionPtr connection;
        std::shared_ptr<ConnectionActivity> activity;
        std::string folder;
    };
    // One that found every slot taken and waits for one, until `giveUp`.
    struct Queued {
        Admitted admitted;
        Context context;  // its listener's: once it ends, it waits no more
        SteadyClock::time_point giveUp;
    };
    // The line of a file that has just started (incomingStarted).
    struct StartLine {
        std::string name;
    };
    struct Shared {
        std::string folder;  // read once per connection
        ClientMap clients;   // connections being handled; deactivate closes them
        // Connections waiting for a slot, oldest first, at most
        // kMaxConnections; each counts among the workers.
        std::deque<Queued> queue;
        bool keeping = false;  // a keeper (keepQueue) looks after the queue
        // Threads whose connection is finishing, and the connections handed
        // to them (each takes one at most, so never more than finishing).
        std::size_t finishing = 0;
        std::deque<Admitted> handOver;
        SlotPolicy slots;      // who gives way when every slot is taken
        ReceiverState state;
        // Set: the progress line is this file's start, made when read.
        std::optional<StartLine> startLine;
    };
    // Numbers `outcome` and logs it.
    void log(FileOutcome outcome);

    // Registers the connection and starts its task, or queues it when every
    // slot is busy and none gives way.
    void serve(const Context& context, StreamConnectionPtr connection);
    // Takes a slot, making one free by the slot rules if needed; false when
    // no connection gives way.
    bool admitLocked(Shared& shared, const StreamConnectionPtr& connection,
                     const std::shared_ptr<ConnectionActivity>& activity);
    // Runs `connection` on a task of its own.
    void startRun(Admitted connection);
    // Handles `connection`, then on the same thread each queued connection
    // that the slot it frees goes to.
    void run(Admitted connection);
    // The connection's task ended: its slot goes to the oldest queued
    // connection, which this thread handles next (returned), or is free.
    std::optional<Admitted> releaseAndTakeNext(const Admitted& ended);
    // While connections are queued: admits those for which a connection gives
    // way (looking again every 100 ms, as connections fall quiet) and closes
    // those that waited displaceIdle plus a second, or whose listener ended.
    void keepQueue();

    const TransferTiming timing_;
    const bool markFiles_;
    const AskingGatePtr gate_;  // null: every sender is let in
    // By default one look at the volume serves the transfers of a few
    // milliseconds (storage::SharedSpaceLooks).
    SpaceLookup spaceLookup_ = [looks = std::make_shared<storage::SharedSpaceLooks>(std::chrono::milliseconds(5))](
                                   const std::string& folder) { return looks->look(folder); };
    WaitGroup workers_;
    ChangeCounter changes_;
    Guarded<Shared> shared_;  // notified when a slot is freed
    // Apart from the rest: a watcher copying many outcomes holds up no admission.
    Guarded<OutcomeLog> outcomes_;
};

using TransferHostPtr = std::shared_ptr<TransferHost>;

// Serves `listener` until it fails or the context ends: each accepted connection
// runs handle() on a task of its own, with the folder as it is at accept time.
// When 64 are handled already, one of them is closed to make room if the slot
// rules (SlotPolicy) choose one: a failed one, one quiet for
// timing.displaceIdle, one that keeps too slow a pace or came from an
// address with poor connections lately (to a newcomer from another address),
// or one whose address holds more than its share. Otherwise the new
// connection waits for a slot (or for one to give way) up to displaceIdle
// plus a second, and is then closed without a reply; so is a connection
// accepted after the context ended, or one that finds 64 others waiting
// already. An accept failure of one connection (reset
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
