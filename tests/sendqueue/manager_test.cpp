/*
 * Drives the batch manager through fake transfers and a clock passed in as plain time points, so
 * nothing waits for real time. Files begin unassigned, Start turns them into a numbered batch for
 * one receiver, and Tick starts transfers. A test ends a transfer by hand through senders_, and a
 * later Tick notices the result, goes on to the next file or returns a message about a stopped
 * batch. Several cases follow the join, which sends newly added files straight into the only
 * running batch until something disarms it.
 */
#include "sendqueue/manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "fake_transfer.h"

namespace ambrix::sendqueue {
namespace {

using namespace testing;

// The leading :: is needed: inside this namespace, plain "testing" finds the helpers' own
// namespace before GoogleTest's.
class ManagerTest : public ::testing::Test {
protected:
    // made_ gives each call its own prefix, such as m0-0.txt and then m1-0.txt. Without it a
    // second call would return the paths of the first.
    std::vector<std::string> make(int count) {
        return files_.make(count, numbered("m", made_++, "-"));
    }
    // New unassigned files, added so that the join is disarmed.
    std::vector<std::string> pending(int count, SteadyClock::time_point when) {
        std::vector<std::string> paths = make(count);
        EXPECT_EQ(manager_.AddPending(paths, when).Added, count);
        return paths;
    }
    // Starts the unassigned files towards `device` and ticks until the first
    // file is in flight; returns the batch number.
    std::uint64_t sending(const netlan::Device& device, SteadyClock::time_point when) {
        // Compared after the tick to prove that it really started a transfer. Other batches may
        // have started some earlier, so the count need not begin at zero.
        std::size_t before = senders_.count();
        EXPECT_TRUE(manager_.Start(when, device));
        // Relies on the newest batch being listed last, so it must be read right after Start.
        std::uint64_t id = manager_.Entries().back().BatchID;
        // An empty result means no batch has stopped; it does not mean that nothing happened.
        EXPECT_FALSE(manager_.Tick(when + 2s));
        EXPECT_GT(senders_.count(), before);
        return id;
    }
    // Batch number 0 stands for the unassigned files; an unknown number gives an empty list.
    std::vector<std::string> pathsOf(std::uint64_t id) const {
        std::vector<std::string> paths;
        for (const Entry& entry : manager_.Entries()) {
            if (entry.BatchID == id) paths.push_back(entry.Path);
        }
        return paths;
    }
    std::optional<Entry> firstEntryOf(std::uint64_t id) const {
        for (const Entry& entry : manager_.Entries()) {
            if (entry.BatchID == id) return entry;
        }
        return std::nullopt;
    }

    netlan::Device phoneA_ = receiver("A", 1);
    netlan::Device phoneB_ = receiver("B", 2);
    // Must stay declared before manager_, whose initialiser calls senders_.factory().
    FakeSenders senders_;
    TestFiles files_;
    // Each batch list gets its own Queue, but all of them share one factory, so senders_ records
    // the transfers of all batches in a single sequence.
    Manager manager_{[factory = senders_.factory()] { return std::make_unique<Queue>(factory); }};
    int made_ = 0;
};

// The limit covers batches and unassigned files together: 990 in the batch and 5 unassigned leave
// room for 5 of the 10 offered. The unassigned list then holds 10 and the whole list 1000.
TEST_F(ManagerTest, WholeListIsLimitedTo1000Files) {
    pending(990, at(0s));
    ASSERT_TRUE(manager_.Start(at(0s), phoneA_));
    pending(5, at(1s));
    std::vector<std::string> more = make(10);
    AddResult result = manager_.Add(more, at(2s));
    EXPECT_FALSE(result.Joined);
    EXPECT_EQ(result.Added, 5);
    ASSERT_EQ(result.Rejections.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result.Rejections[i].Path, more[5 + i]);
        EXPECT_EQ(result.Rejections[i].Err.text(), "The list is limited to 1000 files");
    }
    EXPECT_EQ(manager_.Len(), 1000);
    EXPECT_EQ(manager_.PendingLen(), 10);
}

// Joined files go behind the batch's own file and never pass through the unassigned list. Once the
// first transfer succeeds, the next tick starts late[0].
TEST_F(ManagerTest, AddJoinsTheOnlyRunningBatch) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    std::vector<std::string> late = make(2);
    AddResult result = manager_.Add(late, at(3s));
    EXPECT_TRUE(result.Joined);
    EXPECT_EQ(result.Added, 2);
    EXPECT_EQ(manager_.PendingLen(), 0);
    ASSERT_EQ(pathsOf(id).size(), 3u);
    EXPECT_EQ(pathsOf(id)[1], late[0]);

