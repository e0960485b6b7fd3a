#include "sendqueue/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "fake_transfer.h"

namespace ambrix::sendqueue {

using namespace std::chrono_literals;
namespace {

using namespace testing;

class QueueTest : public ::testing::Test {
protected:
    // Adds `count` new files at `when` with no limit of the caller's.
    std::vector<std::string> add(int count, SteadyClock::time_point when) {
        std::vector<std::string> paths = files_.make(count, numbered("file", made_++, "-"));
        selection::AddResult result = queue_.addLimit(paths, when, selection::kMaxFiles);
        EXPECT_EQ(result.added, count);
        return paths;
    }
    // Starts at `when` and ticks once then, so that the first file is in flight
    // when the start delay is over.
    void startNow(SteadyClock::time_point when) {
        ASSERT_TRUE(queue_.start(when, receiver("Phone")));
        EXPECT_FALSE(queue_.tick(when));
    }

    FakeSenders senders_;
    TestFiles files_;
    Queue queue_{senders_.factory()};
    int made_ = 0;
};

TEST_F(QueueTest, NewQueueIsIdleWithTheInitialNotice) {
    std::unique_ptr<Queue> queue = newQueue();
    EXPECT_FALSE(queue->active());
    EXPECT_EQ(queue->len(), 0);
    EXPECT_EQ(queue->status().key, "send.initial");
    EXPECT_FALSE(queue->start(at(0s), receiver("Phone"))) << "nothing to send";
}

TEST_F(QueueTest, AdditionMakesAnIdleQueueReady) {
    add(1, at(0s));
    EXPECT_EQ(english(queue_.status()), "Files are ready. Select a receiver to send them.");
    selection::AddResult nothing = queue_.addLimit({}, at(1s), selection::kMaxFiles);
    EXPECT_EQ(nothing.added, 0);
}

TEST_F(QueueTest, FirstFileWaitsForTheStartDelayAfterTheLastAddition) {
    struct Case {
        SteadyClock::duration start;
        std::vector<SteadyClock::duration> ticks;
        SteadyClock::duration firstFile;  // the first tick at or after this starts it
    };
    const Case cases[] = {
        {200ms, {200ms, 1499ms, 1500ms}, 1500ms},
        {10s, {10s}, 10s},
        {1500ms, {1500ms}, 1500ms},
    };
    for (const Case& c : cases) {
        FakeSenders senders;
        Queue queue(senders.factory());
        ASSERT_EQ(queue.addLimit(files_.make(1, numbered("delay", made_++, "-")), at(0s), 5).added, 1);
        ASSERT_TRUE(queue.start(at(c.start), receiver("Phone")));
        EXPECT_EQ(english(queue.status()), "Preparing 1 file(s) for Phone…");
        for (SteadyClock::duration tick : c.ticks) {
            EXPECT_FALSE(queue.tick(at(tick)));
            EXPECT_EQ(senders.count(), tick >= c.firstFile ? 1u : 0u)
                << "start " << c.start.count() << ", tick " << tick.count();
        }
    }
}

TEST_F(QueueTest, StatusCountsTheFileInFlight) {
    std::vector<std::string> paths = add(3, at(0s));
    startNow(at(2s));
    ASSERT_EQ(senders_.count(), 1u);
    EXPECT_EQ(senders_.last().path, paths[0]);
    EXPECT_EQ(senders_.last().device, receiver("Phone"));
    EXPECT_EQ(english(queue_.status()), "File 1/3: Connecting to Phone…");

    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(3s)));
    ASSERT_EQ(senders_.count(), 2u) << "the next file starts in the same tick";
    EXPECT_EQ(senders_.last().path, paths[1]);
    senders_.last().status = i18n::msg("send.waiting");
    EXPECT_EQ(english(queue_.status()), "File 2/3: Waiting for the receiver to confirm…");
    EXPECT_EQ(queue_.paths(), (std::vector<std::string>{paths[1], paths[2]})) << "the file in flight is first";
}

TEST_F(QueueTest, LastFileSettlesThenFinishes) {
    add(1, at(0s));
    startNow(at(2s));
    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(4s)));
    EXPECT_TRUE(queue_.active());
    EXPECT_EQ(queue_.len(), 0);
    EXPECT_EQ(english(queue_.status()), "Saved: 1. Checking for late selections…");
    EXPECT_FALSE(queue_.tick(at(4s) + 1499ms));
    EXPECT_TRUE(queue_.active());
    EXPECT_FALSE(queue_.tick(at(4s) + 1500ms));
    EXPECT_FALSE(queue_.active());
    EXPECT_EQ(english(queue_.status()), "Saved by receiver: 1 file(s).");
    EXPECT_EQ(senders_.count(), 1u);
}

