/*
 * Drives the send queue's Manager through its public calls and checks the list, the status texts
 * and the events it gives back. No real time passes: each call that depends on time is handed a
 * time point, so the order and spacing of those points decide what a batch does. Files start out
 * unassigned, start() turns them into a numbered batch for one receiver, and tick() moves that
 * batch on and returns at most one event. The fake senders stand in for transfers; a result set on
 * one with succeed() or fail() takes effect in the Manager at a later tick.
 */
#include "sendqueue/manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "fake_transfer.h"

namespace ambrix::sendqueue {

using namespace std::chrono_literals;
namespace {

using namespace testing;

// googletest builds a new fixture for every test, so batch numbers, sender indexes and the join
// state never carry over from one test to the next.
class ManagerTest : public ::testing::Test {
protected:
    std::vector<std::string> make(int count) {
        // The counter goes up with each call, so two calls in one test never pass the same number
        // and their files can be told apart by path.
        return files_.make(count, numbered("m", made_++, "-"));
    }
    // New unassigned files, added so that the join is disarmed.
    std::vector<std::string> pending(int count, SteadyClock::time_point when) {
        std::vector<std::string> paths = make(count);
        // EXPECT is used here and in the helpers below because the ASSERT macros return without a
        // value and so compile only in functions returning void. A failed check therefore does not
        // stop the test.
        EXPECT_EQ(manager_.addPending(paths, when).added, count);
        return paths;
    }
    // Starts the unassigned files towards `device` and ticks until the first
    // file is in flight; returns the batch number.
    std::uint64_t sending(const netlan::Device& device, SteadyClock::time_point when) {
        // Transfers of earlier batches are already in the count, so the check below compares with
        // this value and not with zero.
        std::size_t before = senders_.count();
        EXPECT_TRUE(manager_.start(when, device));
        // Relies on the order of entries(): unassigned files come first and the newest batch last,
        // so the last row belongs to the batch just started.
        std::uint64_t id = manager_.entries().back().batchId;
        EXPECT_FALSE(manager_.tick(when + 2s));
        EXPECT_GT(senders_.count(), before);
        return id;
    }
    // A batch of one file towards `device`, started at `when`, whose send was
    // refused: stopped by the tick 3 s after `when`.
    std::uint64_t stoppedBatch(const netlan::Device& device, SteadyClock::time_point when) {
        pending(1, when);
        std::uint64_t id = sending(device, when);
        senders_.last().fail("refused");
        // This tick also takes the stop event out of the manager. Tests that use this helper can
        // therefore expect their later ticks to return nothing for this batch.
        EXPECT_TRUE(manager_.tick(when + 3s));
        return id;
    }
    // Keeps the order of entries(), which lets tests compare positions, for example that a joined
    // file comes after the batch's first one. A batch that is gone gives an empty vector.
    std::vector<std::string> pathsOf(std::uint64_t id) const {
        std::vector<std::string> paths;
        for (const Entry& entry : manager_.entries()) {
            if (entry.batchId == id) paths.push_back(entry.path);
        }
        return paths;
    }
    // Returns a copy of the row, so it can still be passed to remove() after the list has changed.
    // It is nullopt when no row carries the number.
    std::optional<Entry> firstEntryOf(std::uint64_t id) const {
        for (const Entry& entry : manager_.entries()) {
            if (entry.batchId == id) return entry;
        }
        return std::nullopt;
    }