    senders_.last().succeed();
    EXPECT_FALSE(manager_.Tick(at(4s)));
    EXPECT_EQ(senders_.last().path, late[0]);
    EXPECT_EQ(senders_.last().device.Key, phoneA_.Key) << "joined files go to the batch's receiver";
}

// Disarming is final until something arms the join again. The first Add joins, so the batch has 2
// files; the other two stay unassigned although A is selected once more.
TEST_F(ManagerTest, SelectingAnotherReceiverEndsTheJoin) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    manager_.SelectTarget(phoneA_.Key);
    EXPECT_TRUE(manager_.Add(make(1), at(3s)).Joined) << "the same receiver keeps the join";
    manager_.SelectTarget(phoneB_.Key);
    EXPECT_FALSE(manager_.Add(make(1), at(4s)).Joined);
    manager_.SelectTarget(phoneA_.Key);
    EXPECT_FALSE(manager_.Add(make(1), at(5s)).Joined) << "selecting A again does not re-arm";
    EXPECT_EQ(manager_.PendingLen(), 2);
    EXPECT_EQ(pathsOf(id).size(), 2u);
}

// After its last file a batch stays active for 1.5 s in case more files arrive. The tick at 3 s
// sees the success and sets the end to 4.5 s; the join at 4 s starts the wait afresh, so late[0]
// goes out at 5.5 s and not at 5 s.
TEST_F(ManagerTest, JoiningASettlingBatchDelaysItsEnd) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));  // first tick at 2 s
    senders_.last().succeed();
    EXPECT_FALSE(manager_.Tick(at(3s)));  // settling until 4.5 s
    EXPECT_EQ(manager_.Status(id).Key, "queue.batch_status");
    EXPECT_EQ(english(manager_.Status(id)), "A via eth1 (192.0.2.1):\nSaved: 1. Checking for late selections…");
    std::vector<std::string> late = make(1);
    ASSERT_TRUE(manager_.Add(late, at(4s)).Joined);
    EXPECT_FALSE(manager_.Tick(at(5s)));
    EXPECT_EQ(manager_.OnlyActive(), id) << "the batch waits instead of finishing";
    EXPECT_EQ(senders_.count(), 1u);
    EXPECT_FALSE(manager_.Tick(at(5500ms)));
    ASSERT_EQ(senders_.count(), 2u);
    EXPECT_EQ(senders_.last().path, late[0]);
}

// With two batches running, a new file has no single destination, so it stays unassigned.
TEST_F(ManagerTest, SecondBatchLeavesTheJoinDisarmed) {
    pending(1, at(0s));
    std::uint64_t first = sending(phoneA_, at(0s));
    pending(1, at(3s));
    std::uint64_t second = sending(phoneB_, at(3s));
    EXPECT_NE(first, second);
    AddResult result = manager_.Add(make(1), at(6s));
    EXPECT_FALSE(result.Joined);
    EXPECT_EQ(manager_.PendingLen(), 1);
}

