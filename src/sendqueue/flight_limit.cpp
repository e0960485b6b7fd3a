#include "sendqueue/flight_limit.h"

#include <algorithm>
#include <cmath>

namespace ambrix::sendqueue {
namespace {

// Fewest confirmations a round measures: fewer would tell more of chance.
constexpr int kMinRound = 8;
// A rate counts as grown only when it is this much higher than the best.
constexpr double kGrowth = 1.10;
// Grown this much by a doubling, the link is far from full: the next step
// takes four times as many.
constexpr double kSteepGrowth = 1.7;
// Below this share of the best rate the replies have slowed down.
constexpr double kSlowdown = 0.7;
// A mean time per file this many times the shortest one: the link queues.
constexpr int kQueueing = 2;
// Rounds held at one number before another probe for more.
constexpr int kProbeAfter = 8;
// Room kept above the files that carry the rate without queueing.
constexpr double kRoom = 1.25;
// Rounds in a row that must tell of a slowdown, or of a flat rate while
// probing, before the number changes for it: one round alone may have met a
// moment of the machine's own load.
constexpr int kStrikes = 2;
// How much of each held round's rate the usual rate takes on.
constexpr double kFollow = 0.25;

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

FlightLimit::FlightLimit(int fixed) : fixed_(std::clamp(fixed, 0, kMaxInFlight)), limit_(0) { restart(); }

void FlightLimit::restart() {
    limit_ = adapting() ? kStartInFlight : fixed_;
    ceiling_ = kMaxInFlight;
    confirmedSinceRefusal_ = 0;
    measuring_ = false;
    roundFiles_ = 0;
    pressed_ = false;
    probing_ = true;
    bestRate_ = 0;
    bestLimit_ = 0;
    bestTook_ = {};
    shortest_ = SteadyClock::duration::max();
    heldRounds_ = 0;
    usualRate_ = 0;
    strikes_ = 0;
}

int FlightLimit::limit() const { return std::max(1, std::min({limit_, ceiling_, share_})); }

void FlightLimit::setShare(int share) { share_ = std::clamp(share, 1, kMaxInFlight); }

void FlightLimit::confirmed(SteadyClock::time_point now, SteadyClock::duration took) {
    if (ceiling_ < kMaxInFlight && ++confirmedSinceRefusal_ >= kRegrowAfter) {
        ++ceiling_;
        confirmedSinceRefusal_ = 0;
    }
    if (!adapting()) return;
    ++roundFiles_;
    if (!measuring_) {
        // The files started before the last change settle first.
        if (roundFiles_ >= limit()) newRound(now);
        return;
    }
    roundTook_ += took;
    if (roundFiles_ >= std::max(limit(), kMinRound) && now > roundStart_) endRound(now);
}

void FlightLimit::refused(int stillGoing) {
    ceiling_ = std::max(1, std::min(limit(), stillGoing));
    confirmedSinceRefusal_ = 0;
    if (!adapting()) return;
    // What was measured above the ceiling no longer holds.
    limit_ = ceiling_;
    probing_ = true;
    bestRate_ = 0;
    bestLimit_ = 0;
    strikes_ = 0;
    measuring_ = false;
    roundFiles_ = 0;
}

void FlightLimit::newRound(SteadyClock::time_point now) {
    measuring_ = true;
    roundFiles_ = 0;
    roundStart_ = now;
    roundTook_ = {};
    pressed_ = false;
}

void FlightLimit::setLimit(int limit) {
    limit_ = std::clamp(limit, 1, kMaxInFlight);
    strikes_ = 0;
    measuring_ = false;
    roundFiles_ = 0;
    pressed_ = false;
}

int FlightLimit::neededFor(double rate) const {
    if (shortest_ == SteadyClock::duration::max()) return limit();
    return static_cast<int>(std::ceil(rate * seconds(shortest_) * kRoom)) + 1;
}

void FlightLimit::endRound(SteadyClock::time_point now) {
    const double rate = roundFiles_ / seconds(now - roundStart_);
    const SteadyClock::duration took = roundTook_ / roundFiles_;
    const int current = limit();
    const int most = std::min(ceiling_, share_);
    // With fewer files to send than the limit allows, the rate tells nothing
    // of the limit.
    if (!pressed_) {
        newRound(now);
        return;
    }
    shortest_ = std::min(shortest_, took);
    if (probing_) {
        probe(now, rate, took, current, most);
        return;
    }
    if (rate < usualRate_ * kSlowdown || took > bestTook_ * kQueueing ||
        (took > shortest_ * kQueueing && neededFor(rate) < current)) {
        // The replies slowed down, or the link queues: keep what carries the
        // rate of now, and measure afresh from there. One round alone may
        // have met a moment of the machine's own load; it takes two.
        if (!struck(rate)) {
            newRound(now);
            return;
        }
        probing_ = true;
        bestRate_ = 0;
        bestLimit_ = 0;
        setLimit(std::min(current - 1, neededFor(strikeRate_)));
        return;
    }
    strikes_ = 0;
    // What the link carries usually at this number, followed slowly, so
    // that neither one quick round nor one slow one sets the measure.
    usualRate_ += (rate - usualRate_) * kFollow;
    if (++heldRounds_ >= kProbeAfter && current < most) {
        // The link may carry more than it did: probe again.
        probing_ = true;
        bestRate_ = rate;
        bestLimit_ = current;
        bestTook_ = took;
        setLimit(std::min(most, current + std::max(1, current / 4)));
        return;
    }
    newRound(now);
}

void FlightLimit::probe(SteadyClock::time_point now, double rate, SteadyClock::duration took, int current,
                        int most) {
    if (bestLimit_ == 0 || rate > bestRate_ * kGrowth) {
        const bool steep = bestLimit_ != 0 && rate > bestRate_ * kSteepGrowth;
        strikes_ = 0;
        bestRate_ = rate;
        bestLimit_ = current;
        bestTook_ = took;
        if (current < most) {
            setLimit(std::min(current * (steep ? 4 : 2), most));
            return;
        }
    } else {
        // More in flight carried no more. One round may have met a moment of
        // load: a second one at this number decides.
        if (!struck(rate)) {
            newRound(now);
            return;
        }
        // Back to the number that did, or fewer where that one queued already.
        bestRate_ = std::max(bestRate_, strikeRate_);
        probing_ = false;
        heldRounds_ = 0;
        usualRate_ = bestRate_;
        setLimit(std::min(bestLimit_, std::max(neededFor(bestRate_), bestLimit_ / 2)));
        return;
    }
    probing_ = false;
    heldRounds_ = 0;
    usualRate_ = bestRate_;
    newRound(now);
}

bool FlightLimit::struck(double rate) {
    strikeRate_ = strikes_ == 0 ? rate : std::max(strikeRate_, rate);
    if (++strikes_ < kStrikes) return false;
    strikes_ = 0;
    return true;
}

SlotShares::Claim::Claim(std::shared_ptr<Uses> uses, std::string receiver)
    : uses_(std::move(uses)), receiver_(std::move(receiver)) {
    ++(*uses_)[receiver_].runs;
}

SlotShares::Claim::~Claim() {
    auto it = uses_->find(receiver_);
    if (it == uses_->end()) return;
    it->second.inFlight -= inFlight_;
    if (--it->second.runs <= 0) uses_->erase(it);
}

void SlotShares::Claim::setInFlight(int count) {
    (*uses_)[receiver_].inFlight += count - inFlight_;
    inFlight_ = count;
}

int SlotShares::Claim::share() const {
    auto it = uses_->find(receiver_);
    if (it == uses_->end()) return kMaxInFlight;
    const int even = kMaxInFlight / std::max(1, it->second.runs);
    const int leftByOthers = kMaxInFlight - (it->second.inFlight - inFlight_);
    return std::max(1, std::min(even, leftByOthers));
}

std::unique_ptr<SlotShares::Claim> SlotShares::claim(const std::string& receiver) {
    return std::make_unique<Claim>(uses_, receiver);
}

int SlotShares::runs(const std::string& receiver) const {
    auto it = uses_->find(receiver);
    return it == uses_->end() ? 0 : it->second.runs;
}

}  // namespace ambrix::sendqueue