TEST_F(QueueTest, AdditionWhileSettlingRestartsTheWait) {
    add(1, at(0s));
    startNow(at(2s));
    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(4s)));  // settling until 5.5 s
    std::vector<std::string> late = add(1, at(5s));
    EXPECT_FALSE(queue_.tick(at(6499ms)));
    EXPECT_TRUE(queue_.active()) << "the late file keeps the batch from finishing";
    EXPECT_EQ(senders_.count(), 1u);
    EXPECT_FALSE(queue_.tick(at(6500ms)));
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.last().path, late[0]);

    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(7s)));
    EXPECT_FALSE(queue_.tick(at(8499ms)));
    EXPECT_TRUE(queue_.active());
    EXPECT_FALSE(queue_.tick(at(8500ms)));
    EXPECT_FALSE(queue_.active());
    EXPECT_EQ(english(queue_.status()), "Saved by receiver: 2 file(s).");
}

TEST_F(QueueTest, AdditionInFlightFollowsWithoutDelay) {
    add(1, at(0s));
    startNow(at(2s));
    std::vector<std::string> more = add(1, at(2100ms));
    EXPECT_EQ(english(queue_.status()), "File 1/2: Connecting to Phone…");
    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(2200ms)));
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.last().path, more[0]);
}

TEST_F(QueueTest, FailedFileStopsTheBatchOnce) {
    struct Case {
        const char* how;
        void (*end)(FakeState&);
        std::string statusText;
    };
    const Case cases[] = {
        {"error", [](FakeState& s) { s.fail("connection refused"); }, "Sending failed: connection refused"},
        {"cancelled elsewhere", [](FakeState& s) { s.end(i18n::msg("send.cancelled")); },
         "Sending cancelled. If the receiver already saved the file, it remains there."},
    };
    for (const Case& c : cases) {
        FakeSenders senders;
        Queue queue(senders.factory());
        std::vector<std::string> paths = files_.make(3, numbered("stop-", made_++, "-"));
        ASSERT_EQ(queue.addLimit(paths, at(0s), 5).added, 3);
        ASSERT_TRUE(queue.start(at(2s), receiver("Phone")));
        EXPECT_FALSE(queue.tick(at(2s)));
        senders.last().succeed();
        EXPECT_FALSE(queue.tick(at(3s)));
        c.end(senders.last());

        std::optional<i18n::Message> report = queue.tick(at(4s));
        ASSERT_TRUE(report) << c.how;
        const std::string expected = "Stopped on “" + fileName(paths[1]) + "” after 1 saved.\n" + c.statusText +
                                     "\n\nUnsent files remain in the list. A file saved without confirmation may "
                                     "be duplicated on retry.";
        EXPECT_EQ(english(*report), expected) << c.how;
        EXPECT_FALSE(queue.active());
        EXPECT_EQ(queue.paths(), (std::vector<std::string>{paths[1], paths[2]})) << "the failed file stays first";
        EXPECT_EQ(english(queue.status()), expected);
        EXPECT_FALSE(queue.tick(at(5s))) << "one report per stop";
        EXPECT_EQ(senders.count(), 2u);
    }
}

TEST_F(QueueTest, RestartCountsFromZeroAgain) {
    std::vector<std::string> paths = add(2, at(0s));
    startNow(at(2s));
    senders_.last().succeed();
    EXPECT_FALSE(queue_.tick(at(3s)));
    senders_.last().fail("reset");
    ASSERT_TRUE(queue_.tick(at(4s)));

    ASSERT_TRUE(queue_.start(at(10s), receiver("Tablet", 2)));
    EXPECT_FALSE(queue_.tick(at(10s)));
    ASSERT_EQ(senders_.count(), 3u);
    EXPECT_EQ(senders_.last().path, paths[1]);
    EXPECT_EQ(senders_.last().device.name, "Tablet");
    EXPECT_EQ(english(queue_.status()), "File 1/1: Connecting to Tablet…");
}

TEST_F(QueueTest, CancelCountsAConfirmationThatCameFirst) {
    struct Case {
        int files;
        bool confirmedFirst;  // the sender reported send.done before the cancel
        int remaining;
        std::string notice;
    };
    const Case cases[] = {
        {2, false, 2,
         "Cancelled. Saved: 0; remaining: 2. The last file may already have been saved."},
        {1, true, 0, "Saved by receiver: 1 file(s)."},
        {3, true, 2, "Cancelled. Saved: 1; remaining: 2. The last file may already have been saved."},
    };
    for (const Case& c : cases) {
        FakeSenders senders;
        Queue queue(senders.factory());
        ASSERT_EQ(queue.addLimit(files_.make(c.files, numbered("cancel", made_++, "-")), at(0s), 5).added,
                  c.files);
        ASSERT_TRUE(queue.start(at(2s), receiver("Phone")));
        EXPECT_FALSE(queue.tick(at(2s)));
        if (c.confirmedFirst) senders.last().succeed();
        queue.cancel();
        EXPECT_EQ(senders.last().cancels, 1);
        EXPECT_FALSE(queue.active());
        EXPECT_EQ(queue.len(), c.remaining);
        EXPECT_EQ(english(queue.status()), c.notice);
        EXPECT_FALSE(queue.tick(at(9s)));
        EXPECT_EQ(senders.count(), 1u) << "nothing starts after a cancel";
    }
}

