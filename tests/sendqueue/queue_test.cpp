#include "sendqueue/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // A queue of its own with `count` new files, started towards Phone at 2 s
    // and ticked once then, so that its first files are in flight.
    struct Run {
        FakeSenders senders;
        std::unique_ptr<Queue> queue;
        std::vector<std::string> paths;
    };
    Run running(int count, int limit = 0) {
        Run run;
        run.queue = std::make_unique<Queue>(run.senders.factory(), limit);
        run.paths = files_.make(count, numbered("run", made_++, "-"));
        EXPECT_EQ(run.queue->addLimit(run.paths, at(0s), 100).added, count);
        EXPECT_TRUE(run.queue->start(at(2s), receiver("Phone")));
        EXPECT_FALSE(run.queue->tick(at(2s)));
        return run;
    }

    // Must stay above queue_, whose initializer calls senders_.factory(). Members are destroyed in
    // reverse order, so the queue also goes before the senders it was given.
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
        EXPECT_EQ(english(queue.status()), "Preparing 1 file for Phone…");
        for (SteadyClock::duration tick : c.ticks) {
            EXPECT_FALSE(queue.tick(at(tick)));
            EXPECT_EQ(senders.count(), tick >= c.firstFile ? 1u : 0u)
                << "start " << c.start.count() << ", tick " << tick.count();
        }
    }
}

// The status counts from the file that started first. With one file in
// flight the next starts in the tick that sees the one before confirmed; with
// room for more, all of them start at once.
TEST_F(QueueTest, StatusCountsTheFilesInFlight) {
    for (int limit : {1, kMaxInFlight}) {
        SCOPED_TRACE(limit);
        Run run = running(3, limit);
        FakeSenders& senders = run.senders;
        Queue& queue = *run.queue;
        const std::vector<std::string>& paths = run.paths;
        ASSERT_EQ(senders.count(), limit == 1 ? 1u : 3u);
        EXPECT_EQ(senders.at(0).path, paths[0]);
        EXPECT_EQ(senders.at(0).device, receiver("Phone"));
        EXPECT_EQ(english(queue.status()), "File 1/3: Connecting to Phone…");

        senders.at(0).succeed();
        EXPECT_FALSE(queue.tick(at(3s)));
        ASSERT_EQ(senders.count(), limit == 1 ? 2u : 3u) << "the next file starts in the same tick";
        EXPECT_EQ(senders.at(1).path, paths[1]);
        senders.at(1).status = i18n::msg("send.waiting");
        EXPECT_EQ(english(queue.status()), "File 2/3: Waiting for the receiver to confirm…");
        EXPECT_EQ(queue.paths(), (std::vector<std::string>{paths[1], paths[2]})) << "files in flight stay listed";
    }
}

// Up to kStartInFlight small files go at once at first; larger files only while the
// bytes still to send stay within kInFlightBytes, so large ones go one after
// the other, and a file never overtakes one before it that does not fit.
TEST_F(QueueTest, BytesInFlightBoundHowManyGoAtOnce) {
    constexpr std::uintmax_t kKiB = 1024, kMiB = 1024 * kKiB;
    struct Case {
        const char* what;
        std::vector<std::uintmax_t> sizes;
        std::size_t atOnce;
    };
    const Case cases[] = {
        {"small files up to the limit", std::vector<std::uintmax_t>(10, 4 * kKiB), 8},
        {"empty files", std::vector<std::uintmax_t>(9, 0), 8},
        {"1 MiB files as many as fit the bytes", std::vector<std::uintmax_t>(6, kMiB), 4},
        {"3 MiB files one after the other", {3 * kMiB, 3 * kMiB, 3 * kMiB}, 1},
        {"a file above the bound goes alone", {100 * kMiB, 4 * kKiB}, 1},
        {"and is not overtaken", {4 * kKiB, 100 * kMiB, 4 * kKiB}, 1},
        {"two small ones, then the large one waits", {4 * kKiB, 4 * kKiB, 100 * kMiB}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSenders senders;
        Queue queue(senders.factory());
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            paths.push_back(files_.make(numbered("bytes", made_++, ".bin"), c.sizes[i]));
        }
        ASSERT_EQ(queue.addLimit(paths, at(0s), 100).added, static_cast<int>(paths.size()));
        ASSERT_TRUE(queue.start(at(2s), receiver("Phone")));
        EXPECT_FALSE(queue.tick(at(2s)));
        EXPECT_EQ(senders.count(), c.atOnce);
        for (std::size_t i = 0; i < senders.count(); ++i) EXPECT_EQ(senders.at(i).path, paths[i]);
        queue.close();
    }
}