    netlan::Device phoneA_ = receiver("A", 1);
    netlan::Device phoneB_ = receiver("B", 2);
    FakeSenders senders_;
    TestFiles files_;
    // Every queue made here gets the same factory, so the transfers of all batches land in
    // senders_ in one sequence, and at(i) and last() count across batches. senders_ has to be
    // declared above this member: it must exist when the factory is taken, and it is then
    // destroyed after the manager.
    Manager manager_{[factory = senders_.factory()] { return std::make_unique<Queue>(factory); }};
    int made_ = 0;
};

// The limit covers batches and unassigned files together: 990 in the batch and 5 unassigned leave
// room for 5 of the 10 new files. The files are taken in order, so more[0] to more[4] get in and
// more[5] to more[9] are rejected, each with its own reason. The batch is never ticked, so no file
// leaves the list meanwhile.
TEST_F(ManagerTest, WholeListIsLimitedTo1000Files) {
    pending(990, at(0s));
    ASSERT_TRUE(manager_.start(at(0s), phoneA_));
    // Adding these through addPending() also ends the join that start() armed. Otherwise the ten
    // files below would go into the batch and not to the unassigned list.
    pending(5, at(1s));
    std::vector<std::string> more = make(10);
    AddResult result = manager_.add(more, at(2s));
    EXPECT_FALSE(result.joined);
    EXPECT_EQ(result.added, 5);
    ASSERT_EQ(result.rejections.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result.rejections[i].path, more[5 + i]);
        EXPECT_EQ(result.rejections[i].err.text(), "The list is limited to 1000 files");
    }
    EXPECT_EQ(manager_.len(), 1000);
    EXPECT_EQ(manager_.pendingLen(), 10);
}

TEST_F(ManagerTest, AddJoinsTheOnlyRunningBatch) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    std::vector<std::string> late = make(2);
    AddResult result = manager_.add(late, at(3s));
    EXPECT_TRUE(result.joined);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(manager_.pendingLen(), 0);
    ASSERT_EQ(pathsOf(id).size(), 3u);
    EXPECT_EQ(pathsOf(id)[1], late[0]);

    // One second after the join is enough here because the batch still has a file in flight. A
    // batch that is settling makes a late file wait longer, as JoiningASettlingBatchDelaysItsEnd
    // shows.
    EXPECT_FALSE(manager_.tick(at(4s)));
    ASSERT_EQ(senders_.count(), 3u) << "joined files go beside the one in flight";
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(senders_.at(i).path, late[i - 1]);
        EXPECT_EQ(senders_.at(i).device.key, phoneA_.key) << "joined files go to the batch's receiver";
    }
}

// The files of the running batches: those confirmed since each batch
// started (or was retried), of those and the files still in it. A batch that
// has sent its last file and waits for late ones still counts; one that
// stopped no longer does; one retried counts afresh.
TEST_F(ManagerTest, FilesOfRunningBatchesCountFromTheirStartUntilTheyStopOrFinish) {
    // The pair is files confirmed, then total. For batch 1 it goes from 0 of 3 to 1 of 3. The file
    // that joins then raises the total to 4, and the second confirmation gives 2 of 4.
    auto files = [this] { return manager_.fileProgress(); };
    pending(1, at(0s));
    EXPECT_EQ(files(), (FileProgress{0, 0})) << "nothing runs";
    const std::uint64_t first = sending(phoneA_, at(0s));
    ASSERT_EQ(senders_.count(), 1u);
    ASSERT_TRUE(manager_.add(make(2), at(2s)).joined);
    EXPECT_FALSE(manager_.tick(at(2s)));
    ASSERT_EQ(senders_.count(), 3u);
    EXPECT_EQ(files(), (FileProgress{0, 3})) << "batch 1 with three files";
    senders_.at(0).succeed();
    EXPECT_FALSE(manager_.tick(at(3s)));
    EXPECT_EQ(files(), (FileProgress{1, 3})) << "its first is confirmed";
    ASSERT_TRUE(manager_.add(make(1), at(3s)).joined);
    senders_.at(1).succeed();
    EXPECT_FALSE(manager_.tick(at(3s)));
    EXPECT_EQ(files(), (FileProgress{2, 4})) << "a file joins and the second is confirmed";

    // Both numbers are sums over the running batches: 2 of 4 plus 0 of 1 gives 2 of 5. Once batch
    // 2 is confirmed by the tick at 6.5 s it settles for 1.5 s, until 8 s, so the tick at 9 s
    // finds it finished and takes its 1 of 1 out of the sums again.
    pending(1, at(4s));
    sending(phoneB_, at(4s));
    EXPECT_EQ(files(), (FileProgress{2, 5})) << "batch 2 starts beside it";
    senders_.last().succeed();
    EXPECT_FALSE(manager_.tick(at(6500ms)));
    EXPECT_EQ(files(), (FileProgress{3, 5})) << "batch 2 has sent its file and waits for late ones";
    EXPECT_FALSE(manager_.tick(at(9s)));
    EXPECT_EQ(files(), (FileProgress{2, 4})) << "batch 2 has finished";

    // Batch 1 still holds two files, the second of the pair that joined first and the one that
    // joined alone. Both stay in the list when it stops, which is why the retry starts at 0 of 2
    // and not at 2 of 4.
    for (FakeState* running : senders_.active()) running->fail("refused");
    EXPECT_TRUE(manager_.tick(at(10s)));
    EXPECT_EQ(files(), (FileProgress{0, 0})) << "batch 1 stopped";
    ASSERT_TRUE(manager_.retry(first, at(11s), phoneA_));
    EXPECT_EQ(files(), (FileProgress{0, 2})) << "batch 1 retried: counted afresh";
    EXPECT_FALSE(manager_.tick(at(13s)));
    for (FakeState* running : senders_.active()) running->succeed();
    EXPECT_FALSE(manager_.tick(at(14s)));
    EXPECT_EQ(files(), (FileProgress{2, 2})) << "it sends both and waits for late ones";
    // The confirmations were seen at 14 s, so settling ends at 15.5 s and this tick is past it.
    EXPECT_FALSE(manager_.tick(at(16s)));
    EXPECT_EQ(files(), (FileProgress{0, 0})) << "it has finished";
}

