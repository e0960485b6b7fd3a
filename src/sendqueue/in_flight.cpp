#include "sendqueue/in_flight.h"

#include <algorithm>

#include "base/fatal.h"

namespace ambrix::sendqueue {
namespace {

// A listed size as a byte count: 0 for an unknown (negative) one.
std::uint64_t bytesOf(std::int64_t size) { return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)); }

}  // namespace

bool confirmed(const netlan::SenderState& state) { return !state.active && state.status.key == "send.done"; }

InFlight::InFlight(SenderFactory makeSender, int fixed) : makeSender_(std::move(makeSender)), limit_(fixed) {}

void InFlight::restart() {
    limit_.restart();
    untakenSince_.reset();
    pauseTill_ = {};
    nextPause_ = kRetryPause;
}

bool InFlight::room(std::int64_t size, SteadyClock::time_point now) {
    if (now < pauseTill_) return false;
    if (flights_.empty()) return true;
    if (count() >= limit()) {
        limit_.pressed();
        return false;
    }
    return unsentBytes() + bytesOf(size) <= kInFlightBytes;
}

void InFlight::start(const netlan::Device& device, const std::string& path, std::int64_t size, std::uint64_t tag,
                     SteadyClock::time_point now) {
    std::unique_ptr<Transfer> transfer = makeSender_(device, path);
    if (!transfer) fatal("sendqueue: the sender factory returned no transfer");
    flights_.push_back(Flight{path, tag, bytesOf(size), now, std::move(transfer)});
}

std::optional<SteadyClock::time_point> InFlight::pausedTill(SteadyClock::time_point now) const {
    if (now < pauseTill_) return pauseTill_;
    return std::nullopt;
}

bool InFlight::tryAgain(SteadyClock::time_point started, SteadyClock::time_point now) {
    // From the start of the first try not taken: a connection that took its
    // whole timeout to fail has had its time already.
    if (!untakenSince_) untakenSince_ = started;
    return now - *untakenSince_ < kRetryFor;
}

std::vector<Ended> InFlight::collect(SteadyClock::time_point now) {
    std::vector<netlan::SenderState> states;
    states.reserve(flights_.size());
    // A stream not taken is the receiver's want of room only while another
    // transfer holds a connection to it (still going, or confirmed since the
    // last look): then it is this connection that found no room, not the
    // receiver that is gone. Which of several connections a receiver takes is
    // its choice, so start order does not matter.
    bool held = false;
    for (const Flight& flight : flights_) {
        states.push_back(flight.transfer->snapshot());
        held = held || states.back().active || confirmed(states.back());
    }
    std::vector<Ended> ended;
    std::vector<Flight> going;
    bool refusal = false;
    bool pause = false;
    for (std::size_t i = 0; i < flights_.size(); ++i) {
        Flight& flight = flights_[i];
        netlan::SenderState& state = states[i];
        if (state.active) {
            going.push_back(std::move(flight));
            continue;
        }
        Ended::Kind kind = Ended::Kind::failed;
        const bool notTaken = state.connectionFailed && !state.unconfirmed;
        if (confirmed(state)) {
            kind = Ended::Kind::confirmed;
            limit_.confirmed(now, now - flight.started);
            untakenSince_.reset();
            nextPause_ = kRetryPause;
        } else if (notTaken && held) {
            kind = Ended::Kind::refused;
            refusal = true;
        } else if (notTaken && tryAgain(flight.started, now)) {
            kind = Ended::Kind::refused;
            pause = true;
        }
        ended.push_back(Ended{std::move(flight.path), flight.tag, kind, std::move(state), std::move(flight.transfer)});
    }
    flights_ = std::move(going);
    if (refusal) limit_.refused(count());
    if (pause) {
        pauseTill_ = now + nextPause_;
        nextPause_ = std::min(nextPause_ * 2, kRetryPauseMost);
    }
    return ended;
}

std::vector<Ended> InFlight::cancel() {
    std::vector<Ended> ended;
    for (Flight& flight : flights_) {
        flight.transfer->cancel();
        // The receiver may have confirmed the file just before the cancel.
        netlan::SenderState state = flight.transfer->snapshot();
        const Ended::Kind kind = confirmed(state) ? Ended::Kind::confirmed : Ended::Kind::failed;
        ended.push_back(Ended{std::move(flight.path), flight.tag, kind, std::move(state), std::move(flight.transfer)});
    }
    flights_.clear();
    return ended;
}

void InFlight::cancelTransfers() {
    for (Flight& flight : flights_) flight.transfer->cancel();
}

void InFlight::close() {
    for (Flight& flight : flights_) flight.transfer->close();
    flights_.clear();
}

bool InFlight::holds(const std::string& path) const {
    return std::any_of(flights_.begin(), flights_.end(), [&path](const Flight& flight) { return flight.path == path; });
}

std::optional<netlan::SenderState> InFlight::first() const {
    if (flights_.empty()) return std::nullopt;
    return flights_.front().transfer->snapshot();
}

int InFlight::percentSent(const std::string& path) const {
    for (const Flight& flight : flights_) {
        if (flight.path != path) continue;
        if (flight.size == 0) return 0;
        const std::uint64_t sent = std::min(flight.transfer->snapshot().sent, flight.size);
        // In two steps, so that no size of a file overflows.
        return static_cast<int>(sent / flight.size * 100 + sent % flight.size * 100 / flight.size);
    }
    return -1;
}

std::uint64_t InFlight::sentBytes() const {
    std::uint64_t sent = 0;
    for (const Flight& flight : flights_) sent += flight.transfer->snapshot().sent;
    return sent;
}

std::uint64_t InFlight::unsentBytes() const {
    std::uint64_t unsent = 0;
    for (const Flight& flight : flights_) {
        unsent += flight.size - std::min(flight.size, flight.transfer->snapshot().sent);
    }
    return unsent;
}

}  // namespace ambrix::sendqueue