// A file whose stream is all written (it waits for the reply) has no bytes
// left to send: the next large file may start beside it.
TEST_F(QueueTest, FileWaitingForItsReplyLetsTheNextLargeOneStart) {
    constexpr std::uintmax_t kSize = std::uintmax_t{3} << 20;
    std::vector<std::string> paths = {files_.make("w0.bin", kSize), files_.make("w1.bin", kSize),
                                      files_.make("w2.bin", kSize)};
    ASSERT_EQ(queue_.addLimit(paths, at(0s), 5).added, 3);
    startNow(at(2s));
    ASSERT_EQ(senders_.count(), 1u);
    senders_.at(0).sent = kSize / 2;
    EXPECT_FALSE(queue_.tick(at(2100ms)));
    EXPECT_EQ(senders_.count(), 1u) << "half of it is still to send";
    senders_.at(0).sent = kSize;
    senders_.at(0).status = i18n::msg("send.waiting");
    EXPECT_FALSE(queue_.tick(at(2200ms)));
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.at(1).path, paths[1]);
    EXPECT_EQ(english(queue_.status()), "File 1/3: Waiting for the receiver to confirm…");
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
    EXPECT_EQ(english(queue_.status()), "Saved by receiver: 1 file.");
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
    EXPECT_EQ(english(queue_.status()), "Saved by receiver: 2 files.");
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
        // One file in flight, so that the third never starts.
        Run run = running(3, 1);
        FakeSenders& senders = run.senders;
        Queue& queue = *run.queue;
        const std::vector<std::string>& paths = run.paths;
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

// Five files in flight at once, some of which fail, the failures ending
// before or after the others: the batch stops once all five have ended, with
// one report naming the first failed file of the list; the confirmed files
// have left the list, the failed ones stay in their order.
TEST_F(QueueTest, FailureAtEachPositionStopsOnceTheFilesInFlightEnd) {
    struct Case {
        std::vector<int> failing;
        bool failuresFirst;
        // Every failure a connection that ended without a reply after the
        // whole stream: the receiver may have saved the file, so it is not
        // sent again.
        bool byConnection = false;
    };
    std::vector<Case> cases;
    for (int at = 0; at < 5; ++at) {
        cases.push_back({{at}, true});
        cases.push_back({{at}, false});
    }
    cases.push_back({{1, 3}, true});
    cases.push_back({{3, 1}, false});
    cases.push_back({{0, 1, 2, 3, 4}, true, true});
    cases.push_back({{0}, false, true});
    for (const Case& c : cases) {
        std::string trace = "failing";
        for (int i : c.failing) trace += " " + std::to_string(i);
        SCOPED_TRACE(trace + (c.failuresFirst ? ", ending first" : ", ending last") +
                     (c.byConnection ? ", by connection" : ""));
        Run run = running(5);
        FakeSenders& senders = run.senders;
        Queue& queue = *run.queue;
        const std::vector<std::string>& paths = run.paths;
        ASSERT_EQ(senders.count(), 5u);
        auto fails = [&c](int i) { return std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end(); };
        auto endSome = [&](bool failures) {
            for (int i = 0; i < 5; ++i) {
                if (fails(i) != failures) continue;
                if (!failures) senders.at(static_cast<std::size_t>(i)).succeed();
                else if (c.byConnection) senders.at(static_cast<std::size_t>(i)).endUnconfirmed();
                else senders.at(static_cast<std::size_t>(i)).fail(numbered("broken ", i));
            }
        };
        endSome(c.failuresFirst);
        const bool allEnded = static_cast<int>(c.failing.size()) == (c.failuresFirst ? 5 : 0);
        std::optional<i18n::Message> early = queue.tick(at(3s));
        EXPECT_EQ(early.has_value(), allEnded && c.failuresFirst) << "no report while files are in flight";
        std::optional<i18n::Message> report = early ? early : (endSome(!c.failuresFirst), queue.tick(at(4s)));
        ASSERT_TRUE(report);

        const int first = *std::min_element(c.failing.begin(), c.failing.end());
        const std::size_t confirmedCount = 5 - c.failing.size();
        std::vector<std::string> left;
        for (int i = 0; i < 5; ++i) {
            if (fails(i)) left.push_back(paths[static_cast<std::size_t>(i)]);
        }
        const std::string reason = c.byConnection ? "EOF" : numbered("broken ", first);
        EXPECT_EQ(english(*report), "Stopped on “" + fileName(paths[static_cast<std::size_t>(first)]) + "” after " +
                                        std::to_string(confirmedCount) + " saved.\nSending failed: " + reason +
                                        "\n\nUnsent files remain in the list. A file saved without confirmation "
                                        "may be duplicated on retry.");
        EXPECT_FALSE(queue.active());
        EXPECT_EQ(queue.paths(), left);
        EXPECT_FALSE(queue.tick(at(5s))) << "one report per stop";
        EXPECT_EQ(senders.count(), 5u) << "nothing was sent again";
    }
}