// A retry arms the join only if no unassigned files exist at that moment. The condition is judged
// once, at the retry, and not again when the list empties later.
TEST_F(ManagerTest, RetryArmsTheJoinOnlyWhenAlone) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(3s)));
    ASSERT_TRUE(manager_.Retry(id, at(4s), phoneA_));
    EXPECT_TRUE(manager_.Add(make(1), at(5s)).Joined);

    // With unassigned files waiting, a retry does not arm the join.
    EXPECT_FALSE(manager_.Tick(at(7s)));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(8s)));
    std::vector<std::string> waiting = pending(1, at(9s));
    ASSERT_TRUE(manager_.Retry(id, at(10s), phoneA_));
    // Number 0 marks the row as unassigned.
    ASSERT_TRUE(manager_.Remove(Entry{0, waiting[0], {}, false}));
    EXPECT_FALSE(manager_.Add(make(1), at(11s)).Joined) << "not even once the unassigned list is empty";
}

// No tick runs here, so no transfer starts; a batch counts as active from Start on. The refused
// files stay unassigned and are listed before the batches.
TEST_F(ManagerTest, AtMost64BatchesSendAtOnce) {
    for (int i = 0; i < kMaxActiveBatches; ++i) {
        pending(1, at(0s));
        ASSERT_TRUE(manager_.Start(at(0s), receiver(numbered("R", i), i + 1)));
    }
    std::vector<std::string> waiting = pending(1, at(1s));
    EXPECT_FALSE(manager_.Start(at(1s), phoneA_));
    EXPECT_EQ(manager_.PendingLen(), 1);
    EXPECT_EQ(manager_.ActiveCount(), 64);
    EXPECT_EQ(manager_.Entries().front().Path, waiting[0]);
    EXPECT_EQ(english(manager_.Status(0)), "Active batches: 64. Unassigned: 1.\nSelect a file for details.");

    for (const Entry& entry : manager_.Entries()) {
        if (entry.BatchID != 0) manager_.Cancel(entry.BatchID);
    }
    EXPECT_FALSE(manager_.Active());
    EXPECT_EQ(english(manager_.Status(0)), "At most 64 batches may send at the same time.")
        << "the unassigned list's notice shows once nothing runs";
    // Removes the unassigned list along with its notice. The same text still shows because the
    // refusal was also stored with the manager.
    manager_.Clear();
    EXPECT_EQ(english(manager_.Status(0)), "At most 64 batches may send at the same time.")
        << "the manager's own notice";
    // Fresh unassigned files replace the old refusal with the ready status.
    pending(1, at(2s));
    EXPECT_EQ(manager_.Status(0).Key, "queue.ready");
}

// The refusal belongs to the batch that was to be retried, so it shows under that batch's number
// and does not reach the general status.
TEST_F(ManagerTest, RetryIsRefusedAt64ActiveBatches) {
    pending(1, at(0s));
    std::uint64_t stopped = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(3s)));
    for (int i = 0; i < kMaxActiveBatches; ++i) {
        pending(1, at(4s));
        ASSERT_TRUE(manager_.Start(at(4s), receiver(numbered("R", i), i + 10)));
    }
    EXPECT_FALSE(manager_.Retry(stopped, at(5s), phoneA_));
    EXPECT_EQ(english(manager_.Status(stopped)),
              "A via eth1 (192.0.2.1):\nAt most 64 batches may send at the same time.");
    EXPECT_EQ(manager_.Status(0).Key, "queue.parallel_status");
    // Close ends the running batches, which lets Clear remove them. Only then does Status(0) fall
    // back to the manager's own notice.
    manager_.Close();
    manager_.Clear();
    EXPECT_EQ(manager_.Status(0).Key, "send.initial") << "the manager's own notice is untouched";
}

