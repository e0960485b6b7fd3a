// The wake that a transfer raises when it ends: the window refreshes at once,
// so a batch moves on file by file without waiting for the timer, while the
// start delay, the settling time and the events behave as with the timer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

class WakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.window.wake = std::make_shared<CoalescedWake>([this] {
            ++posted;
            return true;
        });
        h.build();
    }

    // Transfers that end the moment they start and raise the wake from
    // "their task", as the network senders do.
    void transfersEndAtOnce() {
        h.senders.setOnStart([this](sendqueue::testing::FakeState& transfer) {
            transfer.succeed();
            h.window.wake->raise();
        });
    }

    // The message loop: hands each posted wake to the window; returns how many.
    int deliverWakes() {
        int delivered = 0;
        while (posted > 0) {
            --posted;
            ++delivered;
            h.window.onWake();
        }
        return delivered;
    }

    Harness h;
    int posted = 0;
};

TEST_F(WakeTest, EachFileAdvancesOnOneWakeWithoutTheClockMoving) {
    transfersEndAtOnce();
    constexpr int kFiles = 50;
    h.pending(kFiles);
    h.sending(receiver("A"));  // the timer's refresh after the start delay starts the first file
    ASSERT_EQ(h.senders.count(), 1u);

    EXPECT_EQ(deliverWakes(), kFiles);
    EXPECT_EQ(h.senders.count(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(h.window.send.queue->Len(), 0);
    // Settling still takes its time: the batch finishes only on a refresh
    // kSettleTime after its last file.
    EXPECT_TRUE(h.window.send.queue->Active());
    h.clock += sendqueue::kSettleTime - 1ms;
    h.window.sync();
    EXPECT_TRUE(h.window.send.queue->Active());
    h.clock += 1ms;
    h.window.sync();
    EXPECT_FALSE(h.window.send.queue->Active());
}

// A burst of wakes moves the queue at once but edits the list at most once
// per interval; the next due refresh shows everything in one bulk edit.
TEST_F(WakeTest, ListFollowsABurstOfWakesAtMostOncePerInterval) {
    transfersEndAtOnce();
    h.pending(20);
    h.sending(receiver("A"));  // the timer's refresh edited the list just now
    FakeControl& list = h.control(h.window.send.queueList);
    ASSERT_EQ(list.lines.size(), 20u);

    h.ui.resetCalls();
    h.clock += kWakeListInterval - 1ms;
    EXPECT_EQ(deliverWakes(), 20);
    EXPECT_EQ(h.window.send.queue->Len(), 0);
    EXPECT_EQ(h.ui.calls("listDelete") + h.ui.calls("listReset"), 0);
    EXPECT_EQ(list.lines.size(), 20u);

    h.clock += 1ms;
    h.window.wake->raise();
    deliverWakes();
    EXPECT_TRUE(list.lines.empty());
    EXPECT_EQ(h.ui.calls("setRedraw"), 2);
    EXPECT_EQ(h.window.send.queueShown.size(), 0u);

    // The timer's refresh never waits: a row added now is listed at once.
    h.pending(1);
    h.window.onTimer(kRefreshTimerID);
    EXPECT_EQ(list.lines.size(), 1u);
}

TEST_F(WakeTest, WakeBeforeTheStartDelayStartsNothing) {
    h.pending(2);
    ASSERT_TRUE(h.window.send.queue->Start(h.clock, receiver("A")));
    h.window.wake->raise();
    deliverWakes();
    EXPECT_EQ(h.senders.count(), 0u);
    h.clock += sendqueue::kStartDelay - 1ms;
    h.window.onWake();
    EXPECT_EQ(h.senders.count(), 0u);
    h.clock += 1ms;
    h.window.onWake();
    EXPECT_EQ(h.senders.count(), 1u);
}

TEST_F(WakeTest, WakeWithNothingActiveWritesNothing) {
    h.pending(2);
    h.window.sync();
    h.ui.resetCalls();
    h.window.wake->raise();
    EXPECT_EQ(deliverWakes(), 1);
    for (const auto& [operation, count] : h.ui.allCalls()) {
        EXPECT_TRUE(operation == "enable" || operation == "listSelected") << operation << " " << count;
    }
    EXPECT_TRUE(h.ui.messages.empty());
}

TEST_F(WakeTest, BurstOfEndsCostsOneRefresh) {
    std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
    for (const netlan::Device& phone : phones) {
        h.pending(2);
        h.sending(phone);
    }
    ASSERT_EQ(h.senders.count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        h.senders.at(i).succeed();
        h.window.wake->raise();
    }
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(deliverWakes(), 1);
    // One refresh moved all three batches on to their second file.
    EXPECT_EQ(h.senders.count(), 6u);
}

TEST_F(WakeTest, WakeAfterTheWindowClosedDoesNothing) {
    h.pending(1);
    h.sending(receiver("A"));
    h.senders.last().succeed();
    h.window.closed = true;
    h.ui.resetCalls();
    h.window.wake->raise();
    deliverWakes();
    EXPECT_TRUE(h.ui.allCalls().empty());
    EXPECT_FALSE(h.window.wake->take());
}

// Inside an event box's modal loop, wakes are dispatched like the timer: the
// next boxes follow one per refresh, none repeated or lost, and batches keep
// moving meanwhile.
TEST_F(WakeTest, WakeInsideAnEventBoxBehavesAsTheTimer) {
    const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
    for (const netlan::Device& phone : phones) {
        h.pending(1);
        h.sending(phone);
    }
    h.pending(3);
    h.sending(receiver("D", 4));
    for (std::size_t i = 0; i < phones.size(); ++i) h.senders.at(i).fail("failure " + std::to_string(i));
    h.ui.messages.clear();
    transfersEndAtOnce();

    h.ui.onMessage = [&](const ShownMessage&) {
        if (h.senders.last().active) h.senders.last().succeed();
        h.window.wake->raise();
        deliverWakes();
        return 1;
    };
    h.clock += 300ms;
    h.window.sync();
    h.window.sync();
    ASSERT_EQ(h.ui.messages.size(), 3u);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        EXPECT_NE(h.ui.messages[i].text.find("failure " + std::to_string(i)), std::string::npos)
            << h.ui.messages[i].text;
    }
    // D's batch went through its three files while the boxes were open; only
    // the stopped batches' files are left.
    EXPECT_EQ(h.senders.count(), 6u);
    EXPECT_EQ(h.window.send.queue->Len(), 3);
    for (const sendqueue::Entry& entry : h.window.send.queue->Entries()) EXPECT_FALSE(entry.Active);
}

}  // namespace
}  // namespace ambrix::app