// Changing the receiver ends the join for good, and going back does not restore it. So of the
// three files added only the first reaches the batch, which ends with two files, while the other
// two stay unassigned.
TEST_F(ManagerTest, SelectingAnotherReceiverEndsTheJoin) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    manager_.selectTarget(phoneA_.key);
    EXPECT_TRUE(manager_.add(make(1), at(3s)).joined) << "the same receiver keeps the join";
    manager_.selectTarget(phoneB_.key);
    EXPECT_FALSE(manager_.add(make(1), at(4s)).joined);
    manager_.selectTarget(phoneA_.key);
    EXPECT_FALSE(manager_.add(make(1), at(5s)).joined) << "selecting A again does not re-arm";
    EXPECT_EQ(manager_.pendingLen(), 2);
    EXPECT_EQ(pathsOf(id).size(), 2u);
}

// A batch whose files are all confirmed settles for 1.5 s before it ends, and a file that joins
// meanwhile starts that wait again. Confirmed at 3 s, it would end at 4.5 s; the join at 4 s moves
// this to 5.5 s. The tick at 5 s therefore neither finishes the batch nor sends the file, and the
// one at 5.5 s sends it.
TEST_F(ManagerTest, JoiningASettlingBatchDelaysItsEnd) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));  // first tick at 2 s
    senders_.last().succeed();
    EXPECT_FALSE(manager_.tick(at(3s)));  // settling until 4.5 s
    EXPECT_EQ(manager_.status(id).key, "queue.batch_status");
    EXPECT_EQ(english(manager_.status(id)), "A via eth1 (192.0.2.1):\nSaved: 1. Checking for late selections…");
    std::vector<std::string> late = make(1);
    ASSERT_TRUE(manager_.add(late, at(4s)).joined);
    EXPECT_FALSE(manager_.tick(at(5s)));
    EXPECT_EQ(manager_.onlyActive(), id) << "the batch waits instead of finishing";
    EXPECT_EQ(senders_.count(), 1u);
    EXPECT_FALSE(manager_.tick(at(5500ms)));
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.last().path, late[0]);
}

