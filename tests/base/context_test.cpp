/*
 * Checks how contexts end, by cancel, by deadline or through a parent, and what that does to
 * waiting threads and registered hooks. A CancelScope ends the context it hands out, and err()
 * then tells which cause it was. The results read in opposite senses: wait() returns true when the
 * full time passed undisturbed, while waitDone() and Signal::waitFor() return true when the
 * awaited event came. Long limits such as 1h or 30s are bounds that a passing run does not use up.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ambrix {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
    Context background;
    EXPECT_FALSE(background.done());
    EXPECT_FALSE(background.err());
    EXPECT_TRUE(wait(background, 1ms));
}

TEST(ContextTest, WaitOnEndedContextReturnsAtOnce) {
    CancelScope scope{Context()};
    scope.cancel();
    auto start = SteadyClock::now();
    EXPECT_FALSE(wait(scope.context(), 1h));
    EXPECT_LT(SteadyClock::now() - start, 10s);
    EXPECT_EQ(scope.context().err(), errCanceled());
}

TEST(ContextTest, CancelWakesWaiterAndRunsHooksOnce) {
    CancelScope scope{Context()};
    std::atomic<int> calls = 0;
    CancelHook hook = scope.context().onDone([&] { ++calls; });
    // The thread may reach wait() before or after the cancel below. Both orders must give false,
    // so the test needs no synchronisation here.
    std::thread waiter([&] { EXPECT_FALSE(wait(scope.context(), 1h)); });
    scope.cancel();
    scope.cancel();
    waiter.join();
    EXPECT_EQ(calls, 1);
}

TEST(ContextTest, HookOnEndedContextRunsImmediately) {
    CancelScope scope{Context()};
    scope.cancel();
    bool called = false;
    CancelHook hook = scope.context().onDone([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(ContextTest, RemovedHookIsNotCalled) {
    CancelScope scope{Context()};
    bool called = false;
    {
        CancelHook hook = scope.context().onDone([&] { called = true; });
    }
    scope.cancel();
    EXPECT_FALSE(called);
}

TEST(ContextTest, ParentEndsChildrenButNotTheOtherWay) {
    CancelScope parent{Context()};
    CancelScope child{parent.context()};
    CancelScope grandchild{child.context()};
    CancelScope sibling{parent.context()};
    // Cancelled before the parent, because the parent's cancel ends the whole tree and would hide
    // a sibling that wrongly ended the others.
    sibling.cancel();
    EXPECT_FALSE(parent.context().done());
    EXPECT_FALSE(child.context().done());
    parent.cancel();
    EXPECT_EQ(child.context().err(), errCanceled());
    EXPECT_EQ(grandchild.context().err(), errCanceled());
}

TEST(ContextTest, DeadlineEndsContext) {
    CancelScope scope{Context(), SteadyClock::now() + 20ms};
    EXPECT_TRUE(scope.context().deadline().has_value());
    EXPECT_TRUE(scope.context().waitDone(30s));
    EXPECT_EQ(scope.context().err(), errDeadlineExceeded());
    // A deadline already in the past must show in err() at once, so nothing waits here.
    CancelScope past{Context(), SteadyClock::now() - 1s};
    EXPECT_EQ(past.context().err(), errDeadlineExceeded());
}

TEST(ContextTest, ChildInheritsEarlierParentDeadline) {
    auto soon = SteadyClock::now() + 50ms;
    CancelScope parent{Context(), soon};
    // The child asks for an hour, but the parent's 50 ms comes first, so deadline() must equal
    // soon exactly.
    CancelScope child{parent.context(), SteadyClock::now() + 1h};
    EXPECT_EQ(child.context().deadline(), soon);
    EXPECT_TRUE(child.context().waitDone(30s));
    EXPECT_EQ(child.context().err(), errDeadlineExceeded());
}

TEST(ContextTest, ScopeDestructionWhileHookRunsOnAnotherThreadWaits) {
    auto scope = std::make_unique<CancelScope>(Context());
    std::atomic<bool> inHook = false, release = false, finished = false;
    CancelHook hook = scope->context().onDone([&] {
        inHook = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread canceller([&] { scope->cancel(); });
    while (!inHook) std::this_thread::yield();
    // The hook is known to be running by now. Whether reset() starts before or after release is
    // set, finished must be true once it returns, or the hook could still be using its captured
    // variables.
    std::thread remover([&] {
        hook.reset();
        EXPECT_TRUE(finished) << "reset returned while the hook was still running";
    });
    release = true;
    remover.join();
    canceller.join();
}

TEST(SignalTest, FiresOnce) {
    Signal done;
    EXPECT_FALSE(done.waitFor(1ms));
    std::thread task([&] { done.fire(); });
    EXPECT_TRUE(done.waitFor(30s));
    task.join();
    done.fire();
    EXPECT_TRUE(done.fired());
}

}  // namespace
}  // namespace ambrix
