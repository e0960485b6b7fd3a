// The transfers of one run of files to one receiver that are under way at
// the same time. Over a link with a round trip of milliseconds, a file sent
// only after the one before it is confirmed leaves the link idle for two round
// trips per file (the connection, then the receiver's reply); with several
// files in flight the next ones connect and stream while earlier ones wait for
// their replies.
//
// How many: at most kMaxInFlight files, and a file joins those in flight only
// while the bytes they still have to send, with its own, stay within
// kInFlightBytes, so that large files still go one after the other (a file
// larger than that goes alone). A receiver that has no room for another
// connection (every slot taken, or one that takes one connection at a time)
// refuses or closes it: a failed connection while another file of the run is
// still under way (or was confirmed meanwhile) is not the file's, and the run
// goes on with fewer in flight (Ended::Kind::refused); the limit grows again
// by one after every kRegrowAfter confirmed files. A failed connection with
// no other file holding one is the run's failure (the receiver is gone).
//
// Driven from one thread (the GUI thread, or the command line's loop): no
// lock. The transfers run on their own tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netlan/scanner.h"
#include "netlan/sender.h"
#include "sendqueue/transfer.h"

namespace ambrix::sendqueue {

// Files in flight at most.
inline constexpr int kMaxInFlight = 8;
// Bytes the files in flight may still have to send, together.
inline constexpr std::uint64_t kInFlightBytes = std::uint64_t{4} << 20;
// Confirmed files after which a limit lowered by a refusal grows by one.
inline constexpr int kRegrowAfter = 32;

// One transfer that ended, as InFlight::collect hands it out.
struct Ended {
    enum class Kind {
        confirmed,  // the receiver saved the file
        failed,     // the file failed
        refused,    // the receiver had no room for this connection: send it again
    };
    std::string path;
    std::uint64_t tag = 0;  // as given to start
    Kind kind = Kind::failed;
    netlan::SenderState state;  // the final state
    // The transfer itself, ended; its task may still be letting go of the
    // connection. Dropping it lets the task run to its end; closing it waits.
    std::unique_ptr<Transfer> transfer;
};

class InFlight {
public:
    // At most `maxFiles` in flight (1 to kMaxInFlight; 1 sends one file after
    // the other).
    explicit InFlight(SenderFactory makeSender, int maxFiles = kMaxInFlight);
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // A new run: the limit is maxFiles again. Nothing may be in flight.
    void restart();
    // Whether a file of `size` bytes (its size when listed; 0 or less: empty)
    // may start now: nothing is in flight, or fewer than the limit are and
    // the bytes still to send stay within kInFlightBytes with it.
    bool room(std::int64_t size) const;
    // Starts the transfer of `path` to `device`; `tag` comes back with it.
    void start(const netlan::Device& device, const std::string& path, std::int64_t size, std::uint64_t tag = 0);
    // Takes out the transfers that ended, in the order they started.
    std::vector<Ended> collect();
    // Cancels every transfer in flight and takes all of them out, in the
    // order they started: confirmed (the receiver confirmed the file just
    // before the cancel) or failed (send.cancelled).
    std::vector<Ended> cancel();
    // Asks every transfer in flight to stop, and nothing else.
    void cancelTransfers();
    // Closes every transfer in flight (cancels it and waits for its task) and
    // forgets them.
    void close();

    bool empty() const { return flights_.empty(); }
    int count() const { return static_cast<int>(flights_.size()); }
    int limit() const { return limit_; }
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
        std::unique_ptr<Transfer> transfer;
    };

    std::uint64_t unsentBytes() const;
    void noteRefusal(int stillGoing);
    void noteConfirmed();

    SenderFactory makeSender_;
    int maxFiles_;
    int limit_;
    int confirmedSinceRefusal_ = 0;
    std::vector<Flight> flights_;  // in the order they started
};

}  // namespace ambrix::sendqueue
