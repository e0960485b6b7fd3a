// The wake that a transfer raises when it ends: the window refreshes at once,
// so a batch moves on file by file without waiting for the timer, while the
// start delay, the settling time and the events behave as with the timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

class WakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_.wake = std::make_shared<CoalescedWake>([this] {
            ++posted_;
            return true;
        });
        h_.build();
    }

    // Transfers that end the moment they start and raise the wake from
    // "their task", as the network senders do.
    void transfersEndAtOnce() {
        h_.senders.setOnStart([this](sendqueue::testing::FakeState& transfer) {
            transfer.succeed();
            h_.wake->raise();
        });
    }

    // The message loop: hands each posted wake to the window; returns how many.
    int deliverWakes() {
        int delivered = 0;
        while (posted_ > 0) {
            --posted_;
            ++delivered;
            h_.window().onWake();
        }
        return delivered;
    }

    Harness h_;
    int posted_ = 0;
};

// Each wake takes every file that ended and starts as many new ones, so a
// batch of files that end at once moves a full flight per wake.
TEST_F(WakeTest, EachWakeMovesTheBatchByEveryFileThatEndedWithoutTheClockMoving) {
    transfersEndAtOnce();
    constexpr int kFiles = 50;
    h_.pending(kFiles);
    h_.sending(receiver("A"));  // the timer's refresh after the start delay starts the first files
    ASSERT_EQ(h_.senders.count(), static_cast<std::size_t>(sendqueue::kStartInFlight));

    EXPECT_EQ(deliverWakes(), (kFiles + sendqueue::kStartInFlight - 1) / sendqueue::kStartInFlight);
    EXPECT_EQ(h_.senders.count(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(h_.queue().len(), 0);
    // Settling still takes its time: the batch finishes only on a refresh
    // kSettleTime after its last file.
    EXPECT_TRUE(h_.queue().active());
    h_.clock += sendqueue::kSettleTime - 1ms;
    h_.window().sync();
    EXPECT_TRUE(h_.queue().active());
    h_.clock += 1ms;
    h_.window().sync();
    EXPECT_FALSE(h_.queue().active());
}

// Files that end one by one, each with its wake: every wake starts the next
// file, so the flight stays full until the list runs out; the settling time
// counts only from the last confirmation, however long earlier ones ago, and
// a file added meanwhile starts at once beside the others.
TEST_F(WakeTest, FlightStaysFullAndSettlingWaitsForTheLastFile) {
    constexpr int kFiles = 12;
    std::vector<std::string> paths = h_.pending(kFiles);
    h_.sending(receiver("A"));
    ASSERT_EQ(h_.senders.active().size(), static_cast<std::size_t>(sendqueue::kStartInFlight));
    for (int confirmed = 1; confirmed <= kFiles; ++confirmed) {
        h_.senders.active().front()->succeed();
        h_.wake->raise();
        EXPECT_EQ(deliverWakes(), 1);
        const std::size_t left = static_cast<std::size_t>(kFiles - confirmed);
        EXPECT_EQ(h_.senders.active().size(), std::min<std::size_t>(left, sendqueue::kStartInFlight)) << confirmed;
        if (confirmed == 6) {
            // Long after the first confirmations the batch still runs.
            h_.clock += sendqueue::kSettleTime * 2;
            h_.window().onTimer(kRefreshTimerId);
            EXPECT_TRUE(h_.queue().active());
            EXPECT_TRUE(h_.queue().add(h_.files.make(1), h_.clock).joined);
            h_.window().sync();
            EXPECT_EQ(h_.senders.active().size(), 7u) << "the joined file is already on its way";
            h_.senders.active().back()->succeed();
            h_.window().sync();
        }
    }
    EXPECT_EQ(h_.queue().len(), 0);
    h_.clock += sendqueue::kSettleTime - 1ms;
    h_.window().onTimer(kRefreshTimerId);
    EXPECT_TRUE(h_.queue().active()) << "settling from the last confirmation";
    h_.clock += 1ms;
    h_.window().onTimer(kRefreshTimerId);
    EXPECT_FALSE(h_.queue().active());
    EXPECT_EQ(h_.control(SendPanel::kSendStatus).text, "A via eth1 (192.0.2.1):\nSaved by receiver: 13 files.");
}

// A burst of wakes moves the queue at once but edits the list at most once
// per interval; the next due refresh shows everything in one bulk edit.
TEST_F(WakeTest, ListFollowsABurstOfWakesAtMostOncePerInterval) {
    transfersEndAtOnce();
    h_.pending(20);
    h_.sending(receiver("A"));  // the timer's refresh edited the list just now
    FakeControl& list = h_.control(SendPanel::kQueueList);
    ASSERT_EQ(list.lines.size(), 20u);

    h_.ui.resetCalls();
    h_.clock += kWakeListInterval - 1ms;
    EXPECT_EQ(deliverWakes(), (20 + sendqueue::kStartInFlight - 1) / sendqueue::kStartInFlight);
    EXPECT_EQ(h_.queue().len(), 0);
    EXPECT_EQ(h_.ui.calls("listDelete") + h_.ui.calls("listReset"), 0);
    EXPECT_EQ(list.lines.size(), 20u);

    h_.clock += 1ms;
    h_.wake->raise();
    deliverWakes();
    EXPECT_TRUE(list.lines.empty());
    EXPECT_EQ(h_.ui.calls("setRedraw"), 2);
    EXPECT_EQ(h_.window().send().rowsShown().size(), 0u);

    // The timer's refresh never waits: a row added now is listed at once.
    h_.pending(1);
    h_.window().onTimer(kRefreshTimerId);
    EXPECT_EQ(list.lines.size(), 1u);
}

TEST_F(WakeTest, WakeBeforeTheStartDelayStartsNothing) {
    h_.pending(2);
    ASSERT_TRUE(h_.queue().start(h_.clock, receiver("A")));
    h_.wake->raise();
    deliverWakes();
    EXPECT_EQ(h_.senders.count(), 0u);
    h_.clock += sendqueue::kStartDelay - 1ms;
    h_.window().onWake();
    EXPECT_EQ(h_.senders.count(), 0u);
    h_.clock += 1ms;
    h_.window().onWake();
    EXPECT_EQ(h_.senders.count(), 2u);
}

TEST_F(WakeTest, WakeWithNothingActiveWritesNothing) {
    h_.pending(2);
    h_.window().sync();
    h_.ui.resetCalls();
    h_.wake->raise();
    EXPECT_EQ(deliverWakes(), 1);
    for (const auto& [operation, count] : h_.ui.allCalls()) {
        EXPECT_TRUE(operation == "enable" || operation == "listSelected") << operation << " " << count;
    }
    EXPECT_TRUE(h_.ui.messages.empty());
}

TEST_F(WakeTest, BurstOfEndsCostsOneRefresh) {
    constexpr std::size_t kFlight = sendqueue::kStartInFlight;
    std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
    for (const netlan::Device& phone : phones) {
        h_.pending(static_cast<int>(kFlight) + 1);
        h_.sending(phone);
    }
    ASSERT_EQ(h_.senders.count(), 3 * kFlight);
    for (std::size_t i = 0; i < 3; ++i) {
        h_.senders.at(i * kFlight).succeed();
        h_.wake->raise();
    }
    EXPECT_EQ(posted_, 1);
    EXPECT_EQ(deliverWakes(), 1);
    // One refresh moved all three batches on to their last file.
    ASSERT_EQ(h_.senders.count(), 3 * kFlight + 3);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(h_.senders.at(3 * kFlight + i).device, phones[i]);
}

TEST_F(WakeTest, WakeAfterTheWindowClosedDoesNothing) {
    h_.pending(1);
    h_.sending(receiver("A"));
    h_.senders.last().succeed();
    h_.window().shutdown();
    h_.ui.resetCalls();
    h_.wake->raise();
    deliverWakes();
    EXPECT_TRUE(h_.ui.allCalls().empty());
    EXPECT_FALSE(h_.wake->take());
}

// Inside an event box's modal loop, the timer and the wake are dispatched as
// outside it: a batch that stops meanwhile is told right after the box, none
// is repeated or lost, and a running batch keeps moving meanwhile.
class InsideAnEventBox : public WakeTest, public ::testing::WithParamInterface<std::string_view> {
protected:
    // What the modal loop hands the window while a box is open.
    void dispatch() {
        if (GetParam() == "timer") {
            h_.clock += 300ms;
            h_.window().onTimer(kRefreshTimerId);
        } else {
            h_.wake->raise();
            deliverWakes();
        }
    }
};

TEST_P(InsideAnEventBox, EveryStopIsToldOnceAndBatchesKeepMoving) {
    const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
    for (const netlan::Device& phone : phones) {
        h_.pending(1);
        h_.sending(phone);
    }
    h_.pending(3);
    h_.sending(receiver("D", 4));
    h_.senders.at(0).fail("failure 0");
    h_.senders.at(1).fail("failure 1");
    h_.ui.messages.clear();
    transfersEndAtOnce();

    // C stops while the first box is open.
    h_.ui.onMessage = [&](const ShownMessage&) {
        if (h_.ui.messages.size() == 1) h_.senders.at(2).fail("failure 2");
        if (h_.senders.last().active) h_.senders.last().succeed();
        dispatch();
        dispatch();
        return 1;
    };
    h_.window().sync();
    h_.clock += kStopQuiet;
    h_.window().sync();
    h_.window().sync();
    ASSERT_EQ(h_.ui.messages.size(), 2u);
    EXPECT_EQ(h_.ui.messages[0].text.rfind("Sending stopped for 2 batches:\n\nA: 0 saved · Sending failed: failure 0\nB: "
                                           "0 saved · Sending failed: failure 1\n",
                                           0),
              0u)
        << h_.ui.messages[0].text;
    EXPECT_EQ(h_.ui.messages[1].text.rfind("Receiver: C via eth3", 0), 0u) << h_.ui.messages[1].text;
    EXPECT_NE(h_.ui.messages[1].text.find("failure 2"), std::string::npos) << h_.ui.messages[1].text;
    // D's batch went on to its next files while the boxes were open.
    EXPECT_GT(h_.senders.count(), 5u);
    for (const sendqueue::Entry& entry : h_.queue().entries()) {
        if (entry.device.key != receiver("D", 4).key) EXPECT_FALSE(entry.active) << entry.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, InsideAnEventBox, ::testing::Values("timer", "wake"),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace ambrix::app
