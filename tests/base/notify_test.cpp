// The change counter and the coalescing wake: waits end on a change, on the
// context's end or on the timeout; a burst of raises posts once.
#include "base/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ambrix {
namespace {

using namespace std::chrono_literals;

TEST(ChangeCounter, WaitEndsOnTheNextBumpFromAnotherThread) {
    ChangeCounter counter;
    std::uint64_t seen = counter.value();
    std::thread bumper([counter]() mutable { counter.bump(); });
    // A long timeout: only the bump can end this wait in time for the test.
    EXPECT_EQ(counter.waitPast(seen, Context(), 1h), seen + 1);
    bumper.join();
}

TEST(ChangeCounter, BumpBeforeTheWaitIsNotMissed) {
    ChangeCounter counter;
    std::uint64_t seen = counter.value();
    counter.bump();
    EXPECT_EQ(counter.waitPast(seen, Context(), 1h), seen + 1);
}

TEST(ChangeCounter, WaitEndsWhenTheContextEnds) {
    ChangeCounter counter;
    CancelScope scope{Context()};
    std::thread canceller([&scope] { scope.cancel(); });
    EXPECT_EQ(counter.waitPast(counter.value(), scope.context(), 1h), 0u);
    canceller.join();
    // An ended context does not wait at all.
    EXPECT_EQ(counter.waitPast(0, scope.context(), 1h), 0u);
}

TEST(ChangeCounter, WaitEndsAfterTheTimeoutWithNoChange) {
    ChangeCounter counter;
    EXPECT_EQ(counter.waitPast(0, Context(), 1ms), 0u);
}

TEST(CoalescedWake, BurstPostsOnceAndTakeRearms) {
    int posts = 0;
    CoalescedWake wake([&posts] {
        ++posts;
        return true;
    });
    for (int i = 0; i < 10; ++i) wake.raise();
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(wake.take());
    EXPECT_FALSE(wake.take());
    wake.raise();
    EXPECT_EQ(posts, 2);
}

TEST(CoalescedWake, FailedPostIsTriedAgainByTheNextRaise) {
    bool accept = false;
    int posts = 0;
    CoalescedWake wake([&] {
        ++posts;
        return accept;
    });
    wake.raise();
    EXPECT_FALSE(wake.take());
    accept = true;
    wake.raise();
    wake.raise();
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(wake.take());
}

TEST(CoalescedWake, RaisesFromManyThreadsPostAtMostOncePerTake) {
    std::atomic<int> posts = 0;
    CoalescedWake wake([&posts] {
        ++posts;
        return true;
    });
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t) {
        raisers.emplace_back([&wake] {
            for (int i = 0; i < 1000; ++i) wake.raise();
        });
    }
    for (std::thread& raiser : raisers) raiser.join();
    EXPECT_EQ(posts.load(), 1);
}

}  // namespace
}  // namespace ambrix