// With two batches running there is no single batch a late file could belong to, so add() leaves
// it unassigned.
TEST_F(ManagerTest, SecondBatchLeavesTheJoinDisarmed) {
    pending(1, at(0s));
    std::uint64_t first = sending(phoneA_, at(0s));
    pending(1, at(3s));
    std::uint64_t second = sending(phoneB_, at(3s));
    EXPECT_NE(first, second);
    AddResult result = manager_.add(make(1), at(6s));
    EXPECT_FALSE(result.joined);
    EXPECT_EQ(manager_.pendingLen(), 1);
}

// Whether files may join is decided at the moment of the retry, not when files are added later.
// The second half shows this by emptying the unassigned list after the retry: the join still stays
// off.
TEST_F(ManagerTest, RetryArmsTheJoinOnlyWhenAlone) {
    std::uint64_t id = stoppedBatch(phoneA_, at(0s));
    ASSERT_TRUE(manager_.retry(id, at(4s), phoneA_));
    EXPECT_TRUE(manager_.add(make(1), at(5s)).joined);

    // With unassigned files waiting, a retry does not arm the join.
    EXPECT_FALSE(manager_.tick(at(7s)));
    // Both the original file and the joined one may be in flight by now, so every active transfer
    // is failed and not just the last.
    for (FakeState* running : senders_.active()) running->fail("refused");
    ASSERT_TRUE(manager_.tick(at(8s)));
    std::vector<std::string> waiting = pending(1, at(9s));
    ASSERT_TRUE(manager_.retry(id, at(10s), phoneA_));
    // Number 0 stands for the unassigned list, so this row names a waiting file and no batch.
    ASSERT_TRUE(manager_.remove(Entry{0, waiting[0], {}, false}));
    EXPECT_FALSE(manager_.add(make(1), at(11s)).joined) << "not even once the unassigned list is empty";
}

// Two batches toward one receiver share its slots: the second gets one file
// in flight beside a first that holds them all, then its even part as the
// first's files end, and never more than the first leaves free; a batch to
// another receiver is not held back.
TEST_F(ManagerTest, TwoBatchesToOneReceiverShareItsSlots) {
    // This test needs queues with an explicit limit of kMaxInFlight, so it uses its own manager
    // and not the fixture's. The senders are declared first so that they outlive it.
    FakeSenders senders;
    Manager manager([factory = senders.factory()] { return std::make_unique<Queue>(factory, kMaxInFlight); });
    auto inFlightTo = [&senders](const std::string& name) {
        int count = 0;
        for (FakeState* state : senders.active()) count += state->device.name == name ? 1 : 0;
        return count;
    };
    // Only the key and the name differ from phoneA_. The slots are still shared, so the manager
    // cannot be telling receivers apart by either of these; the new name lets inFlightTo() count
    // the two batches separately.
    netlan::Device sameAgain = phoneA_;
    sameAgain.key += "-over-another-adapter";
    sameAgain.name = "A again";
    ASSERT_EQ(manager.addPending(make(200), at(0s)).added, 200);
    ASSERT_TRUE(manager.start(at(0s), phoneA_));
    EXPECT_FALSE(manager.tick(at(2s)));
    EXPECT_EQ(inFlightTo("A"), kMaxInFlight) << "alone, a batch may have every slot";

    ASSERT_EQ(manager.addPending(make(100), at(2s)).added, 100);
    ASSERT_TRUE(manager.start(at(2s), sameAgain));
    ASSERT_EQ(manager.addPending(make(100), at(2s)).added, 100);
    ASSERT_TRUE(manager.start(at(2s), phoneB_));
    EXPECT_FALSE(manager.tick(at(4s)));
    EXPECT_EQ(inFlightTo("A again"), 1) << "one beside a batch that holds every slot";
    EXPECT_EQ(inFlightTo("B"), kMaxInFlight) << "another receiver's slots are its own";

    // At most 6 times 12, or 72, of the first batch's 200 files end here, so it still has files to
    // send and does not give up slots by running out. The sum is checked after each tick because
    // slots could be handed out twice in any round, not just the last.
    for (int round = 0; round < 6; ++round) {
        int ended = 0;
        for (FakeState* state : senders.active()) {
            // The name is tested first, so ended counts transfers to A alone and those of the
            // other two batches stay in flight.
            if (state->device.name == "A" && ended++ < 12) state->succeed();
        }
        EXPECT_FALSE(manager.tick(at(5s + round * 1s)));
        EXPECT_LE(inFlightTo("A") + inFlightTo("A again"), kMaxInFlight) << round;
    }
    EXPECT_EQ(inFlightTo("A"), kMaxInFlight / 2);
    EXPECT_EQ(inFlightTo("A again"), kMaxInFlight / 2);
    manager.close();
}

