// How many discovery answers the receiver sends. A request is 6 bytes and its
// answer about 50, sent to whatever source address the request carries:
// without a budget, anyone on the network could make this PC send eight times
// their own traffic to a victim whose address they forge. A real scanner asks
// every 3 seconds and never meets the limits, also while many addresses of
// its own subnet flood the receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "base/context.h"
#include "netlan/routes.h"

namespace ambrix::netlan {

// The budget: per source address, and in all for each of two kinds of
// source. Each limit lets `burst` answers go at once and then one per
// `every` (a token bucket in its "virtual scheduling" form).
struct AnswerLimits {
    struct Rate {
        int burst;
        SteadyClock::duration every;
    };
    Rate perSource{4, std::chrono::milliseconds(500)};  // 2 a second
    // Sources inside the subnet of the adapter the request came in on: where
    // real scanners are, since they ask by broadcast.
    Rate onLink{40, std::chrono::milliseconds(25)};  // 40 a second
    // A source on the link not answered for `firstAfter` draws its answer
    // from a budget of its own, which the sources answered a moment ago
    // cannot spend: each of them gets at most one such answer per
    // `firstAfter`, so a flood from every address of a /24 takes about half
    // of it, and a real scanner, whose every scan is a first answer, is
    // answered however hard the others ask. At about 90 bytes on the wire
    // per answer, all answers together stay under 0.3 Mbit/s.
    SteadyClock::duration firstAfter = std::chrono::seconds(2);
    Rate firstOnLink{100, std::chrono::milliseconds(4)};  // 250 a second
    // Every other source: forged addresses from anywhere spend this budget,
    // not the ones real scanners use.
    Rate elsewhere{10, std::chrono::milliseconds(100)};  // 10 a second
};

// Counts answers and refuses those beyond the budget; a refused request
// counts against nothing. Remembers only sources answered in the last few
// seconds, so that a flood of forged addresses costs no memory. One thread.
class AnswerBudget {
public:
    explicit AnswerBudget(AnswerLimits limits = {});

    // Whether a request from `source` may be answered at `now`; an answer
    // allowed is counted.
    bool allow(const IPv4& source, bool onLink, SteadyClock::time_point now);

private:
    // The moment a limit has room again for one more answer after the next.
    using Schedule = SteadyClock::time_point;
    // One limit and its schedule.
    struct Bucket {
        AnswerLimits::Rate rate;
        Schedule next{};
        bool hasRoom(SteadyClock::time_point now) const;
        void count(SteadyClock::time_point now);
    };
    struct Source {
        Bucket own;
        SteadyClock::time_point lastAnswer{};  // when it was last answered
    };
    // The shared budget an answer to this source would come from, or none.
    Bucket* sharedBudget(const Source* known, bool onLink, SteadyClock::time_point now);
    void forgetIdleSources(SteadyClock::time_point now);

    AnswerLimits limits_;
    std::unordered_map<std::uint32_t, Source> sources_;
    std::size_t sweepAt_;  // the table's size at which idle sources are looked for
    Bucket onLink_{limits_.onLink};
    Bucket firstOnLink_{limits_.firstOnLink};
    Bucket elsewhere_{limits_.elsewhere};
};

}  // namespace ambrix::netlan