// One saved file leaves the list and the failed one stays. The stop is returned by a single Tick,
// and the stopped batch keeps its number and its unsent file until it is retried or removed.
TEST_F(ManagerTest, StoppedBatchReportsOnceAndCanBeRetried) {
    std::vector<std::string> paths = pending(2, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().succeed();
    EXPECT_FALSE(manager_.Tick(at(3s)));
    senders_.last().fail("connection reset");

    std::optional<i18n::Message> event = manager_.Tick(at(4s));
    ASSERT_TRUE(event);
    EXPECT_EQ(english(*event), "Receiver: A via eth1 (192.0.2.1)\n\nStopped on “" + fileName(paths[1]) +
                                   "” after 1 saved.\nSending failed: connection reset\n\nUnsent files remain in "
                                   "the list. A file saved without confirmation may be duplicated on retry.");
    EXPECT_FALSE(manager_.Tick(at(5s)));

    std::vector<Entry> rows = manager_.Entries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].BatchID, id);
    EXPECT_EQ(rows[0].Path, paths[1]);
    EXPECT_FALSE(rows[0].Active);
    EXPECT_EQ(rows[0].Device, phoneA_);
    EXPECT_TRUE(manager_.CanRemove(rows[0]));
    EXPECT_EQ(manager_.EditableCount(), 1);
    EXPECT_EQ(english(manager_.Status(0)),
              "Stopped files: 1. Select a stopped batch and receiver to retry.");

    ASSERT_TRUE(manager_.Retry(id, at(6s), phoneB_));
    // A retry needs no waiting time: a tick at the same moment already starts the transfer.
    EXPECT_FALSE(manager_.Tick(at(6s)));
    EXPECT_EQ(manager_.Entries()[0].BatchID, id) << "the batch keeps its number";
    EXPECT_EQ(senders_.last().device.Key, phoneB_.Key);
    // Counting restarts with what is left, so the file that was second of two is now 1/1.
    EXPECT_EQ(english(manager_.Status(id)), "B via eth2 (192.0.2.1):\nFile 1/1: Connecting to B…")
        << "completed counts from 0 again";
    EXPECT_FALSE(manager_.Retry(id, at(7s), phoneB_)) << "already running";
    EXPECT_FALSE(manager_.Retry(999, at(7s), phoneB_));
}

// Tick returns at most one message. Both batches fail before the tick at 3 s, so the second
// message has to be held for the next call and not lost.
TEST_F(ManagerTest, EventsOfOneTickComeOutInOrder) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    pending(1, at(0s));
    sending(phoneB_, at(0s));
    senders_.at(0).fail("first");
    senders_.at(1).fail("second");
    std::optional<i18n::Message> one = manager_.Tick(at(3s));
    std::optional<i18n::Message> two = manager_.Tick(at(4s));
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_TRUE(english(*one).starts_with("Receiver: A via eth1")) << english(*one);
    EXPECT_NE(english(*one).find("Sending failed: first"), std::string::npos);
    EXPECT_TRUE(english(*two).starts_with("Receiver: B via eth2")) << english(*two);
    EXPECT_FALSE(manager_.Tick(at(5s)));
}

// The file leaves the list at 3 s, but the batch stays active until its wait ends at 4.5 s. Then
// the batch is dropped and its final text lives on as the general notice.
TEST_F(ManagerTest, FinishedBatchIsDroppedAndItsStatusShown) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().succeed();
    EXPECT_FALSE(manager_.Tick(at(3s)));
    EXPECT_EQ(manager_.Entries().size(), 0u) << "the confirmed file has left the list";
    EXPECT_EQ(manager_.Status(0).Key, "queue.parallel_status");
    EXPECT_FALSE(manager_.Tick(at(4500ms)));
    EXPECT_FALSE(manager_.Active());
    EXPECT_EQ(manager_.OnlyActive(), 0u);
    const std::string finished = "A via eth1 (192.0.2.1):\nSaved by receiver: 1 file(s).";
    EXPECT_EQ(english(manager_.Status(0)), finished);
    // A number that no longer names a batch falls back to the general status.
    EXPECT_EQ(english(manager_.Status(id)), finished) << "the batch is gone; the notice remains";
    EXPECT_FALSE(manager_.Cancel(id));
    pending(1, at(5s));
    EXPECT_EQ(manager_.Status(0).Key, "queue.ready");
}

// Cancel has to take in a success that no tick has seen yet. Otherwise the saved file would stay
// listed as unsent and could be sent twice.
TEST_F(ManagerTest, CancelledBatchWithNothingLeftIsDroppedOnTheNextTick) {
    pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().succeed();  // confirmed, but not yet seen by a tick
    EXPECT_FALSE(manager_.Cancel(999));
    ASSERT_TRUE(manager_.Cancel(id));
    EXPECT_FALSE(manager_.Cancel(id)) << "no longer active";
    EXPECT_FALSE(manager_.Tick(at(3s)));
    EXPECT_TRUE(manager_.Entries().empty());
    EXPECT_EQ(english(manager_.Status(0)), "A via eth1 (192.0.2.1):\nSaved by receiver: 1 file(s).");
}