// Once a file has failed, no further file starts: the ones in flight finish
// and every later file stays listed.
TEST_F(QueueTest, NoFileStartsAfterAFailure) {
    std::vector<std::string> paths = add(12, at(0s));
    startNow(at(2s));
    ASSERT_EQ(senders_.count(), static_cast<std::size_t>(kStartInFlight));
    senders_.at(2).fail("disk full");
    senders_.at(0).succeed();
    EXPECT_FALSE(queue_.tick(at(3s)));
    EXPECT_EQ(senders_.count(), static_cast<std::size_t>(kStartInFlight))
        << "nothing starts in the confirmed one's place";
    for (FakeState* running : senders_.active()) running->succeed();
    std::optional<i18n::Message> report = queue_.tick(at(4s));
    ASSERT_TRUE(report);
    EXPECT_EQ(english(*report).substr(0, english(*report).find('\n')),
              "Stopped on “" + fileName(paths[2]) + "” after 7 saved.");
    std::vector<std::string> left = {paths[2]};
    left.insert(left.end(), paths.begin() + kStartInFlight, paths.end());
    EXPECT_EQ(queue_.paths(), left);
    EXPECT_EQ(senders_.count(), static_cast<std::size_t>(kStartInFlight));
}

// A receiver that takes one connection at a time (or has no slot left)
// refuses or closes the others, and which one it takes is its choice. The
// batch does not fail: the refused files wait and go again one at a time, in
// list order, after the one the receiver took.
TEST_F(QueueTest, ReceiverThatTakesOneConnectionGetsOneFileAtATime) {
    for (std::size_t taken : {0u, 2u}) {
        SCOPED_TRACE(taken);
        Run run = running(4);
        FakeSenders& senders = run.senders;
        Queue& queue = *run.queue;
        const std::vector<std::string>& paths = run.paths;
        ASSERT_EQ(senders.count(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != taken) senders.at(i).refuse();
        }
        EXPECT_FALSE(queue.tick(at(3s))) << "a refused extra connection is no failure";
        EXPECT_TRUE(queue.active());
        EXPECT_EQ(queue.paths(), paths);
        EXPECT_EQ(senders.activePaths(), (std::vector<std::string>{paths[taken]})) << "the refused files wait";

        std::vector<std::string> order = {paths[taken]};
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != taken) order.push_back(paths[i]);
        }
        for (const std::string& next : order) {
            ASSERT_EQ(senders.activePaths(), (std::vector<std::string>{next}));
            senders.active().front()->succeed();
            EXPECT_FALSE(queue.tick(at(4s)));
        }
        EXPECT_EQ(senders.count(), 7u);
        EXPECT_EQ(queue.len(), 0);
        EXPECT_FALSE(queue.tick(at(4s) + kSettleTime));
        EXPECT_EQ(english(queue.status()), "Saved by receiver: 4 files.");
    }
}

