// Background tasks on reused threads: a task never waits behind another, and a
// thread whose task ended takes the next one instead of a new thread starting.
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"

namespace ambrix {
namespace {

using namespace std::chrono_literals;

// Waits (boundedly) until at least `count` threads wait for a task.
bool idleThreadsReach(int count) {
    SteadyClock::time_point deadline = SteadyClock::now() + 10s;
    while (idleTaskThreads() < count) {
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Tasks, BlockedTaskDoesNotHoldBackTheNext) {
    // The tasks hold copies (one shared state each): a task may still be
    // inside fire() when the test has returned.
    Signal secondRan, firstDone;
    startTask([secondRan, firstDone]() mutable {
        // Only the second task can end this wait in time.
        EXPECT_TRUE(secondRan.waitFor(10s));
        firstDone.fire();
    });
    startTask([secondRan]() mutable { secondRan.fire(); });
    EXPECT_TRUE(firstDone.waitFor(20s));
}

TEST(Tasks, ThreadsOfEndedTasksAreReused) {
    Signal first;
    startTask([first]() mutable { first.fire(); });
    ASSERT_TRUE(first.waitFor(10s));
    const int started = taskThreadsStarted();
    // One after another, each while a thread waits for work: none is new.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(idleThreadsReach(1));
        Signal done;
        startTask([done]() mutable { done.fire(); });
        ASSERT_TRUE(done.waitFor(10s));
    }
    EXPECT_EQ(taskThreadsStarted(), started);
}

TEST(Tasks, WhatATaskHoldsIsReleasedWhenItEnds) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    Signal done;
    startTask([held = std::move(held), done]() mutable { done.fire(); });
    ASSERT_TRUE(done.waitFor(10s));
    SteadyClock::time_point deadline = SteadyClock::now() + 10s;
    while (!watch.expired() && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired()) << "an idle thread keeps its last task's captures alive";
}

TEST(Tasks, NoThreadIsAnErrorAndTheTaskDoesNotRun) {
    failThreadStartsForTesting(2);
    bool ran = false;
    Error task = startTask([&ran] { ran = true; });
    Error thread = startDetachedThread([&ran] { ran = true; });
    failThreadStartsForTesting(0);
    ASSERT_TRUE(task);
    EXPECT_NE(task.text().find("cannot start a thread"), std::string::npos) << task.text();
    EXPECT_TRUE(thread);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    // The next start works again.
    Signal done;
    EXPECT_FALSE(startTask([done]() mutable { done.fire(); }));
    EXPECT_TRUE(done.waitFor(10s));
}

}  // namespace
}  // namespace ambrix
