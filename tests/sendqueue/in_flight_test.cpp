#include "sendqueue/in_flight.h"

#include <gtest/gtest.h>

#include "fake_transfer.h"

namespace ambrix::sendqueue {
namespace {

using namespace testing;

class InFlightTest : public ::testing::Test {
protected:
    // Starts files while there is room; returns how many started.
    int fill(InFlight& flight, std::int64_t size = 10) {
        int started = 0;
        while (flight.room(size)) {
            const int n = next_++;
            flight.start(receiver("Phone"), numbered("/files/f", n), size, static_cast<std::uint64_t>(n));
            ++started;
        }
        return started;
    }

    FakeSenders senders_;
    int next_ = 0;
};

TEST_F(InFlightTest, LimitIsKeptBetweenOneAndTheMost) {
    for (auto [asked, kept] : {std::pair{0, 1}, {1, 1}, {3, 3}, {kMaxInFlight, kMaxInFlight}, {99, kMaxInFlight}}) {
        InFlight flight(senders_.factory(), asked);
        EXPECT_EQ(fill(flight), kept) << asked;
        flight.close();
    }
}

// After a refusal the limit is what the receiver took; it grows by one after
// every kRegrowAfter confirmed files, up to the most, and a new run starts at
// the most again.
TEST_F(InFlightTest, RefusalLowersTheLimitAndConfirmationsRaiseItAgain) {
    InFlight flight(senders_.factory());
    ASSERT_EQ(fill(flight), kMaxInFlight);
    for (std::size_t i = 2; i < senders_.count(); ++i) senders_.at(i).refuse();
    std::vector<Ended> ended = flight.collect();
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kMaxInFlight - 2));
    for (const Ended& e : ended) {
        EXPECT_EQ(e.kind, Ended::Kind::refused) << e.path;
        EXPECT_EQ(e.state.status.key, "send.error");
    }
    EXPECT_EQ(ended.front().tag, 2u) << "the tag given to start comes back";
    EXPECT_EQ(flight.limit(), 2);

    for (int round = 0; round < kRegrowAfter; ++round) {
        senders_.active().front()->succeed();
        ASSERT_EQ(flight.collect().front().kind, Ended::Kind::confirmed);
        fill(flight);
        EXPECT_EQ(flight.limit(), round + 1 < kRegrowAfter ? 2 : 3) << round;
    }
    EXPECT_EQ(flight.count(), 3);

    flight.close();
    flight.restart();
    EXPECT_EQ(fill(flight), kMaxInFlight);
    flight.close();
}

// A failed connection counts as a refusal only while another transfer holds
// a connection (going, or confirmed in the same look), whichever started
// first: a receiver takes its connections in an order of its own. With no
// other holding one, or beside failed ones only, it is a failure.
TEST_F(InFlightTest, WhatCountsAsARefusal) {
    using Kind = Ended::Kind;
    struct Case {
        const char* what;
        std::vector<char> ends;  // per transfer: 'a' active, 'c' confirmed, 'f' failed, 'r' connection failed
        std::vector<Kind> kinds;  // of those that ended, in start order
    };
    const Case cases[] = {
        {"first refused alone", {'r'}, {Kind::failed}},
        {"all refused", {'r', 'r', 'r'}, {Kind::failed, Kind::failed, Kind::failed}},
        {"first refused, second going", {'r', 'a'}, {Kind::refused}},
        {"beside a going one", {'a', 'r', 'r'}, {Kind::refused, Kind::refused}},
        {"beside a confirmed one", {'r', 'c'}, {Kind::refused, Kind::confirmed}},
        {"beside a failed one", {'f', 'r'}, {Kind::failed, Kind::failed}},
        {"another failure is no refusal", {'a', 'f'}, {Kind::failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSenders senders;
        InFlight flight(senders.factory());
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            flight.start(receiver("Phone"), numbered("/w/f", static_cast<int>(i)), 1);
        }
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            FakeState& transfer = senders.at(i);
            switch (c.ends[i]) {
                case 'c': transfer.succeed(); break;
                case 'f': transfer.fail("broken"); break;
                case 'r': transfer.refuse(); break;
                default: break;
            }
        }
        std::vector<Kind> kinds;
        for (const Ended& e : flight.collect()) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
        flight.close();
    }
}

TEST_F(InFlightTest, CancelEndsEveryTransferAndTellsWhichWereConfirmedFirst) {
    InFlight flight(senders_.factory());
    ASSERT_EQ(fill(flight), kMaxInFlight);
    senders_.at(3).succeed();
    std::vector<Ended> ended = flight.cancel();
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kMaxInFlight));
    for (std::size_t i = 0; i < ended.size(); ++i) {
        EXPECT_EQ(ended[i].path, senders_.at(i).path);
        EXPECT_EQ(ended[i].kind, i == 3 ? Ended::Kind::confirmed : Ended::Kind::failed) << i;
        EXPECT_EQ(ended[i].state.status.key, i == 3 ? "send.done" : "send.cancelled") << i;
    }
    EXPECT_TRUE(flight.empty());
    EXPECT_TRUE(senders_.active().empty());
}

}  // namespace
}  // namespace ambrix::sendqueue