// Refusals seen in the same look as a confirmation are refusals too. A
// connection not taken with no other file holding one (the receiver gone, or
// not listening yet) goes again after a pause, longer each time, for
// kRetryFor; then it is the batch's failure, also when it is a refused file's
// second try.
TEST_F(QueueTest, RefusedFileThatFailsAloneIsTriedAgainForAWhile) {
    std::vector<std::string> paths = add(3, at(0s));
    startNow(at(2s));
    senders_.at(0).succeed();
    senders_.at(1).refuse();
    senders_.at(2).refuse();
    EXPECT_FALSE(queue_.tick(at(3s)));
    ASSERT_EQ(senders_.activePaths(), (std::vector<std::string>{paths[1]})) << "one at a time now";
    SteadyClock::time_point now = at(4s);
    const SteadyClock::time_point giveUp = at(3s) + kRetryFor;  // from the start of the try refused alone
    std::vector<SteadyClock::duration> pauses;
    std::optional<i18n::Message> report;
    SteadyClock::time_point lastStart = now;
    while (!report) {
        ASSERT_LT(now, giveUp + 2 * kRetryPauseMost) << "tries again without end";
        if (FakeState* running = senders_.active().empty() ? nullptr : senders_.active().front()) {
            running->refuse();
        }
        const std::size_t before = senders_.count();
        report = queue_.tick(now);
        if (senders_.count() > before) {
            pauses.push_back(now - lastStart);
            lastStart = now;
        }
        now += 50ms;
    }
    EXPECT_GE(now, giveUp) << "gave up before its time";
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_GE(pauses[1], kRetryPause);
    EXPECT_GT(pauses[2], pauses[1]) << "each pause is longer";
    EXPECT_TRUE(english(*report).starts_with("Stopped on “" + fileName(paths[1]) + "” after 1 saved.\n"))
        << english(*report);
    EXPECT_EQ(queue_.paths(), (std::vector<std::string>{paths[1], paths[2]}));
}

// A file whose whole stream was written and whose connection then ended
// without a reply may have been saved: it is never sent again by itself,
// also beside files still going; the batch stops once they end.
TEST_F(QueueTest, UnconfirmedFileIsNeverSentAgain) {
    std::vector<std::string> paths = add(3, at(0s));
    startNow(at(2s));
    senders_.at(1).endUnconfirmed();
    EXPECT_FALSE(queue_.tick(at(3s))) << "the files in flight finish first";
    senders_.at(0).succeed();
    senders_.at(2).succeed();
    std::optional<i18n::Message> report = queue_.tick(at(4s));
    ASSERT_TRUE(report);
    EXPECT_TRUE(english(*report).starts_with("Stopped on “" + fileName(paths[1]) + "” after 2 saved.\n"))
        << english(*report);
    EXPECT_NE(english(*report).find("may be duplicated on retry"), std::string::npos);
    EXPECT_EQ(senders_.count(), 3u) << "nothing was sent twice";
    EXPECT_EQ(queue_.paths(), (std::vector<std::string>{paths[1]}));
}

// Two files of one name (from two folders) go in one batch like any two: each
// leaves the list by its own path when confirmed, whichever comes first; the
// receiver gives them two names.
TEST_F(QueueTest, TwoFilesOfOneNameLeaveTheListEachByItsPath) {
    std::vector<std::string> paths = {files_.make("one/same.txt"), files_.make("two/same.txt")};
    ASSERT_EQ(queue_.addLimit(paths, at(0s), 5).added, 2);
    startNow(at(2s));
    ASSERT_EQ(senders_.activePaths(), paths);
    senders_.at(1).succeed();
    EXPECT_FALSE(queue_.tick(at(3s)));
    EXPECT_EQ(queue_.paths(), (std::vector<std::string>{paths[0]}));
    senders_.at(0).fail("broken");
    std::optional<i18n::Message> report = queue_.tick(at(4s));
    ASSERT_TRUE(report);
    EXPECT_TRUE(english(*report).starts_with("Stopped on “same.txt” after 1 saved.")) << english(*report);
    EXPECT_EQ(queue_.paths(), (std::vector<std::string>{paths[0]}));
}

