// How many files of one run may be in flight toward its receiver: as many as
// the link holds. The number grows while the confirmed rate grows with it and
// stops where it no longer does, or where the files' round trips grow (the
// link's queue is full); a receiver whose replies slow down, or a link that
// carries less, makes it shrink again. A receiver that refuses or closes
// extra connections puts a ceiling on it, which rises again slowly.
//
// The rate is measured in rounds: after each change the files of one full
// round are let settle, then the next round of confirmations gives the rate
// (confirmations over the time they took) and the mean time from a file's
// start to its confirmation. By Little's law the files needed in flight are
// the rate times the shortest such time (the time of one file without any
// queueing); that is what a shrink keeps, with a little room, and where more
// in flight only queues (a mean time twice the shortest) the number shrinks
// to it too. A machine busy with other work delays one round's confirmations
// now and then, so no single round shrinks the number or ends its growth:
// that takes two in a row.
//
// Driven from one thread, with the times of the caller's steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"

namespace ambrix::sendqueue {

// The receiver's slots: no more files than this are in flight toward it.
inline constexpr int kMaxInFlight = 64;
// Files in flight when a run starts.
inline constexpr int kStartInFlight = 8;
// Confirmed files after which a ceiling lowered by a refusal rises by one.
inline constexpr int kRegrowAfter = 32;

class FlightLimit {
public:
    // `fixed` 1 to kMaxInFlight keeps that number (refusals still lower it
    // for a while); 0 adapts.
    explicit FlightLimit(int fixed = 0);

    // A new run: the start number again, nothing measured.
    void restart();
    // The files that may be in flight now: the limit, within the ceiling and
    // the share.
    int limit() const;
    // The most this run may have in flight toward its receiver, which other
    // runs toward the same receiver share (1 to kMaxInFlight).
    void setShare(int share);
    // A file waited because the limit was reached: the limit, not the files
    // to send, held the run back, so a rate measured now tells of the limit.
    void pressed() { pressed_ = true; }
    // A file confirmed at `now`, `took` after it started.
    void confirmed(SteadyClock::time_point now, SteadyClock::duration took);
    // The receiver refused a connection while `stillGoing` others were held.
    void refused(int stillGoing);

    bool adapting() const { return fixed_ == 0; }

private:
    void newRound(SteadyClock::time_point now);
    void endRound(SteadyClock::time_point now);
    // A round while growing: on while the rate grows with the number.
    void probe(SteadyClock::time_point now, double rate, SteadyClock::duration took, int current, int most);
    // One more round that tells of a change (its `rate`); true once enough
    // in a row do (kStrikes), with strikeRate_ the best of their rates.
    bool struck(double rate);
    void setLimit(int limit);
    // Files in flight that carry `rate` without queueing, with a little room.
    int neededFor(double rate) const;

    const int fixed_;
    int limit_;
    int ceiling_ = kMaxInFlight;  // lowered by a refusal
    int confirmedSinceRefusal_ = 0;
    int share_ = kMaxInFlight;

    // The round under way.
    bool measuring_ = false;  // false: the files of a change still settle
    int roundFiles_ = 0;
    SteadyClock::time_point roundStart_{};
    SteadyClock::duration roundTook_{};
    bool pressed_ = false;

    bool probing_ = true;  // growing while the rate grows
    double bestRate_ = 0;  // files per second at bestLimit_
    int bestLimit_ = 0;
    SteadyClock::duration bestTook_{};  // mean time per file at bestLimit_
    SteadyClock::duration shortest_ = SteadyClock::duration::max();  // of a round's mean
    int heldRounds_ = 0;  // rounds since the last probe
    double usualRate_ = 0;  // files per second while held, followed slowly
    int strikes_ = 0;       // rounds in a row that told of a change
    double strikeRate_ = 0; // the best rate of those rounds
};

// The slots of the receivers that the runs of one program share: each run
// toward a receiver may have an even part of its kMaxInFlight slots in flight
// (all of them when it is the only one), and no more than the others leave
// free, so that no run takes the last slots another run to the same receiver
// needs. Each run may have one file in flight in any case. Used on one thread.
class SlotShares {
    struct Use {
        int runs = 0;
        int inFlight = 0;  // of all runs toward the receiver
    };
    using Uses = std::map<std::string, Use>;

public:
    // One run's part, for as long as the claim lives.
    class Claim {
    public:
        Claim(std::shared_ptr<Uses> uses, std::string receiver);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // The files this run has in flight now.
        void setInFlight(int count);
        // What this run may have in flight: its even part, within what the
        // other runs leave free; at least 1.
        int share() const;

    private:
        std::shared_ptr<Uses> uses_;
        std::string receiver_;
        int inFlight_ = 0;
    };

    // A run toward `receiver` (its identity: the same receiver reached over
    // two adapters is one).
    std::unique_ptr<Claim> claim(const std::string& receiver);
    // The runs toward `receiver` now.
    int runs(const std::string& receiver) const;

private:
    std::shared_ptr<Uses> uses_ = std::make_shared<Uses>();
};

}  // namespace ambrix::sendqueue
