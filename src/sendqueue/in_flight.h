// The transfers of one run of files to one receiver that are under way at
// the same time. Over a link with a round trip of milliseconds, a file sent
// only after the one before it is confirmed leaves the link idle for two round
// trips per file (the connection, then the receiver's reply); with several
// files in flight the next ones connect and stream while earlier ones wait for
// their replies.
//
// How many: as many as the link holds (FlightLimit: it grows while the
// confirmed rate grows, up to the receiver's slots or the run's share of
// them), and a file joins those in flight only while the bytes they still
// have to send, with its own, stay within kInFlightBytes, so that large files
// still go one after the other (a file larger than that goes alone).
//
// A file is never sent twice by this side alone. A connection that shows the
// receiver did not take the stream (refused, reset, or closed before the end
// of the stream reached it) may go again: while another file of the run holds
// a connection it is a refusal for want of room (Ended::Kind::refused, and the
// limit backs off); with none holding one it goes again after a short pause,
// for kRetryFor from the start of the first such try, before it counts as the
// run's failure (the receiver is gone).
// A connection that ended after the whole stream was written, without a reply,
// is unconfirmed: the receiver may have saved the file, so it fails like any
// failure (SenderState::unconfirmed).
//
// Files may also follow those in flight (follow): a follower is started by
// the task of the transfer it follows, on that task's own thread, the moment
// that transfer is confirmed. Each file then costs no hand-over from the
// driving thread to a task, and the driving thread learns of the change when
// it looks, without having to start anything for the link to stay full.
//
// Driven from one thread (the GUI thread, or the command line's loop), with
// the times of the caller's steady clock. The transfers run on their own
// tasks; what they share with the driving thread (the followers) is behind
// one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/guarded.h"
#include "netlan/scanner.h"
#include "netlan/sender.h"
#include "sendqueue/flight_limit.h"
#include "sendqueue/transfer.h"

namespace ambrix::sendqueue {

// Bytes the files in flight may still have to send, together.
inline constexpr std::uint64_t kInFlightBytes = std::uint64_t{4} << 20;
// How long a run whose receiver takes no connection at all tries again.
inline constexpr SteadyClock::duration kRetryFor = std::chrono::seconds(4);
// The first pause before such a try; each next one doubles, up to kRetryPauseMost.
inline constexpr SteadyClock::duration kRetryPause = std::chrono::milliseconds(250);
inline constexpr SteadyClock::duration kRetryPauseMost = std::chrono::seconds(1);
// The largest file that may follow another (InFlight::follow).
inline constexpr std::uint64_t kFollowerBytes = std::uint64_t{64} << 10;

// One transfer that ended, as InFlight::collect hands it out.
struct Ended {
    enum class Kind {
        confirmed,  // the receiver saved the file
        failed,     // the file failed
        refused,    // the receiver did not take the stream: send it again
        notStarted, // a follower that never started (the one it followed was
                    // not confirmed, or the run stopped): start it again
    };
    std::string path;
    std::uint64_t tag = 0;  // as given to start
    Kind kind = Kind::failed;
    netlan::SenderState state;  // the final state
    // The transfer itself, ended; its task may still be letting go of the
    // connection. Dropping it lets the task run to its end; closing it waits.
    // None for a follower that never started.
    std::unique_ptr<Transfer> transfer;
};

class InFlight {
public:
    // `fixed` 1 to kMaxInFlight keeps that many in flight at most (1 sends
    // one file after the other); 0 adapts to the link (FlightLimit).
    explicit InFlight(SenderFactory makeSender, int fixed = 0);
    // As above, with files that may follow those in flight (follow); each
    // transfer's task calls `finished` once the transfer has ended and its
    // follower, if it has one, has started.
    InFlight(PreparedFactory prepare, FinishedNotice finished, int fixed = 0);
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // Transfers still in flight go on to their end, and start no follower.
    ~InFlight();

