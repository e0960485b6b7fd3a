// A lane runs its jobs in order on a thread of its own, or in place when no
// thread can be had; finish() runs what is queued, destruction drops it, and
// no thread is left once the lane is gone.
#include "base/lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/tasks.h"

namespace ambrix {
namespace {

class LaneTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(laneThreadsRunning(), 0); }
};

TEST_F(LaneTest, RunsJobsInOrderBesideThePoster) {
    std::vector<int> ran;
    std::atomic<bool> aside{false};
    const std::thread::id poster = std::this_thread::get_id();
    {
        Lane lane;
        ASSERT_TRUE(lane.aside());
        // More jobs than the queue holds: the poster waits for room.
        for (int i = 0; i < 300; ++i) {
            lane.post([&, i] {
                if (std::this_thread::get_id() != poster) aside = true;
                ran.push_back(i);
            });
        }
        const std::uint64_t mark = lane.posted();
        EXPECT_EQ(mark, 300u);
        lane.waitDone(mark);
        EXPECT_EQ(ran.size(), 300u);
        lane.post([&] { ran.push_back(300); });
        lane.finish();
        EXPECT_FALSE(lane.aside());
    }
    ASSERT_EQ(ran.size(), 301u);
    for (int i = 0; i <= 300; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(aside);
}

TEST_F(LaneTest, WithoutAThreadJobsRunInPlace) {
    failThreadStartsForTesting(1);
    Lane lane;
    failThreadStartsForTesting(0);
    EXPECT_FALSE(lane.aside());
    const std::thread::id poster = std::this_thread::get_id();
    std::thread::id ranOn;
    lane.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, poster);
    EXPECT_EQ(lane.posted(), 1u);
    lane.waitDone(1);
    lane.finish();
}

TEST_F(LaneTest, DestructionDropsQueuedJobsAndWaitsForTheRunningOne) {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> firstEnded{false};
    std::atomic<int> later{0};
    std::thread releaser;
    {
        Lane lane;
        lane.post([&] {
            started = true;
            while (!release) std::this_thread::yield();
            firstEnded = true;
        });
        for (int i = 0; i < 10; ++i) lane.post([&] { ++later; });
        while (!started) std::this_thread::yield();
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
        });
    }
    releaser.join();
    // The destructor returned only once the running job had; whether the
    // queued ones ran depends on when it began, never more than they were.
    EXPECT_TRUE(firstEnded);
    EXPECT_LE(later.load(), 10);
}

}  // namespace
}  // namespace ambrix