// The bytes shown are those of the confirmed files and what every file in
// flight has sent, out of all the batch's files.
TEST_F(QueueTest, ProgressCountsEveryFileInFlight) {
    std::vector<std::string> paths = {files_.make("p0.bin", 1000), files_.make("p1.bin", 2000),
                                      files_.make("p2.bin", 3000)};
    ASSERT_EQ(queue_.addLimit(paths, at(0s), 5).added, 3);
    EXPECT_EQ(queue_.progress().total, 0u) << "idle";
    startNow(at(2s));
    senders_.at(0).sent = 500;
    senders_.at(1).sent = 1000;
    EXPECT_EQ(queue_.progress().done, 1500u);
    EXPECT_EQ(queue_.progress().total, 6000u);
    senders_.at(0).succeed();
    EXPECT_FALSE(queue_.tick(at(3s)));
    EXPECT_EQ(queue_.progress().done, 2000u);
    EXPECT_EQ(queue_.progress().total, 6000u);
}

TEST_F(QueueTest, RestartCountsFromZeroAgain) {
    std::vector<std::string> paths = add(2, at(0s));
    startNow(at(2s));
    senders_.at(0).succeed();
    senders_.at(1).fail("reset");
    ASSERT_TRUE(queue_.tick(at(4s)));

    ASSERT_TRUE(queue_.start(at(10s), receiver("Tablet", 2)));
    EXPECT_FALSE(queue_.tick(at(10s)));
    ASSERT_EQ(senders_.count(), 3u);
    EXPECT_EQ(senders_.last().path, paths[1]);
    EXPECT_EQ(senders_.last().device.name, "Tablet");
    EXPECT_EQ(english(queue_.status()), "File 1/1: Connecting to Tablet…");
}

// Cancel stops every file in flight; those the receiver confirmed just
// before still count.
TEST_F(QueueTest, CancelCountsTheConfirmationsThatCameFirst) {
    struct Case {
        int files;
        std::vector<std::size_t> confirmedFirst;  // senders that reported send.done before the cancel
        int remaining;
        std::string notice;
    };
    const Case cases[] = {
        {2, {}, 2, "Cancelled. Saved: 0; remaining: 2. The last file may already have been saved."},
        {1, {0}, 0, "Saved by receiver: 1 file."},
        {3, {0}, 2, "Cancelled. Saved: 1; remaining: 2. The last file may already have been saved."},
        {3, {0, 2}, 1, "Cancelled. Saved: 2; remaining: 1. The last file may already have been saved."},
        {10, {1}, 9, "Cancelled. Saved: 1; remaining: 9. The last file may already have been saved."},
    };
    for (const Case& c : cases) {
        Run run = running(c.files);
        FakeSenders& senders = run.senders;
        Queue& queue = *run.queue;
        const std::size_t inFlight = std::min<std::size_t>(c.files, kStartInFlight);
        ASSERT_EQ(senders.count(), inFlight);
        for (std::size_t i : c.confirmedFirst) senders.at(i).succeed();
        queue.cancel();
        for (std::size_t i = 0; i < inFlight; ++i) EXPECT_EQ(senders.at(i).cancels, 1) << i;
        EXPECT_TRUE(senders.active().empty());
        EXPECT_FALSE(queue.active());
        EXPECT_EQ(queue.len(), c.remaining);
        EXPECT_EQ(english(queue.status()), c.notice);
        EXPECT_FALSE(queue.tick(at(9s)));
        EXPECT_EQ(senders.count(), inFlight) << "nothing starts after a cancel";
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

TEST_F(QueueTest, CloseEndsEveryTransferInFlight) {
    add(2, at(0s));
    startNow(at(2s));
    queue_.close();
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.at(0).closes, 1);
    EXPECT_EQ(senders_.at(1).closes, 1);
    EXPECT_FALSE(queue_.active());
    EXPECT_FALSE(queue_.tick(at(5s)));
    EXPECT_EQ(senders_.count(), 2u);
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
    // Outside Windows a backslash is an ordinary character in a name and must not split it.
    EXPECT_EQ(fileName("/home/me/a\\b.txt"), "a\\b.txt");
#endif
}

}  // namespace
}  // namespace ambrix::sendqueue