// A started batch counts towards the limit at once, with no tick needed. A refused start() changes
// nothing in the list: the file stays unassigned and can be started later.
TEST_F(ManagerTest, AtMost64BatchesSendAtOnce) {
    for (int i = 0; i < kMaxActiveBatches; ++i) {
        pending(1, at(0s));
        ASSERT_TRUE(manager_.start(at(0s), receiver(numbered("R", i), i + 1)));
    }
    std::vector<std::string> waiting = pending(1, at(1s));
    EXPECT_FALSE(manager_.start(at(1s), phoneA_));
    EXPECT_EQ(manager_.pendingLen(), 1);
    EXPECT_EQ(manager_.activeCount(), 64);
    EXPECT_EQ(manager_.entries().front().path, waiting[0]);
    // While batches run, number 0 shows the summary, so the reason for the refusal is hidden until
    // they have all been cancelled.
    EXPECT_EQ(english(manager_.status(0)), "Active batches: 64. Unassigned: 1.\nSelect a file for details.");

    for (const Entry& entry : manager_.entries()) {
        if (entry.batchId != 0) manager_.cancel(entry.batchId);
    }
    EXPECT_FALSE(manager_.active());
    EXPECT_EQ(english(manager_.status(0)), "At most 64 batches may send at the same time.")
        << "the unassigned list's notice shows once nothing runs";
    // The refusal is stored both with the unassigned list and with the manager itself. Clearing
    // the list discards the first, and the second still shows. Files added afterwards replace it
    // with the ready text.
    manager_.clear();
    EXPECT_EQ(english(manager_.status(0)), "At most 64 batches may send at the same time.")
        << "the manager's own notice";
    pending(1, at(2s));
    EXPECT_EQ(manager_.status(0).key, "queue.ready");
}

// A stopped batch does not count as active, so 64 others can start beside it. The refused retry is
// reported in that batch's own status, unlike a refused start(), which has no batch to report to.
TEST_F(ManagerTest, RetryIsRefusedAt64ActiveBatches) {
    std::uint64_t stopped = stoppedBatch(phoneA_, at(0s));
    for (int i = 0; i < kMaxActiveBatches; ++i) {
        pending(1, at(4s));
        ASSERT_TRUE(manager_.start(at(4s), receiver(numbered("R", i), i + 10)));
    }
    EXPECT_FALSE(manager_.retry(stopped, at(5s), phoneA_));
    EXPECT_EQ(english(manager_.status(stopped)),
              "A via eth1 (192.0.2.1):\nAt most 64 batches may send at the same time.");
    EXPECT_EQ(manager_.status(0).key, "queue.parallel_status");
    // clear() spares running batches, so close() has to stop them first. With every batch gone,
    // number 0 falls back to the manager's own notice.
    manager_.close();
    manager_.clear();
    EXPECT_EQ(manager_.status(0).key, "send.initial") << "the manager's own notice is untouched";
}