    // A new run: the start number again. Nothing may be in flight.
    void restart();
    // Whether a file of `size` bytes (its size when listed; 0 or less: empty)
    // may start at `now`: not during a pause before a try again; then nothing
    // is in flight, or fewer than the limit are and the bytes still to send
    // stay within kInFlightBytes with it.
    bool room(std::int64_t size, SteadyClock::time_point now = SteadyClock::now());
    // Starts the transfer of `path` to `device`; `tag` comes back with it.
    void start(const netlan::Device& device, const std::string& path, std::int64_t size, std::uint64_t tag = 0,
               SteadyClock::time_point now = SteadyClock::now());
    // Whether a file of `size` bytes may follow a transfer in flight at
    // `now`: files may follow (the second constructor); the limit, not the
    // bytes or a pause, holds the file back (exactly limit() in flight); the
    // file has kFollowerBytes at most; and a transfer in flight has no
    // follower yet. A follower starts as its transfer ends, so the number in
    // flight stays where it is.
    bool followRoom(std::int64_t size, SteadyClock::time_point now = SteadyClock::now()) const;
    // Gives `path` to follow the transfer that started first of those in
    // flight without a follower; `tag` comes back with it. Once started it is
    // in flight like any other; if it never starts, collect or cancel hands it
    // back as Ended::Kind::notStarted.
    void follow(const netlan::Device& device, const std::string& path, std::int64_t size, std::uint64_t tag = 0);
    // Takes out the transfers that ended, in the order they started, and the
    // followers that will not start.
    std::vector<Ended> collect(SteadyClock::time_point now = SteadyClock::now());
    // Cancels every transfer in flight and takes all of them out, in the
    // order they started: confirmed (the receiver confirmed the file just
    // before the cancel) or failed (send.cancelled); then the followers, not
    // started. No follower starts after it until restart.
    std::vector<Ended> cancel();
    // Asks every transfer in flight to stop, and starts no more followers.
    void cancelTransfers();
    // Closes every transfer in flight (cancels it and waits for its task) and
    // forgets them.
    void close();
    // The most this run may have in flight (SlotShares); kMaxInFlight alone.
    void setShare(int share) { limit_.setShare(share); }

    bool empty() const { return flights_.empty(); }
    int count() const { return static_cast<int>(flights_.size()); }
    int limit() const { return limit_.limit(); }
    // When a refused file may go again, while the run pauses before a try.
    std::optional<SteadyClock::time_point> pausedTill(SteadyClock::time_point now) const;
    bool holds(const std::string& path) const;
    // The state of the transfer that started first of those in flight.
    std::optional<netlan::SenderState> first() const;
    // Data bytes sent so far by the transfers in flight.
    std::uint64_t sentBytes() const;
    // How much of `path` has gone, 0 to 100 (100 only once all of it has),
    // while it is in flight; -1 otherwise. An empty file counts as 0 until
    // it is confirmed.
    int percentSent(const std::string& path) const;

private:
    struct Flight {
        std::string path;
        std::uint64_t tag = 0;
        std::uint64_t size = 0;
        SteadyClock::time_point started{};
        std::unique_ptr<Transfer> transfer;
        std::uint64_t id = 0;          // with followers: the transfer's number
        std::string followerPath;      // its follower's, while it has one
        bool hasFollower = false;
    };
    struct Follower {
        netlan::Device device;
        std::string path;
        std::uint64_t tag = 0;
        std::uint64_t size = 0;
    };
    // A follower that a task has started.
    struct Started {
        std::uint64_t id = 0;
        Follower file;
        SteadyClock::time_point started{};
        std::unique_ptr<Transfer> transfer;
    };
    // What the driving thread shares with the transfers' tasks.
    struct Chains {
        bool stopped = false;  // no follower starts
        std::uint64_t lastId = 0;
        std::map<std::uint64_t, Follower> followers;  // by the number of the transfer they follow
        std::vector<Started> started;                 // not yet taken in
        std::vector<std::uint64_t> settled;           // transfers whose tasks are done with them
    };
    struct Chaining {
        PreparedFactory prepare;
        FinishedNotice finished;
        Guarded<Chains> chains;
    };
    // On a transfer's task: carries out `run`, then each follower in turn.
    static void runChain(const std::shared_ptr<Chaining>& chaining, std::uint64_t id,
                         std::function<netlan::SenderState()> run);
    // The next follower of transfer `id` started, under the lock: its run
    // (none when there is none to start), `id` becoming its number.
    static std::function<netlan::SenderState()> startFollower(Chaining& chaining, Chains& chains,
                                                              std::uint64_t& id, bool confirmedNow);
    void startChained(const netlan::Device& device, const std::string& path, std::uint64_t size, std::uint64_t tag,
                      SteadyClock::time_point now);
    // Takes in the followers that tasks started; the numbers of the
    // transfers whose tasks are done with them; the followers handed back.
    std::vector<std::uint64_t> takeIn(std::vector<Ended>& handedBack, bool stop);
    void stopFollowers();

    std::uint64_t unsentBytes() const;
    // Whether a stream not taken, with no other connection held, goes again:
    // within kRetryFor of the start of the first such try.
    bool tryAgain(SteadyClock::time_point started, SteadyClock::time_point now);

    SenderFactory makeSender_;
    std::shared_ptr<Chaining> chaining_;  // null: no followers
    FlightLimit limit_;
    std::vector<Flight> flights_;  // in the order they started
    // Since when no connection of the run was taken, and the pause before
    // the next try.
    std::optional<SteadyClock::time_point> untakenSince_;
    SteadyClock::time_point pauseTill_{};
    SteadyClock::duration nextPause_ = kRetryPause;
};

}  // namespace ambrix::sendqueue
