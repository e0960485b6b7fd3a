#include "netlan/answer_budget.h"

#include <algorithm>
#include <vector>

namespace ambrix::netlan {
namespace {

// Sources are looked at again for clean-up only once the table holds this many.
constexpr std::size_t kSweepAt = 256;

std::uint32_t keyOf(const IPv4& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) | (std::uint32_t{address[2]} << 8) |
           address[3];
}

}  // namespace

bool AnswerBudget::hasRoom(Schedule next, const AnswerLimits::Rate& rate, SteadyClock::time_point now) {
    // `next` runs ahead of now by one `every` per answer not yet earned back;
    // up to burst - 1 of them may be outstanding.
    return next - now <= rate.every * (rate.burst - 1);
}

AnswerBudget::Schedule AnswerBudget::counted(Schedule next, const AnswerLimits::Rate& rate,
                                             SteadyClock::time_point now) {
    return std::max(next, now) + rate.every;
}

bool AnswerBudget::allow(const IPv4& source, bool onLink, SteadyClock::time_point now) {
    const std::uint32_t key = keyOf(source);
    const auto known = sources_.find(key);
    const Schedule sourceNext = known == sources_.end() ? Schedule{} : known->second;
    if (!hasRoom(sourceNext, limits_.perSource, now)) return false;
    Schedule& shared = onLink ? onLink_ : elsewhere_;
    const AnswerLimits::Rate& sharedRate = onLink ? limits_.onLink : limits_.elsewhere;
    if (!hasRoom(shared, sharedRate, now)) return false;
    shared = counted(shared, sharedRate, now);
    if (known != sources_.end()) {
        known->second = counted(sourceNext, limits_.perSource, now);
    } else {
        if (sources_.size() >= kSweepAt) forgetIdleSources(now);
        sources_.emplace(key, counted(sourceNext, limits_.perSource, now));
    }
    return true;
}

void AnswerBudget::forgetIdleSources(SteadyClock::time_point now) {
    // A source whose schedule has passed has its whole burst again: the same
    // as one never seen. The shared budgets bound how many answers, and so
    // how many sources, the last few seconds can hold.
    std::erase_if(sources_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace ambrix::netlan