// The confirmed file leaves the list and the failed one stays in its batch as an inactive row that
// can be removed. The event comes out of a single tick; the next one returns nothing.
TEST_F(ManagerTest, StoppedBatchReportsOnceAndCanBeRetried) {
    std::vector<std::string> paths = pending(2, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.at(0).succeed();
    EXPECT_FALSE(manager_.tick(at(3s)));
    senders_.at(1).fail("connection reset");

    std::optional<i18n::Message> event = manager_.tick(at(4s));
    ASSERT_TRUE(event);
    EXPECT_EQ(english(*event), "Receiver: A via eth1 (192.0.2.1)\n\nStopped on “" + fileName(paths[1]) +
                                   "” after 1 saved.\nSending failed: connection reset\n\nUnsent files remain in "
                                   "the list. A file saved without confirmation may be duplicated on retry.");
    EXPECT_FALSE(manager_.tick(at(5s)));

    std::vector<Entry> rows = manager_.entries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].batchId, id);
    EXPECT_EQ(rows[0].path, paths[1]);
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[0].device, phoneA_);
    EXPECT_TRUE(manager_.canRemove(rows[0]));
    EXPECT_EQ(manager_.editableCount(), 1);
    EXPECT_EQ(english(manager_.status(0)),
              "Stopped files: 1. Select a stopped batch and receiver to retry.");

    ASSERT_TRUE(manager_.retry(id, at(6s), phoneB_));
    // A retry needs no waiting time: a tick at the very time of the retry already has the file on
    // its way to the new receiver.
    EXPECT_FALSE(manager_.tick(at(6s)));
    EXPECT_EQ(manager_.entries()[0].batchId, id) << "the batch keeps its number";
    EXPECT_EQ(senders_.last().device.key, phoneB_.key);
    // The file saved in the first run is not counted, so the text says 1/1 and not 2/2.
    EXPECT_EQ(english(manager_.status(id)), "B via eth2 (192.0.2.1):\nFile 1/1: Connecting to B…")
        << "completed counts from 0 again";
    EXPECT_FALSE(manager_.retry(id, at(7s), phoneB_)) << "already running";
    EXPECT_FALSE(manager_.retry(999, at(7s), phoneB_));
}

// Both batches stop within the tick at 3 s, but a tick returns one event, so the second has to be
// kept for the tick at 4 s. Events come out in batch order and none is lost.
TEST_F(ManagerTest, EventsOfOneTickComeOutInOrder) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    pending(1, at(0s));
    sending(phoneB_, at(0s));
    senders_.at(0).fail("first");
    senders_.at(1).fail("second");
    std::optional<i18n::Message> one = manager_.tick(at(3s));
    std::optional<i18n::Message> two = manager_.tick(at(4s));
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_TRUE(english(*one).starts_with("Receiver: A via eth1")) << english(*one);
    EXPECT_NE(english(*one).find("Sending failed: first"), std::string::npos);
    EXPECT_TRUE(english(*two).starts_with("Receiver: B via eth2")) << english(*two);
    EXPECT_FALSE(manager_.tick(at(5s)));
}

TEST_F(ManagerTest, FinishedBatchIsDroppedAndItsStatusShown) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().succeed();
    EXPECT_FALSE(manager_.tick(at(3s)));
    EXPECT_EQ(manager_.entries().size(), 0u) << "the confirmed file has left the list";
    EXPECT_EQ(manager_.status(0).key, "queue.parallel_status");
    // The confirmation was seen at 3 s, so 4.5 s is the exact end of the 1.5 s of settling and the
    // boundary itself already counts as finished.
    EXPECT_FALSE(manager_.tick(at(4500ms)));
    EXPECT_FALSE(manager_.active());
    EXPECT_EQ(manager_.onlyActive(), 0u);
    const std::string finished = "A via eth1 (192.0.2.1):\nSaved by receiver: 1 file.";
    EXPECT_EQ(english(manager_.status(0)), finished);
    // status() does not fail for a number that no longer exists but gives the manager's notice, so
    // a caller may still hold the number of a finished batch.
    EXPECT_EQ(english(manager_.status(id)), finished) << "the batch is gone; the notice remains";
    EXPECT_FALSE(manager_.cancel(id));
    pending(1, at(5s));
    EXPECT_EQ(manager_.status(0).key, "queue.ready");
}