TEST_F(QueueTest, CancelWhileWaitingKeepsEveryFile) {
    add(2, at(0s));
    ASSERT_TRUE(queue_.start(at(1s), receiver("Phone")));
    queue_.cancel();
    EXPECT_EQ(senders_.count(), 0u);
    EXPECT_EQ(english(queue_.status()),
              "Cancelled. Saved: 0; remaining: 2. The last file may already have been saved.");
    queue_.cancel();  // idle: nothing happens
    EXPECT_EQ(queue_.len(), 2);
}

TEST_F(QueueTest, RemoveAndClearAreRefusedWhileActive) {
    add(2, at(0s));
    startNow(at(2s));
    EXPECT_FALSE(queue_.remove(0));
    EXPECT_FALSE(queue_.remove(1));
    EXPECT_FALSE(queue_.clear());
    EXPECT_EQ(queue_.len(), 2);
    EXPECT_TRUE(queue_.active());

    queue_.cancel();
    EXPECT_TRUE(queue_.remove(1));
    EXPECT_EQ(queue_.status().key, "queue.cancelled") << "files remain: the notice stays";
    EXPECT_TRUE(queue_.remove(0));
    EXPECT_EQ(queue_.status().key, "send.initial");
    EXPECT_FALSE(queue_.remove(0));

    add(1, at(10s));
    EXPECT_TRUE(queue_.clear());
    EXPECT_EQ(queue_.len(), 0);
    EXPECT_EQ(queue_.status().key, "send.initial");
}

TEST_F(QueueTest, StartIsRefusedWhenEmptyOrActive) {
    EXPECT_FALSE(queue_.start(at(0s), receiver("Phone")));
    add(1, at(0s));
    ASSERT_TRUE(queue_.start(at(0s), receiver("Phone")));
    EXPECT_FALSE(queue_.start(at(1s), receiver("Tablet", 2)));
    EXPECT_EQ(queue_.target().name, "Phone");
}

TEST_F(QueueTest, NoticeIsKeptWhileActive) {
    add(1, at(0s));
    queue_.setNotice(i18n::msg("send.receiver_gone"));
    EXPECT_EQ(queue_.status().key, "send.receiver_gone");
    startNow(at(2s));
    queue_.setNotice(i18n::msg("queue.parallel_limit", "count", 64));
    queue_.cancel();
    EXPECT_EQ(queue_.status().key, "queue.cancelled");
}

TEST_F(QueueTest, CloseEndsTheTransferInFlight) {
    add(2, at(0s));
    startNow(at(2s));
    queue_.close();
    EXPECT_EQ(senders_.last().closes, 1);
    EXPECT_FALSE(queue_.active());
    EXPECT_FALSE(queue_.tick(at(5s)));
    EXPECT_EQ(senders_.count(), 1u);
}

// The one test with a real sender: it fails on its address check before it
// opens any socket (and, were the local address lost on the way, it could only
// reach the loopback adapter).
TEST(NetworkSendersTest, RealSenderFailureStopsTheBatch) {
    TestFiles files;
    std::unique_ptr<Queue> queue = newQueue();
    ASSERT_EQ(queue->addLimit({files.make("real.txt")}, at(0s), 1).added, 1);
    netlan::Device device = receiver("Phone");
    device.ip = "127.0.0.1";
    device.port = 1;
    device.localIp = "0.0.0.0";
    ASSERT_TRUE(queue->start(at(2s), device));
    std::optional<i18n::Message> report;
    // Waits for the sender's own task, not for any time to pass.
    for (int i = 0; i < 10000 && !report; ++i) {
        report = queue->tick(at(2s));
        if (!report) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(report);
    const i18n::Message& status = std::get<i18n::Message>(report->args->at("status").storage());
    EXPECT_EQ(status.key, "send.error");
    EXPECT_EQ(i18n::errorKey(std::get<Error>(status.args->at("error").storage())), "error.invalid_address");
    EXPECT_EQ(queue->len(), 1);
}

TEST(FileNameTest, LastElementOfACanonicalPath) {
#ifdef _WIN32
    EXPECT_EQ(fileName("C:\\Users\\me\\Änderung.txt"), "Änderung.txt");
    EXPECT_EQ(fileName("\\\\server\\share\\a b.pdf"), "a b.pdf");
#else
    EXPECT_EQ(fileName("/home/me/Änderung.txt"), "Änderung.txt");
    EXPECT_EQ(fileName("/home/me/a\\b.txt"), "a\\b.txt");
#endif
}

}  // namespace
}  // namespace ambrix::sendqueue
