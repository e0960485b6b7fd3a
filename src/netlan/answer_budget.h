// How many discovery answers the receiver sends. A request is 6 bytes and its
// answer about 50, sent to whatever source address the request carries:
// without a budget, anyone on the network could make this PC send eight times
// their own traffic to a victim whose address they forge. A real scanner asks
// every 3 seconds and never meets the limits.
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
    // Every other source: forged addresses from anywhere spend this budget,
    // not the one real scanners use.
    Rate elsewhere{10, std::chrono::milliseconds(100)};  // 10 a second
};

// Counts answers and refuses those beyond the budget; a refused request
// counts against nothing. Remembers only sources answered in the last few
// seconds, so that a flood of forged addresses costs no memory. One thread.
class AnswerBudget {
public:
    explicit AnswerBudget(AnswerLimits limits = {}) : limits_(limits) {}

    // Whether a request from `source` may be answered at `now`; an answer
    // allowed is counted.
    bool allow(const IPv4& source, bool onLink, SteadyClock::time_point now);

private:
    // The moment a limit has room again for one more answer after the next.
    using Schedule = SteadyClock::time_point;
    static bool hasRoom(Schedule next, const AnswerLimits::Rate& rate, SteadyClock::time_point now);
    static Schedule counted(Schedule next, const AnswerLimits::Rate& rate, SteadyClock::time_point now);
    void forgetIdleSources(SteadyClock::time_point now);

    AnswerLimits limits_;
    std::unordered_map<std::uint32_t, Schedule> sources_;
    Schedule onLink_{};
    Schedule elsewhere_{};
};

}  // namespace ambrix::netlan