// The confirmation and the cancel meet between two ticks. The next tick still takes in the
// confirmation, finds no file left and reports the batch as saved, not as cancelled.
TEST_F(ManagerTest, CancelledBatchWithNothingLeftIsDroppedOnTheNextTick) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().succeed();  // confirmed, but not yet seen by a tick
    EXPECT_FALSE(manager_.cancel(999));
    ASSERT_TRUE(manager_.cancel(id));
    EXPECT_FALSE(manager_.cancel(id)) << "no longer active";
    EXPECT_FALSE(manager_.tick(at(3s)));
    EXPECT_TRUE(manager_.entries().empty());
    EXPECT_EQ(english(manager_.status(0)), "A via eth1 (192.0.2.1):\nSaved by receiver: 1 file.");
}

TEST_F(ManagerTest, CancelEndsTheJoinAndKeepsTheFiles) {
    pending(2, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    ASSERT_TRUE(manager_.cancel(id));
    EXPECT_EQ(senders_.last().cancels, 1);
    EXPECT_FALSE(manager_.add(make(1), at(3s)).joined);
    // A cancel is no failure, so this tick returns no event; the outcome is found in the batch's
    // status alone.
    EXPECT_FALSE(manager_.tick(at(4s)));
    EXPECT_EQ(pathsOf(id).size(), 2u);
    EXPECT_EQ(english(manager_.status(id)),
              "A via eth1 (192.0.2.1):\nCancelled. Saved: 0; remaining: 2. The last file may already have been "
              "saved.");
}

// A row can be removed when its batch number and its path both match a file that is unassigned or
// in a stopped batch. The batch here has not been ticked yet, but start() alone already locks its
// files.
TEST_F(ManagerTest, RemoveTakesOnlyEditableRows) {
    std::vector<std::string> waiting = pending(2, at(0s));
    EXPECT_TRUE(manager_.start(at(0s), phoneA_));
    std::vector<std::string> unassigned = pending(1, at(1s));
    std::uint64_t running = manager_.entries().back().batchId;

    Entry inRunningBatch{running, waiting[1], phoneA_, true};
    EXPECT_FALSE(manager_.canRemove(inRunningBatch));
    EXPECT_FALSE(manager_.remove(inRunningBatch));
    Entry wrongCase{0, unassigned[0], {}, false};
    // toupper() is undefined for negative values, which a plain char can hold, so the character
    // goes through unsigned char first.
    for (char& c : wrongCase.path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(manager_.canRemove(wrongCase)) << "paths compare exactly";
    EXPECT_FALSE(manager_.canRemove(Entry{999, waiting[0], {}, false}));
    EXPECT_FALSE(manager_.canRemove(Entry{0, waiting[0], {}, false})) << "not an unassigned file";

    Entry mine{0, unassigned[0], {}, false};
    EXPECT_TRUE(manager_.remove(mine));
    EXPECT_EQ(manager_.pendingLen(), 0);
    EXPECT_FALSE(manager_.remove(mine));
    EXPECT_EQ(pathsOf(running).size(), 2u);
}

// A batch without files is not kept: its number can no longer be retried, and its status falls
// back to the manager's own notice, still the initial one here.
TEST_F(ManagerTest, RemovingTheLastFileOfAStoppedBatchDropsIt) {
    std::vector<std::string> paths = pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.tick(at(3s)));
    std::optional<Entry> row = firstEntryOf(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, paths[0]);
    ASSERT_TRUE(manager_.remove(*row));
    EXPECT_TRUE(manager_.entries().empty());
    EXPECT_EQ(manager_.len(), 0);
    EXPECT_FALSE(manager_.retry(id, at(4s), phoneA_)) << "the batch is gone";
    EXPECT_EQ(manager_.status(id).key, "send.initial");
}

TEST_F(ManagerTest, ClearLeavesRunningBatchesAlone) {
    std::uint64_t stopped = stoppedBatch(phoneA_, at(0s));
    pending(2, at(4s));
    std::uint64_t running = sending(phoneB_, at(4s));
    pending(1, at(7s));
    // One file of the stopped batch and one unassigned file make 2; the two files of the running
    // batch are not editable and do not count.
    ASSERT_EQ(manager_.editableCount(), 2);

    EXPECT_TRUE(manager_.clear());
    std::vector<Entry> rows = manager_.entries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].batchId, running);
    EXPECT_TRUE(rows[0].active);
    EXPECT_EQ(pathsOf(stopped).size(), 0u);
    EXPECT_EQ(manager_.pendingLen(), 0);
    EXPECT_FALSE(manager_.clear()) << "nothing editable was left";
    EXPECT_EQ(manager_.entries().size(), 2u);
}

