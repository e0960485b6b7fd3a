#include "sendqueue/in_flight.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/tasks.h"

namespace ambrix::sendqueue {
namespace {

// A listed size as a byte count: 0 for an unknown (negative) one.
std::uint64_t bytesOf(std::int64_t size) { return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)); }

}  // namespace

bool confirmed(const netlan::SenderState& state) { return !state.active && state.status.key == "send.done"; }

InFlight::InFlight(SenderFactory makeSender, int fixed) : makeSender_(std::move(makeSender)), limit_(fixed) {}

InFlight::InFlight(PreparedFactory prepare, FinishedNotice finished, int fixed)
    : chaining_(std::make_shared<Chaining>()), limit_(fixed) {
    chaining_->prepare = std::move(prepare);
    chaining_->finished = std::move(finished);
}

InFlight::~InFlight() { stopFollowers(); }

void InFlight::stopFollowers() {
    if (chaining_) chaining_->chains.lock()->stopped = true;
}

void InFlight::restart() {
    limit_.restart();
    if (chaining_) {
        auto chains = chaining_->chains.lock();
        chains->stopped = false;
        chains->followers.clear();
        chains->settled.clear();
    }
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
    if (chaining_) {
        startChained(device, path, bytesOf(size), tag, now);
        return;
    }
    std::unique_ptr<Transfer> transfer = makeSender_(device, path);
    if (!transfer) fatal("sendqueue: the sender factory returned no transfer");
    flights_.push_back(Flight{path, tag, bytesOf(size), now, std::move(transfer), 0, {}, false});
}

void InFlight::startChained(const netlan::Device& device, const std::string& path, std::uint64_t size,
                            std::uint64_t tag, SteadyClock::time_point now) {
    PreparedTransfer prepared = chaining_->prepare(device, path);
    if (!prepared.transfer || !prepared.run) fatal("sendqueue: the sender factory prepared no transfer");
    const std::uint64_t id = ++chaining_->chains.lock()->lastId;
    flights_.push_back(Flight{path, tag, size, now, std::move(prepared.transfer), id, {}, false});
    if (Error err = startTask([chaining = chaining_, id, run = std::move(prepared.run)]() mutable {
            runChain(chaining, id, std::move(run));
        })) {
        prepared.failToStart(err);
        chaining_->chains.lock()->settled.push_back(id);
    }
}

void InFlight::runChain(const std::shared_ptr<Chaining>& chaining, std::uint64_t id,
                        std::function<netlan::SenderState()> run) {
    while (run) {
        const bool ok = confirmed(run());
        {
            auto chains = chaining->chains.lock();
            chains->settled.push_back(id);
            run = startFollower(*chaining, *chains, id, ok);
        }
        if (chaining->finished) chaining->finished();
    }
}

std::function<netlan::SenderState()> InFlight::startFollower(Chaining& chaining, Chains& chains, std::uint64_t& id,
                                                             bool confirmedNow) {
    if (!confirmedNow || chains.stopped) return {};
    auto it = chains.followers.find(id);
    if (it == chains.followers.end()) return {};
    Follower file = std::move(it->second);
    chains.followers.erase(it);
    // Made under the lock, so that a stop never misses a follower about to
    // start: making one opens nothing, it only sets up its record.
    PreparedTransfer prepared = chaining.prepare(file.device, file.path);
    if (!prepared.transfer || !prepared.run) fatal("sendqueue: the sender factory prepared no transfer");
    id = ++chains.lastId;
    chains.started.push_back(Started{id, std::move(file), SteadyClock::now(), std::move(prepared.transfer)});
    return std::move(prepared.run);
}

std::vector<std::uint64_t> InFlight::takeIn(std::vector<Ended>& handedBack, bool stop) {
    auto chains = chaining_->chains.lock();
    if (stop) chains->stopped = true;
    for (Started& started : chains->started) {
        flights_.push_back(Flight{std::move(started.file.path), started.file.tag, started.file.size, started.started,
                                  std::move(started.transfer), started.id, {}, false});
    }
    chains->started.clear();
    std::vector<std::uint64_t> settled = std::move(chains->settled);
    chains->settled.clear();
    for (Flight& flight : flights_) {
        if (!flight.hasFollower) continue;
        auto it = chains->followers.find(flight.id);
        // Gone: started, and taken in above as a flight of its own. Still
        // there once its transfer's task is done: that one was not confirmed.
        const bool waits = it != chains->followers.end();
        if (waits && !stop && std::find(settled.begin(), settled.end(), flight.id) == settled.end()) continue;
        if (waits) {
            handedBack.push_back(Ended{std::move(it->second.path), it->second.tag, Ended::Kind::notStarted, {}, nullptr});
            chains->followers.erase(it);
        }
        flight.hasFollower = false;
        flight.followerPath.clear();
    }
    return settled;
}

