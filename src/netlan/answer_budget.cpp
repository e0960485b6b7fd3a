#include "netlan/answer_budget.h"

#include <algorithm>

namespace ambrix::netlan {
namespace {

// Sources are looked at again for clean-up only once the table holds this
// many, or twice as many as the last clean-up kept.
constexpr std::size_t kSweepAt = 256;

std::uint32_t keyOf(const IPv4& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) | (std::uint32_t{address[2]} << 8) |
           address[3];
}

}  // namespace

AnswerBudget::AnswerBudget(AnswerLimits limits) : limits_(limits), sweepAt_(kSweepAt) {}

bool AnswerBudget::Bucket::hasRoom(SteadyClock::time_point now) const {
    // `next` runs ahead of now by one `every` per answer not yet earned back;
    // up to burst - 1 of them may be outstanding.
    return next - now <= rate.every * (rate.burst - 1);
}

void AnswerBudget::Bucket::count(SteadyClock::time_point now) { next = std::max(next, now) + rate.every; }

AnswerBudget::Bucket* AnswerBudget::sharedBudget(const Source* known, bool onLink, SteadyClock::time_point now) {
    if (!onLink) return elsewhere_.hasRoom(now) ? &elsewhere_ : nullptr;
    const bool first = known == nullptr || now - known->lastAnswer >= limits_.firstAfter;
    if (first && firstOnLink_.hasRoom(now)) return &firstOnLink_;
    return onLink_.hasRoom(now) ? &onLink_ : nullptr;
}

bool AnswerBudget::allow(const IPv4& source, bool onLink, SteadyClock::time_point now) {
    const std::uint32_t key = keyOf(source);
    const auto known = sources_.find(key);
    Source* entry = known == sources_.end() ? nullptr : &known->second;
    if (entry != nullptr && !entry->own.hasRoom(now)) return false;
    Bucket* shared = sharedBudget(entry, onLink, now);
    if (shared == nullptr) return false;
    shared->count(now);
    if (entry == nullptr) {
        if (sources_.size() >= sweepAt_) forgetIdleSources(now);
        entry = &sources_.emplace(key, Source{.own = Bucket{limits_.perSource}}).first->second;
    }
    entry->own.count(now);
    entry->lastAnswer = now;
    return true;
}

void AnswerBudget::forgetIdleSources(SteadyClock::time_point now) {
    // A source whose own limit is whole again and whose last answer lies
    // firstAfter back is the same as one never seen. The shared budgets bound
    // how many answers, and so how many sources, the last few seconds hold;
    // the next clean-up waits until the table has doubled, so that a table
    // of sources still remembered is not swept again for every new one.
    std::erase_if(sources_, [this, now](const auto& entry) {
        return entry.second.own.next <= now && now - entry.second.lastAnswer >= limits_.firstAfter;
    });
    sweepAt_ = std::max(kSweepAt, 2 * sources_.size());
}

}  // namespace ambrix::netlan