// Zero means either that nothing runs or that more than one batch does, so it must not be read as
// an idle manager. A cancel takes effect here without a tick.
TEST_F(ManagerTest, OnlyActiveNamesTheSingleRunningBatch) {
    EXPECT_EQ(manager_.onlyActive(), 0u);
    pending(1, at(0s));
    std::uint64_t first = sending(phoneA_, at(0s));
    EXPECT_EQ(manager_.onlyActive(), first);
    pending(1, at(0s));
    std::uint64_t second = sending(phoneB_, at(0s));
    EXPECT_EQ(manager_.onlyActive(), 0u);
    manager_.cancel(first);
    EXPECT_EQ(manager_.onlyActive(), second);
}

// Automatic start needs at least one unassigned file and is held back while a stopped batch is
// selected. Selecting nothing, a running batch or a number that does not exist does not prevent
// it.
TEST_F(ManagerTest, AutoStartIsNotInOrderWithAStoppedBatchSelected) {
    EXPECT_FALSE(manager_.mayAutoStartPending(0)) << "nothing unassigned";
    std::uint64_t stopped = stoppedBatch(phoneA_, at(0s));
    pending(1, at(4s));
    std::uint64_t running = sending(phoneB_, at(4s));
    pending(1, at(5s));
    EXPECT_TRUE(manager_.mayAutoStartPending(0));
    EXPECT_TRUE(manager_.mayAutoStartPending(running));
    EXPECT_TRUE(manager_.mayAutoStartPending(999));
    EXPECT_FALSE(manager_.mayAutoStartPending(stopped));
}

// The notice is set while a file is unassigned, yet it survives clearing the list, so setNotice()
// must reach the manager's own notice as well.
TEST_F(ManagerTest, NoticeGoesToTheUnassignedList) {
    EXPECT_EQ(manager_.status(0).key, "send.initial");
    pending(1, at(0s));
    manager_.setNotice(i18n::msg("send.receiver_gone"));
    EXPECT_EQ(manager_.status(0).key, "send.receiver_gone");
    manager_.clear();
    EXPECT_EQ(manager_.status(0).key, "send.receiver_gone") << "the manager's own notice";
}

// The batch keeps running; ending the join changes only where later files go.
TEST_F(ManagerTest, DisarmJoinSendsLaterFilesToTheUnassignedList) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    manager_.disarmJoin();
    EXPECT_FALSE(manager_.add(make(1), at(3s)).joined);
    EXPECT_EQ(manager_.pendingLen(), 1);
}

// If each transfer were cancelled and closed in turn, the second would go on sending while the
// first was waited for. The recorded calls fix the order: all cancels, then all closes. Afterwards
// the list still accepts files, but they stay unassigned and a tick starts no new transfer.
TEST_F(ManagerTest, CloseCancelsEveryTransferBeforeWaitingForAny) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    pending(1, at(0s));
    sending(phoneB_, at(0s));
    manager_.close();
    const std::string a = senders_.at(0).path;
    const std::string b = senders_.at(1).path;
    EXPECT_EQ(senders_.calls(), (std::vector<std::string>{"cancel " + a, "cancel " + b, "close " + a, "close " + b}));
    EXPECT_FALSE(manager_.active());
    EXPECT_FALSE(manager_.add(make(1), at(3s)).joined);
    EXPECT_FALSE(manager_.tick(at(4s)));
    EXPECT_EQ(senders_.count(), 2u);
}

}  // namespace
}  // namespace ambrix::sendqueue
