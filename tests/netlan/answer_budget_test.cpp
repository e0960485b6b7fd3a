// The budget of discovery answers, over request rates from one source and
// from many, with a clock of the test's own.
#include "netlan/answer_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrix::netlan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

IPv4 sourceNumber(std::uint32_t n) {
    return {10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

struct Traffic {
    const char* what;
    int sources;                    // requests go round these addresses
    milliseconds every;             // one request this often
    int requestsAtOnce;             // requests that arrive together each time
    bool onLink;
    seconds lasting;
    int leastAnswers, mostAnswers;  // answers counted over the whole time
};

int answersTo(const Traffic& traffic) {
    AnswerBudget budget;
    SteadyClock::time_point now{seconds(1000)};
    const SteadyClock::time_point end = now + traffic.lasting;
    int answered = 0;
    std::uint32_t next = 0;
    for (; now < end; now += traffic.every) {
        for (int i = 0; i < traffic.requestsAtOnce; ++i) {
            const IPv4 source = sourceNumber(next++ % static_cast<std::uint32_t>(traffic.sources));
            if (budget.allow(source, traffic.onLink, now)) ++answered;
        }
    }
    return answered;
}

TEST(AnswerBudgetTest, CountsAnswersPerSourceAndInAll) {
    const Traffic cases[] = {
        // A real scanner: every 3 s, on up to three broadcast targets at once.
        {"scanner", 1, milliseconds(3000), 1, true, seconds(60), 20, 20},
        {"scanner on three targets", 1, milliseconds(3000), 3, true, seconds(60), 60, 60},
        {"impatient client, twice a second", 1, milliseconds(500), 1, true, seconds(10), 20, 20},
        // One source flooding: its burst, then two a second.
        {"one source, 1000 a second", 1, milliseconds(1), 1, true, seconds(10), 23, 25},
        {"one forged source elsewhere", 1, milliseconds(1), 1, false, seconds(10), 23, 25},
        // Many sources: the shared budget of their kind; on the link, each
        // source also gets a first answer every 2 s (254 x 5 at most).
        {"254 sources on the link, 10 a second each", 254, milliseconds(1), 3, true, seconds(10), 1400, 441 + 1270},
        {"forged sources from anywhere", 100000, milliseconds(1), 30, false, seconds(10), 100, 111},
        {"a dozen scanners", 12, milliseconds(250), 1, true, seconds(60), 240, 240},
    };
    for (const Traffic& c : cases) {
        const int answered = answersTo(c);
        EXPECT_GE(answered, c.leastAnswers) << c.what;
        EXPECT_LE(answered, c.mostAnswers) << c.what;
    }
}

// Floods from one source, or from forged sources off the link, leave the
// budget of real scanners on the link untouched.
TEST(AnswerBudgetTest, AScannerIsAnsweredThroughAFlood) {
    struct Flood {
        const char* what;
        int sources;
        bool onLink;
    };
    for (const Flood flood : {Flood{"one source on the link", 1, true}, Flood{"forged sources elsewhere", 50000, false}}) {
        AnswerBudget budget;
        SteadyClock::time_point now{seconds(1000)};
        const IPv4 scanner{198, 51, 100, 20};
        int scannerAnswers = 0;
        std::uint32_t next = 1;
        for (int tick = 0; tick < 30'000; ++tick, now += milliseconds(1)) {
            for (int i = 0; i < 3; ++i) (void)budget.allow(sourceNumber(next++ % flood.sources), flood.onLink, now);
            if (tick % 3000 == 0 && budget.allow(scanner, true, now)) ++scannerAnswers;
        }
        EXPECT_EQ(scannerAnswers, 10) << flood.what;
    }
}

// Many addresses of the scanner's own subnet, each asking as fast as it
// likes: the budget of answers is shared out so that every source, the
// flooding ones included, is answered at least once per firstAfter, and a
// source that asks once a scan is answered every time; no source gets more
// than its own limit, and all get no more than the two budgets of the link.
TEST(AnswerBudgetTest, ASourceThatAsksRarelyIsAnsweredThroughAFloodFromItsSubnet) {
    struct Flood {
        const char* what;
        int sources;
        int perMillisecond;   // requests of the flood
        int scannerRequests;  // requests of one scan, at once
    };
    const Flood floods[] = {
        {"150 addresses, 5000 a second", 150, 5, 1},
        {"150 addresses, 5000 a second; the scan asks on three targets", 150, 5, 3},
        {"every address of a /24, 10000 a second", 254, 10, 1},
        {"a dozen addresses, 5000 a second", 12, 5, 1},
    };
    const AnswerLimits limits;
    constexpr int kSeconds = 60;
    for (const Flood& flood : floods) {
        AnswerBudget budget;
        SteadyClock::time_point now{seconds(1000)};
        const IPv4 scanner{198, 51, 100, 20};
        int scansAnswered = 0;
        std::vector<int> answers(static_cast<std::size_t>(flood.sources), 0);
        std::uint32_t next = 0;
        for (int tick = 0; tick < kSeconds * 1000; ++tick, now += milliseconds(1)) {
            for (int i = 0; i < flood.perMillisecond; ++i) {
                const std::uint32_t source = next++ % static_cast<std::uint32_t>(flood.sources);
                if (budget.allow(sourceNumber(source), true, now)) ++answers[source];
            }
            if (tick % 3000 == 1500) {
                bool answered = false;
                for (int i = 0; i < flood.scannerRequests; ++i) answered |= budget.allow(scanner, true, now);
                if (answered) ++scansAnswered;
            }
        }
        EXPECT_EQ(scansAnswered, kSeconds / 3) << flood.what;
        int total = 0;
        for (int count : answers) {
            EXPECT_LE(count, 4 + 2 * kSeconds) << flood.what << ": one source beyond its own limit";
            EXPECT_GE(count, kSeconds / 2) << flood.what << ": a flooding source left out";
            total += count;
        }
        const int linkBudget = limits.onLink.burst + limits.firstOnLink.burst +
                               kSeconds * static_cast<int>(seconds(1) / limits.onLink.every + seconds(1) / limits.firstOnLink.every);
        EXPECT_LE(total, linkBudget) << flood.what;
    }
}

// The table of sources keeps those answered in the last firstAfter: a flood
// of new addresses on the link, each asking once, gets its first answers
// from the budget of first answers and the ones beyond it are refused.
TEST(AnswerBudgetTest, NewSourcesShareTheBudgetOfFirstAnswers) {
    AnswerBudget budget;
    SteadyClock::time_point now{seconds(1000)};
    int answered = 0;
    std::uint32_t next = 0;
    for (int tick = 0; tick < 10'000; ++tick, now += milliseconds(1)) {
        for (int i = 0; i < 20; ++i) answered += budget.allow(sourceNumber(next++), true, now) ? 1 : 0;
    }
    // 10 s of both budgets of the link, and their bursts.
    EXPECT_GE(answered, 2500 + 400);
    EXPECT_LE(answered, 2500 + 100 + 400 + 40);
}

}  // namespace
}  // namespace ambrix::netlan