// The file in flight counts as remaining because its outcome is unknown, hence saved 0 and
// remaining 2. Both can be retried.
TEST_F(ManagerTest, CancelEndsTheJoinAndKeepsTheFiles) {
    pending(2, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    ASSERT_TRUE(manager_.Cancel(id));
    EXPECT_EQ(senders_.last().cancels, 1);
    EXPECT_FALSE(manager_.Add(make(1), at(3s)).Joined);
    EXPECT_FALSE(manager_.Tick(at(4s)));
    EXPECT_EQ(pathsOf(id).size(), 2u);
    EXPECT_EQ(english(manager_.Status(id)),
              "A via eth1 (192.0.2.1):\nCancelled. Saved: 0; remaining: 2. The last file may already have been "
              "saved.");
}

TEST_F(ManagerTest, RemoveTakesOnlyEditableRows) {
    std::vector<std::string> waiting = pending(2, at(0s));
    EXPECT_TRUE(manager_.Start(at(0s), phoneA_));
    std::vector<std::string> unassigned = pending(1, at(1s));
    std::uint64_t running = manager_.Entries().back().BatchID;

    // No tick has run, so this file is not being sent yet. It is still locked, because the whole
    // batch is active.
    Entry inRunningBatch{running, waiting[1], phoneA_, true};
    EXPECT_FALSE(manager_.CanRemove(inRunningBatch));
    EXPECT_FALSE(manager_.Remove(inRunningBatch));
    Entry wrongCase{0, unassigned[0], {}, false};
    // toupper takes an int that must fit an unsigned char, so a negative char from a non-ASCII
    // path has to be cast first.
    for (char& c : wrongCase.Path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(manager_.CanRemove(wrongCase)) << "paths compare exactly";
    EXPECT_FALSE(manager_.CanRemove(Entry{999, waiting[0], {}, false}));
    // The path exists, but in a batch. A row matches only when its number and path belong
    // together.
    EXPECT_FALSE(manager_.CanRemove(Entry{0, waiting[0], {}, false})) << "not an unassigned file";

    Entry mine{0, unassigned[0], {}, false};
    EXPECT_TRUE(manager_.Remove(mine));
    EXPECT_EQ(manager_.PendingLen(), 0);
    EXPECT_FALSE(manager_.Remove(mine));
    EXPECT_EQ(pathsOf(running).size(), 2u);
}

// An emptied batch does not linger: its number can no longer be retried, and its status falls back
// to the general notice.
TEST_F(ManagerTest, RemovingTheLastFileOfAStoppedBatchDropsIt) {
    std::vector<std::string> paths = pending(1, at(0s));
    std::uint64_t id = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(3s)));
    std::optional<Entry> row = firstEntryOf(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Path, paths[0]);
    ASSERT_TRUE(manager_.Remove(*row));
    EXPECT_TRUE(manager_.Entries().empty());
    EXPECT_EQ(manager_.Len(), 0);
    EXPECT_FALSE(manager_.Retry(id, at(4s), phoneA_)) << "the batch is gone";
    EXPECT_EQ(manager_.Status(id).Key, "send.initial");
}

TEST_F(ManagerTest, ClearLeavesRunningBatchesAlone) {
    pending(1, at(0s));
    std::uint64_t stopped = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(3s)));
    pending(2, at(4s));
    std::uint64_t running = sending(phoneB_, at(4s));
    pending(1, at(7s));
    // One file of the stopped batch and one unassigned; the two files of the running batch do not
    // count.
    ASSERT_EQ(manager_.EditableCount(), 2);

    EXPECT_TRUE(manager_.Clear());
    std::vector<Entry> rows = manager_.Entries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].BatchID, running);
    EXPECT_TRUE(rows[0].Active);
    EXPECT_EQ(pathsOf(stopped).size(), 0u);
    EXPECT_EQ(manager_.PendingLen(), 0);
    EXPECT_FALSE(manager_.Clear()) << "nothing editable was left";
    EXPECT_EQ(manager_.Entries().size(), 2u);
}

