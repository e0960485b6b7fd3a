// The log of ended files that each watcher reads on from its last serial:
// bursts far larger than a refresh's worth reach a watcher whole, and one
// that fell behind the log learns exactly how many it missed.
#include "netlan/outcome_log.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrix::netlan {
namespace {

FileOutcome named(std::uint64_t n) {
    return {.serial = 0, .saved = n % 7 != 0, .name = "file-" + std::to_string(n) + ".bin", .path = {}, .peer = {},
            .error = {}, .inert = false};
}

// The outcomes read are exactly serials first..last in order, each with its own name.
void expectRun(const OutcomesSince& read, std::uint64_t first, std::uint64_t last) {
    ASSERT_EQ(read.files.size(), last - first + 1);
    for (std::uint64_t serial = first; serial <= last; ++serial) {
        const FileOutcome& file = read.files[serial - first];
        ASSERT_EQ(file.serial, serial);
        ASSERT_EQ(file.name, named(serial).name);
        ASSERT_EQ(file.saved, named(serial).saved);
    }
}

TEST(OutcomeLog, TenThousandFilesBetweenTwoReadsAllReachTheWatcher) {
    OutcomeLog log;
    EXPECT_EQ(log.latest(), 0u);
    EXPECT_TRUE(log.since(0).files.empty());
    for (std::uint64_t n = 1; n <= 3; ++n) log.add(named(n));
    OutcomesSince first = log.since(0);
    expectRun(first, 1, 3);
    EXPECT_EQ(first.missed, 0u);

    for (std::uint64_t n = 4; n <= 10'003; ++n) EXPECT_EQ(log.add(named(n)), n);
    OutcomesSince burst = log.since(3);
    EXPECT_EQ(burst.missed, 0u);
    expectRun(burst, 4, 10'003);
    EXPECT_TRUE(log.since(10'003).files.empty()) << "nothing new: nothing read";
}

// Two watchers at different places read the same log, each from its own serial.
TEST(OutcomeLog, EachWatcherReadsOnFromItsOwnSerial) {
    OutcomeLog log(100);
    for (std::uint64_t n = 1; n <= 50; ++n) log.add(named(n));
    std::uint64_t often = 0;
    std::uint64_t seldom = 0;
    for (std::uint64_t n = 51; n <= 90; ++n) {
        log.add(named(n));
        OutcomesSince read = log.since(often);
        expectRun(read, often + 1, n);
        often = n;
    }
    OutcomesSince read = log.since(seldom);
    EXPECT_EQ(read.missed, 0u);
    expectRun(read, 1, 90);
}

// Behind by more than the log keeps: the kept ones, and the exact count of
// the others, whatever the place in the ring.
TEST(OutcomeLog, AWatcherFarBehindLearnsTheExactCountItMissed) {
    constexpr std::size_t kCapacity = 1000;
    struct Case {
        std::uint64_t added;
        std::uint64_t seen;
        std::uint64_t missed;
    };
    for (const Case& c : {Case{1000, 0, 0}, Case{1001, 0, 1}, Case{10'000, 0, 9000}, Case{10'000, 8999, 1},
                          Case{10'000, 9000, 0}, Case{12'345, 5000, 6345}}) {
        SCOPED_TRACE(testing::Message() << c.added << " added, " << c.seen << " seen");
        OutcomeLog log(kCapacity);
        for (std::uint64_t n = 1; n <= c.added; ++n) log.add(named(n));
        OutcomesSince read = log.since(c.seen);
        EXPECT_EQ(read.missed, c.missed);
        expectRun(read, c.seen + 1 + c.missed, c.added);
        EXPECT_EQ(c.seen + read.missed + read.files.size(), log.latest()) << "every file counted once";
    }
}

}  // namespace
}  // namespace ambrix::netlan