bool InFlight::followRoom(std::int64_t size, SteadyClock::time_point now) const {
    if (!chaining_ || now < pauseTill_ || flights_.empty()) return false;
    if (count() != limit() || bytesOf(size) > kFollowerBytes) return false;
    return std::any_of(flights_.begin(), flights_.end(), [](const Flight& flight) { return !flight.hasFollower; });
}

void InFlight::follow(const netlan::Device& device, const std::string& path, std::int64_t size, std::uint64_t tag) {
    auto it = std::find_if(flights_.begin(), flights_.end(), [](const Flight& flight) { return !flight.hasFollower; });
    if (!chaining_ || it == flights_.end()) fatal("sendqueue: no transfer in flight to follow");
    chaining_->chains.lock()->followers[it->id] = Follower{device, path, tag, bytesOf(size)};
    it->hasFollower = true;
    it->followerPath = path;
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
    // With followers a transfer has ended once its task is done with it,
    // having started its follower or not.
    std::vector<Ended> handedBack;
    std::vector<std::uint64_t> settled;
    if (chaining_) settled = takeIn(handedBack, false);
    // Only a transfer that may have ended is looked at (with followers: one
    // whose task is done with it), and all of them only when a stream was
    // not taken: the look takes each transfer's lock, which its task wants
    // too.
    std::vector<std::optional<netlan::SenderState>> states(flights_.size());
    bool untaken = false;
    for (std::size_t i = 0; i < flights_.size(); ++i) {
        if (chaining_ && std::find(settled.begin(), settled.end(), flights_[i].id) == settled.end()) continue;
        states[i] = flights_[i].transfer->snapshot();
        if (states[i]->active) states[i].reset();
        else untaken = untaken || (states[i]->connectionFailed && !states[i]->unconfirmed);
    }
    // A stream not taken is the receiver's want of room only while another
    // transfer holds a connection to it (still going, or confirmed since the
    // last look): then it is this connection that found no room, not the
    // receiver that is gone. Which of several connections a receiver takes is
    // its choice, so start order does not matter.
    bool held = false;
    for (std::size_t i = 0; untaken && !held && i < flights_.size(); ++i) {
        const netlan::SenderState state = states[i] ? *states[i] : flights_[i].transfer->snapshot();
        held = state.active || confirmed(state);
    }
    std::vector<Ended> ended;
    std::vector<Flight> going;
    bool refusal = false;
    bool pause = false;
    for (std::size_t i = 0; i < flights_.size(); ++i) {
        Flight& flight = flights_[i];
        if (!states[i]) {
            going.push_back(std::move(flight));
            continue;
        }
        netlan::SenderState& state = *states[i];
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
    for (Ended& back : handedBack) ended.push_back(std::move(back));
    return ended;
}

std::vector<Ended> InFlight::cancel() {
    std::vector<Ended> handedBack;
    if (chaining_) takeIn(handedBack, true);
    std::vector<Ended> ended;
    for (Flight& flight : flights_) {
        flight.transfer->cancel();
        // The receiver may have confirmed the file just before the cancel.
        netlan::SenderState state = flight.transfer->snapshot();
        const Ended::Kind kind = confirmed(state) ? Ended::Kind::confirmed : Ended::Kind::failed;
        ended.push_back(Ended{std::move(flight.path), flight.tag, kind, std::move(state), std::move(flight.transfer)});
    }
    flights_.clear();
    for (Ended& back : handedBack) ended.push_back(std::move(back));
    return ended;
}

void InFlight::cancelTransfers() {
    stopFollowers();
    for (Flight& flight : flights_) flight.transfer->cancel();
}

void InFlight::close() {
    std::vector<Ended> handedBack;
    if (chaining_) takeIn(handedBack, true);
    for (Flight& flight : flights_) flight.transfer->close();
    flights_.clear();
}

bool InFlight::holds(const std::string& path) const {
    return std::any_of(flights_.begin(), flights_.end(), [&path](const Flight& flight) {
        return flight.path == path || (flight.hasFollower && flight.followerPath == path);
    });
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