// The result is 0 both when nothing runs and when more than one batch does. A cancelled batch
// stops counting at once, even while its files are still listed.
TEST_F(ManagerTest, OnlyActiveNamesTheSingleRunningBatch) {
    EXPECT_EQ(manager_.OnlyActive(), 0u);
    pending(1, at(0s));
    std::uint64_t first = sending(phoneA_, at(0s));
    EXPECT_EQ(manager_.OnlyActive(), first);
    pending(1, at(0s));
    std::uint64_t second = sending(phoneB_, at(0s));
    EXPECT_EQ(manager_.OnlyActive(), 0u);
    manager_.Cancel(first);
    EXPECT_EQ(manager_.OnlyActive(), second);
}

// Only a selected stopped batch holds back the unassigned files, as the user may mean to retry it.
// Selecting nothing, a running batch or an unknown number does not, but there must be unassigned
// files to start.
TEST_F(ManagerTest, AutoStartIsNotInOrderWithAStoppedBatchSelected) {
    EXPECT_FALSE(manager_.MayAutoStartPending(0)) << "nothing unassigned";
    pending(1, at(0s));
    std::uint64_t stopped = sending(phoneA_, at(0s));
    senders_.last().fail("refused");
    ASSERT_TRUE(manager_.Tick(at(3s)));
    pending(1, at(4s));
    std::uint64_t running = sending(phoneB_, at(4s));
    pending(1, at(5s));
    EXPECT_TRUE(manager_.MayAutoStartPending(0));
    EXPECT_TRUE(manager_.MayAutoStartPending(running));
    EXPECT_TRUE(manager_.MayAutoStartPending(999));
    EXPECT_FALSE(manager_.MayAutoStartPending(stopped));
}

// The notice is kept in two places, with the unassigned files and with the manager, so clearing
// those files does not hide it.
TEST_F(ManagerTest, NoticeGoesToTheUnassignedList) {
    EXPECT_EQ(manager_.Status(0).Key, "send.initial");
    pending(1, at(0s));
    manager_.SetNotice(i18n::M("send.receiver_gone"));
    EXPECT_EQ(manager_.Status(0).Key, "send.receiver_gone");
    manager_.Clear();
    EXPECT_EQ(manager_.Status(0).Key, "send.receiver_gone") << "the manager's own notice";
}

// The batch keeps running here, so only the disarming can explain why the new file stays
// unassigned.
TEST_F(ManagerTest, DisarmJoinSendsLaterFilesToTheUnassignedList) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    manager_.DisarmJoin();
    EXPECT_FALSE(manager_.Add(make(1), at(3s)).Joined);
    EXPECT_EQ(manager_.PendingLen(), 1);
}

// Cancelling and closing one batch after the other would leave later transfers sending while an
// earlier one is waited for. The shared call log shows both cancels ahead of the first close.
TEST_F(ManagerTest, CloseCancelsEveryTransferBeforeWaitingForAny) {
    pending(1, at(0s));
    sending(phoneA_, at(0s));
    pending(1, at(0s));
    sending(phoneB_, at(0s));
    manager_.Close();
    const std::string a = senders_.at(0).path;
    const std::string b = senders_.at(1).path;
    EXPECT_EQ(senders_.calls(), (std::vector<std::string>{"cancel " + a, "cancel " + b, "close " + a, "close " + b}));
    EXPECT_FALSE(manager_.Active());
    EXPECT_FALSE(manager_.Add(make(1), at(3s)).Joined);
    // After Close a tick starts nothing, although both batches still have unsent files.
    EXPECT_FALSE(manager_.Tick(at(4s)));
    EXPECT_EQ(senders_.count(), 2u);
}

}  // namespace
}  // namespace ambrix::sendqueue
