// The budget of discovery answers, over request rates from one source and
// from many, with a clock of the test's own.
#include "netlan/answer_budget.h"

#include <gtest/gtest.h>

#include <string>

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
        // Many sources: the shared budget of their kind.
        {"254 sources on the link, 10 a second each", 254, milliseconds(1), 3, true, seconds(10), 430, 441},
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

}  // namespace
}  // namespace ambrix::netlan
