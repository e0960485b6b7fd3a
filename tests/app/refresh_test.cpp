// The periodic refresh against fake controls, fake discovery and receiving,
// and a real send queue of fake transfers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

// Changes the state behind the window, calls sync(), and checks what the refresh wrote to the fake
// controls. Discovery, the receiver and the transfers are set through the harness, time moves only
// when a test advances the clock, and a transfer's result reaches the window at a later refresh.
// The tests cover texts, button states, both lists and their selections, event boxes, and
// refreshes that must write nothing. The fixture's window is built before each test; case tables
// build a fresh harness per row so that no state carries over.
class RefreshTest : public ::testing::Test {
protected:
    // build() also fills the controls once, so tests may check the first texts without calling
    // sync().
    void SetUp() override { h.build(); }

    FakeControl& control(Handle handle) { return h.control(handle); }
    const std::string& shown(Handle handle) { return control(handle).text; }
    std::string en(std::string_view key) { return h.english().T(key); }
    // The user clicks a queue row.
    void pick(const std::string& path) {
        // rowOf gives -1 for a path that isn't listed. The ASSERT leaves only this helper, and the
        // calling test goes on after the recorded failure.
        int row = h.rowOf(path);
        ASSERT_GE(row, 0) << path;
        // Moves the selection in the list and nothing else; buttons and status follow at the next
        // sync().
        h.ui.userSelect(h.window.send.queueList, row);
    }

    // Three receivers A, B and C, a batch of one file to each, and every
    // sender failed ("failure 0" to "failure 2"); no message shown yet.
    std::vector<netlan::Device> failOneBatchEach() {
        const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
        for (const netlan::Device& phone : phones) {
            // sending() turns the files waiting at that moment into a batch, so one pending file
            // before each call gives three batches of one file.
            h.pending(1);
            h.sending(phone);
        }
        // Senders are numbered in the order the batches were started, so failure i belongs to
        // phones[i].
        for (std::size_t i = 0; i < phones.size(); ++i) h.senders.at(i).fail("failure " + std::to_string(i));
        // Drops whatever the set-up itself may have shown, so the callers count from zero.
        h.ui.messages.clear();
        return phones;
    }

    Harness h;
};

TEST_F(RefreshTest, ReceiverLines) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::string status, progress, button;
        bool nameEnabled;
    };
    const Case cases[] = {
        {"no receiver", [](Harness&) {}, "Receiving is off",
         "Click “Start receiving” to let phones send files to this computer.", "Start receiving", true},
        {"receiving",
         [](Harness& x) {
             // The second message is the progress line. The size is passed as a byte count and
             // formatted on translation: 2048 / 1024 gives "2.0 KiB".
             x.receiving({true, i18n::M("receive.waiting"),
                          i18n::M("receive.progress", "name", "a.txt", "size", i18n::Bytes{2048}), 0});
         },
         "Waiting for files…", "Receiving “a.txt”: 2.0 KiB", "Stop receiving", false},
        {"receiver no longer active",
         [](Harness& x) { x.receiving({false, i18n::M("receive.off"), i18n::M("receive.initial"), 0}); },
         "Receiving is off", "Click “Start receiving” to let phones send files to this computer.",
         "Start receiving", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        // The state is set before build(), so these rows check the refresh that building the
        // window does. A receiver that exists but is no longer active must read the same as having
        // none.
        c.setUp(fresh);
        fresh.build();
        EXPECT_EQ(fresh.control(fresh.window.receive.receiveStatus).text, c.status);
        EXPECT_EQ(fresh.control(fresh.window.receive.receiveProgress).text, c.progress);
        EXPECT_EQ(fresh.control(fresh.window.receive.receiveButton).text, c.button);
        EXPECT_EQ(fresh.control(fresh.window.receive.nameEdit).enabled, c.nameEnabled);
    }
}

// The status needs a repaint of its own when receiving turns on or off, even if its text stays the
// same, as it does here: all steps use one message.
TEST_F(RefreshTest, ReceiveStatusIsRepaintedOnlyWhenReceivingFlips) {
    struct Step {
        bool active;
        int repaints;  // total so far
    };
    EXPECT_EQ(control(h.window.receive.receiveStatus).invalidations, 0);
    // The window starts out not receiving, so the first step already counts as a flip. The totals
    // run 1, 1, 2, 2, 3: a repeated state adds nothing.
    for (Step step : {Step{true, 1}, Step{true, 1}, Step{false, 2}, Step{false, 2}, Step{true, 3}}) {
        h.receiving({step.active, i18n::M("receive.waiting"), {}, 0});
        h.window.sync();
        EXPECT_EQ(control(h.window.receive.receiveStatus).invalidations, step.repaints);
        EXPECT_EQ(h.window.receive.isReceiving, step.active);
    }
}

TEST_F(RefreshTest, FolderNoteShowsTheNotice) {
    EXPECT_EQ(shown(h.window.receive.folderNote), en("folder.hint"));
    // The notice is kept as a key with its arguments and translated by the refresh, so setting it
    // changes nothing on screen until sync().
    h.window.receive.folderNotice = i18n::M("receive.saved", "name", "x.txt");
    h.window.sync();
    EXPECT_EQ(shown(h.window.receive.folderNote), h.en(i18n::M("receive.saved", "name", "x.txt")));
}

// A refresh that wrote unchanged values would make the window flicker and could disturb the user's
// selection. The set-up gives the lists, the receiver lines and the issue count something to show,
// so that a needless write would be counted.
TEST_F(RefreshTest, SecondRefreshWithTheSameStateWritesNothing) {
    h.discover({receiver("A", 1), receiver("B", 2)});
    h.receiving({true, i18n::M("receive.waiting"), i18n::M("receive.waiting"), 0});
    h.window.send.selectedKey = receiver("B", 2).Key;
    h.pending(2);
    h.window.send.issueCount = 1;
    h.window.sync();
    pick(h.window.send.queueShown[1].Path);
    h.window.sync();  // the selection has consequences once

    h.ui.resetCalls();
    h.window.sync();
    for (const char* operation : {"setText", "listReset", "listAdd", "listSelect", "listSetExtent", "comboReset",
                                  "comboAdd", "comboSelect", "invalidate", "create", "setFont", "message"}) {
        EXPECT_EQ(h.ui.calls(operation), 0) << operation;
    }
    // Only the reads of the queue selection and the enabling calls remain.
    for (const auto& [operation, count] : h.ui.allCalls()) {
        // Enabling is repeated on each refresh, and the queue selection is read from the control.
        // Whatever else turns up here is a new call that runs at every tick.
        EXPECT_TRUE(operation == "enable" || operation == "listSelected") << operation << " " << count;
    }
    // Both selections are still on the second row: the receiver's by its key, the file's by the
    // user's click.
    EXPECT_EQ(control(h.window.send.devicesList).selected, 1);
    EXPECT_EQ(control(h.window.send.queueList).selected, 1);
}

// The timer may still fire after the window is closed, and its controls must not be used then, not
// even for reading.
TEST_F(RefreshTest, ClosedWindowIsLeftAlone) {
    h.pending(1);
    std::uint64_t id = h.sending(receiver("A"));
    h.senders.last().fail("lost");
    h.window.closed = true;
    h.ui.resetCalls();
    // In the other tests this much time lets a refresh notice the failure, so an unchanged queue
    // here is due to `closed` and not to the clock.
    h.clock += 1s;
    h.window.sync();
    EXPECT_TRUE(h.ui.allCalls().empty());
    // The queue was not advanced either: the failure is still unseen.
    EXPECT_TRUE(h.window.send.queue->Entries().front().Active);
    EXPECT_EQ(h.window.send.queue->Entries().front().BatchID, id);
}

// No discovery has been set on the harness. The status then says that the search is starting, and
// the empty list isn't rebuilt for nothing.
TEST_F(RefreshTest, WithoutScannerTheSearchIsStartingAndTheListUntouched) {
    h.ui.resetCalls();
    h.window.sync();
    EXPECT_EQ(shown(h.window.send.scanStatus), "Starting the search… · found: 0");
    EXPECT_EQ(h.ui.calls("listReset"), 0);
    EXPECT_EQ(h.ui.calls("listSetExtent"), 0);
}

TEST_F(RefreshTest, DevicesAreListedWithTheSearchSummary) {
    h.discover({receiver("A", 1), receiver("B", 2)});
    h.window.sync();
    EXPECT_EQ(shown(h.window.send.scanStatus), "Searching the network · found: 2");
    // Name, address, then the interface and local address the receiver was seen through.
    EXPECT_EQ(control(h.window.send.devicesList).lines,
              (std::vector<std::string>{"A  ·  192.0.2.101  —  via eth1 (192.0.2.1)",
                                        "B  ·  192.0.2.102  —  via eth2 (192.0.2.1)"}));
    // Nothing is selected because no key has been chosen; finding receivers must not pick one for
    // the user.
    EXPECT_EQ(control(h.window.send.devicesList).selected, -1);
}

// The port, the ID and the interface index don't appear in a list line, so comparing the shown
// texts would miss them. The devices themselves have to be compared, or the window would go on
// using an outdated one.
TEST_F(RefreshTest, ChangedDeviceRebuildsTheListAndKeepsTheSelection) {
    struct Case {
        const char* field;
        std::function<void(netlan::Device&)> change;
    };
    const Case cases[] = {
        {"LocalIP", [](netlan::Device& d) { d.LocalIP = "198.51.100.7"; }},
        {"Port", [](netlan::Device& d) { d.Port = 40000; }},
        {"InterfaceIndex", [](netlan::Device& d) { d.InterfaceIndex = 9; }},
        {"ID", [](netlan::Device& d) { d.ID = "id-other"; }},
        {"Name", [](netlan::Device& d) { d.Name = "Renamed"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Harness fresh;
        netlan::Device a = receiver("A", 1), b = receiver("B", 2);
        fresh.discover({a, b});
        fresh.build();
        // Set by hand together with the row, because the fake selection sends no command to the
        // window. The key is what the selection is restored from after a rebuild.
        fresh.window.send.selectedKey = b.Key;
        fresh.ui.userSelect(fresh.window.send.devicesList, 1);
        c.change(a);
        fresh.discover({a, b});
        fresh.ui.resetCalls();
        fresh.window.sync();
        // One changed device rebuilds the whole list: one reset and both lines added again, with B
        // selected once more.
        EXPECT_EQ(fresh.ui.calls("listReset"), 1);
        EXPECT_EQ(fresh.ui.calls("listAdd"), 2);
        EXPECT_EQ(fresh.control(fresh.window.send.devicesList).selected, 1);
        EXPECT_EQ(fresh.window.send.selectedKey, b.Key);
        // The window must hold the new device in full, including the fields that no line shows.
        EXPECT_EQ(fresh.window.send.devices.front(), a);
    }
}

TEST_F(RefreshTest, ReceiverThatStaysOrVanishes) {
    struct Case {
        const char* name;
        bool vanishes;
    };
    for (Case c : {Case{"stays", false}, Case{"vanishes", true}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        netlan::Device a = receiver("A", 1), b = receiver("B", 2);
        fresh.discover({a, b});
        fresh.build();
        fresh.window.send.selectedKey = a.Key;  // the user picks A
        fresh.ui.userSelect(fresh.window.send.devicesList, 0);
        fresh.pending(1);
        fresh.sending(a);  // the join is armed on the batch to A
        EXPECT_TRUE(fresh.control(fresh.window.send.sendButton).enabled);

        // Either the same two receivers are found again or A is missing. A rediscovered A must not
        // disturb the choice or the armed join.
        fresh.discover(c.vanishes ? std::vector<netlan::Device>{b} : std::vector<netlan::Device>{a, b});
        fresh.window.sync();
        // With its receiver gone the key is cleared instead of moving to B, so files can't go to a
        // receiver the user didn't choose.
        EXPECT_EQ(fresh.window.send.selectedKey, c.vanishes ? "" : a.Key);
        EXPECT_EQ(fresh.control(fresh.window.send.sendButton).enabled, !c.vanishes);
        EXPECT_EQ(fresh.control(fresh.window.send.devicesList).selected, c.vanishes ? -1 : 0);

        // Added straight to the queue, so Joined shows whether the join is still armed: the file
        // goes to A's batch while A is present and stays out of it once A has vanished.
        sendqueue::AddResult added = fresh.window.send.queue->Add(fresh.files.make(1), fresh.clock);
        EXPECT_EQ(added.Added, 1);
        EXPECT_EQ(added.Joined, !c.vanishes);
    }
}

TEST_F(RefreshTest, QueueRowsShowTheirState) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    std::vector<std::string> stopped = h.pending(1);
    h.sending(a);
    h.senders.last().fail("refused");
    h.clock += 1s;
    // This refresh takes in the failure and turns the batch into a stopped one before the next
    // batch is made.
    h.window.sync();
    std::vector<std::string> sending = h.pending(1);
    h.sending(b);
    std::vector<std::string> waiting = h.pending(1);
    h.window.sync();

    auto name = [](const std::string& path) { return sendqueue::fileName(path); };
    // The waiting file was added last but is listed first: unassigned files come before the
    // batches, and the batches keep the order in which they were started.
    EXPECT_EQ(control(h.window.send.queueList).lines,
              (std::vector<std::string>{
                  "Unassigned · " + name(waiting[0]) + " — " + waiting[0],
                  "Stopped → A via eth1 (192.0.2.1) · " + name(stopped[0]) + " — " + stopped[0],
                  "Sending → B via eth2 (192.0.2.1) · " + name(sending[0]) + " — " + sending[0],
              }));
    EXPECT_EQ(shown(h.window.send.queueHeading), "FILES / BATCHES: 3");
}

TEST_F(RefreshTest, SelectionFollowsItsFileAndIsLostWithItsRow) {
    std::vector<std::string> batch = h.pending(2);
    h.sending(receiver("A"));
    pick(batch[0]);  // the file in flight
    h.window.sync();
    // The file belongs to a batch that is being sent, so it can't be taken out of the queue on its
    // own.
    EXPECT_FALSE(control(h.window.send.queueRemove).enabled);  // a running batch's file

    // A file added above the selected row moves the selection down with it.
    std::vector<std::string> above = h.pending(1);
    h.window.sync();
    ASSERT_EQ(h.rowOf(above[0]), 0);
    // The control holds just a row number. Without a correction the old number would now point at
    // the new file, and a click on a button would act on that one.
    EXPECT_EQ(control(h.window.send.queueList).selected, h.rowOf(batch[0]));
    EXPECT_EQ(h.window.send.selectedQueueEntry().first.Path, batch[0]);

    // The file is confirmed and leaves the batch: its row and the selection go.
    h.senders.last().succeed();
    h.clock += 1s;
    h.window.sync();
    EXPECT_EQ(h.rowOf(batch[0]), -1);
    // The selection is dropped and not handed to the neighbour that moves up; otherwise the next
    // command would hit a file the user never picked.
    EXPECT_EQ(control(h.window.send.queueList).selected, -1);
    EXPECT_FALSE(h.window.send.selectedQueueEntry().second);
}

TEST_F(RefreshTest, SelectedUnassignedRowMayBeRemoved) {
    std::vector<std::string> files = h.pending(2);
    h.window.sync();
    EXPECT_FALSE(control(h.window.send.queueRemove).enabled);
    pick(files[1]);
    h.window.sync();
    EXPECT_TRUE(control(h.window.send.queueRemove).enabled);
    // The second value tells whether a row is selected; the entry means something only when it is
    // true.
    auto [entry, selected] = h.window.send.selectedQueueEntry();
    EXPECT_TRUE(selected);
    // Batch 0 stands for files that belong to no batch.
    EXPECT_EQ(entry.BatchID, 0u);
    EXPECT_EQ(entry.Path, files[1]);
}

// Clearing is offered as soon as there are files or issues, so a list of files that were not added
// can be dismissed while the queue is empty.
TEST_F(RefreshTest, IssuesAndClearButtons) {
    struct Case {
        int issues;
        int files;
        std::string caption;
        bool issuesEnabled, clearEnabled;
    };
    for (const Case& c : {Case{0, 0, "Not added: 0", false, false}, Case{3, 0, "Not added: 3", true, true},
                          Case{0, 1, "Not added: 0", false, true}}) {
        Harness fresh;
        fresh.build();
        fresh.window.send.issueCount = c.issues;
        fresh.pending(c.files);
        fresh.window.sync();
        EXPECT_EQ(fresh.control(fresh.window.send.queueIssuesButton).text, c.caption);
        EXPECT_EQ(fresh.control(fresh.window.send.queueIssuesButton).enabled, c.issuesEnabled) << c.caption;
        EXPECT_EQ(fresh.control(fresh.window.send.queueClear).enabled, c.clearEnabled) << c.files;
    }
}

TEST_F(RefreshTest, MenuStatusFollowsItsKey) {
    EXPECT_EQ(shown(h.window.menu.menuStatus), "Explorer menu: off");
    h.window.menu.statusKey = "context.install";
    h.window.sync();
    EXPECT_EQ(shown(h.window.menu.menuStatus), en("context.install"));
}

// Without a selection the button can act only when exactly one batch is running. With two it would
// be a guess, so the ID is 0 and the button is off until a row settles which batch is meant.
TEST_F(RefreshTest, CancelButtonFollowsTheActiveBatches) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    EXPECT_FALSE(control(h.window.send.cancelBatchButton).enabled);

    std::vector<std::string> first = h.pending(1);
    std::uint64_t idA = h.sending(a);
    // No sync() is needed here, as sending() leaves the controls up to date.
    EXPECT_TRUE(control(h.window.send.cancelBatchButton).enabled);
    EXPECT_EQ(h.window.send.cancelBatchID(), idA);

    std::vector<std::string> second = h.pending(1);
    std::uint64_t idB = h.sending(b);
    EXPECT_FALSE(control(h.window.send.cancelBatchButton).enabled);
    EXPECT_EQ(h.window.send.cancelBatchID(), 0u);

    pick(second[0]);
    h.window.sync();
    EXPECT_TRUE(control(h.window.send.cancelBatchButton).enabled);
    EXPECT_EQ(h.window.send.cancelBatchID(), idB);

    // An unassigned row selected: nothing to cancel, though batches run.
    std::vector<std::string> waiting = h.pending(1);
    h.window.sync();
    pick(waiting[0]);
    h.window.sync();
    // A selected row decides even when it has nothing to cancel; the window must not fall back to
    // one of the running batches.
    EXPECT_FALSE(control(h.window.send.cancelBatchButton).enabled);
    EXPECT_EQ(h.window.send.cancelBatchID(), 0u);
}

// A stopped batch keeps its rows and its place in the list but has no transfer left, so selecting
// it must not offer a cancel.
TEST_F(RefreshTest, StoppedBatchRowCancelsNothing) {
    std::vector<std::string> files = h.pending(1);
    h.sending(receiver("A"));
    h.senders.last().fail("refused");
    h.clock += 1s;
    h.window.sync();
    pick(files[0]);
    h.window.sync();
    EXPECT_EQ(h.window.send.cancelBatchID(), 0u);
    EXPECT_FALSE(control(h.window.send.cancelBatchButton).enabled);
}

TEST_F(RefreshTest, SendButtonCaption) {
    // Which row is selected when the caption is read. A stopped batch's row gives "Retry sending"
    // whatever else is waiting; for the other picks the caption depends on whether unassigned
    // files exist.
    enum class Pick { none, unassigned, stopped, sending };
    struct Case {
        const char* name;
        bool waitingFiles;
        Pick pick;
        std::string caption;
    };
    const Case cases[] = {
        {"nothing unassigned, nothing selected", false, Pick::none, "Choose files and send…"},
        {"unassigned files, nothing selected", true, Pick::none, "Send to selected receiver"},
        {"unassigned row selected", true, Pick::unassigned, "Send to selected receiver"},
        {"stopped batch row selected", true, Pick::stopped, "Retry sending"},
        {"stopped batch row selected, nothing unassigned", false, Pick::stopped, "Retry sending"},
        {"sending batch row selected, nothing unassigned", false, Pick::sending, "Choose files and send…"},
        {"sending batch row selected", true, Pick::sending, "Send to selected receiver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.build();
        std::vector<std::string> stopped = fresh.pending(1);
        fresh.sending(receiver("A", 1));
        fresh.senders.last().fail("refused");
        fresh.clock += 1s;
        fresh.window.sync();
        std::vector<std::string> sending = fresh.pending(1);
        fresh.sending(receiver("B", 2));
        // Has to come after the last sending(), which would otherwise take this file into its
        // batch.
        std::vector<std::string> waiting = c.waitingFiles ? fresh.pending(1) : std::vector<std::string>{};
        fresh.window.sync();
        // at(0) throws if a row of the table asks for an unassigned pick without a waiting file,
        // so a contradictory row can't pass unnoticed.
        std::string picked = c.pick == Pick::unassigned ? waiting.at(0)
                             : c.pick == Pick::stopped  ? stopped[0]
                             : c.pick == Pick::sending  ? sending[0]
                                                        : std::string();
        if (!picked.empty()) fresh.ui.userSelect(fresh.window.send.queueList, fresh.rowOf(picked));
        fresh.window.sync();
        EXPECT_EQ(fresh.control(fresh.window.send.sendButton).text, c.caption);
    }
}

TEST_F(RefreshTest, SendStatusShowsTheSelectedBatch) {
    std::vector<std::string> files = h.pending(1);
    h.sending(receiver("A"));
    EXPECT_EQ(shown(h.window.send.sendStatus), "Active batches: 1. Unassigned: 0.\nSelect a file for details.");
    pick(files[0]);
    h.window.sync();
    // The status is taken for the batch of the selected row, here row 0. The prefix check below
    // pins the beginning of the text on its own, so an empty or wrong status can't pass by
    // matching itself.
    EXPECT_EQ(shown(h.window.send.sendStatus), h.en(h.window.send.queue->Status(h.window.send.queueShown[0].BatchID)));
    EXPECT_EQ(shown(h.window.send.sendStatus).rfind("A via eth1 (192.0.2.1):\nFile 1/1: ", 0), 0u)
        << shown(h.window.send.sendStatus);
}

TEST_F(RefreshTest, HorizontalExtentFollowsTheLongestLine) {
    struct Case {
        int dpi;
        // The emoji literal is split before "b" because b is a hex digit: written together, the
        // last escape would run on and swallow it.
        std::string name;
        // A unit is 8 pixels at 96 dpi and 12 at 144. "Ab" gives (2 + 32) * 8 = 272; 4968 + 32 =
        // 5000 units are cut to 3000, which is 24000 or, at 144 dpi, 36000. The last two rows sit
        // at the limit: 2968 reaches 3000 exactly, and 2967 gives 2999 * 8 = 23992.
        int extent;
    };
    // A device line is the name plus 32 more units here.
    const Case cases[] = {
        {96, "Ab", 34 * 8},
        {96, "\xF0\x9F\x98\x80" "b", 35 * 8},  // U+1F600 takes two UTF-16 units
        {96, std::string(4968, 'x'), 24000},  // 5000 units: capped at 3000
        {144, std::string(4968, 'x'), 36000},
        {96, std::string(2968, 'x'), 24000},
        {96, std::string(2967, 'x'), 23992},
    };
    for (const Case& c : cases) {
        Harness fresh(c.dpi);
        // Listed before the longest one, so an extent taken from the first line would be too
        // small.
        netlan::Device shorter = receiver("s", 1);  // one unit shorter than "Ab"
        shorter.IP = "1.2.3.4";
        shorter.InterfaceName = "e";
        shorter.LocalIP = "5.6.7.8";
        netlan::Device longest = receiver(c.name, 2);
        // The short fixed fields give the 32 units: 5 for the first separator, 7 for the address,
        // 5 for the dash with its blanks, 4 for "via ", 1 for "e", 2 for " (", 7 for the local
        // address and 1 for ")".
        longest.IP = "1.2.3.4";
        longest.InterfaceName = "e";
        longest.LocalIP = "5.6.7.8";
        fresh.discover({shorter, longest});
        fresh.build();
        EXPECT_EQ(fresh.control(fresh.window.send.devicesList).extent, c.extent) << c.name.size();
    }
}

TEST_F(RefreshTest, EventsAreShownOnePerRefreshInOrder) {
    const std::vector<netlan::Device> phones = failOneBatchEach();
    // Goes one refresh further than there are events: the counts are 1, 2, 3 and again 3, so the
    // fourth refresh must not repeat a box.
    for (std::size_t shownSoFar = 1; shownSoFar <= 4; ++shownSoFar) {
        h.clock += 300ms;
        h.window.sync();
        EXPECT_EQ(h.ui.messages.size(), std::min<std::size_t>(shownSoFar, 3));
    }
    ASSERT_EQ(h.ui.messages.size(), 3u);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        const ShownMessage& box = h.ui.messages[i];
        EXPECT_EQ(box.owner, h.window.hwnd);
        EXPECT_EQ(box.caption, "File sharing with Corvenna");
        EXPECT_EQ(box.flags, 16u);
        // receiver() numbers the interface like the device, so phones[0] is seen via eth1, hence i
        // + 1.
        EXPECT_EQ(box.text.rfind("Receiver: " + phones[i].Name + " via eth" + std::to_string(i + 1), 0), 0u)
            << box.text;
        EXPECT_NE(box.text.find("failure " + std::to_string(i)), std::string::npos) << box.text;
    }
}

// The box is modal, so sync() is entered again before the outer call has returned. Events taken in
// meanwhile have to be kept, and the one on screen must not be shown again.
TEST_F(RefreshTest, RefreshInsideAnEventBoxNeitherRepeatsNorLosesEvents) {
    const std::vector<netlan::Device> phones = failOneBatchEach();
    // The timer fires while each box is open, as the modal loop lets it.
    h.ui.onMessage = [this](const ShownMessage&) {
        h.clock += 300ms;
        h.window.sync();
        return 1;
    };
    h.clock += 300ms;
    h.window.sync();
    // Finds nothing left to show; a repeated event would make a fourth message.
    h.window.sync();
    ASSERT_EQ(h.ui.messages.size(), 3u);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        EXPECT_NE(h.ui.messages[i].text.find("failure " + std::to_string(i)), std::string::npos);
    }
}

// When 64 batches stop together, the user gets 64 boxes one after another, in
// the order the batches stopped, never one opened inside another.
TEST_F(RefreshTest, SixtyFourStoppedBatchesGiveOneBoxAtATimeInOrder) {
    std::vector<netlan::Device> phones;
    for (int i = 0; i < 64; ++i) {
        phones.push_back(receiver("P" + std::to_string(i), i + 1));
        h.pending(1);
        h.sending(phones.back());
    }
    // All batches fail before the next refresh, so the window meets 64 events at once.
    for (std::size_t i = 0; i < phones.size(); ++i) h.senders.at(i).fail("failure " + std::to_string(i));
    h.ui.messages.clear();
    int open = 0;
    int mostOpen = 0;
    // Each box's modal loop lets the timer refresh, several times.
    h.ui.onMessage = [&](const ShownMessage&) {
        // Counted up on entry and down on exit, so a box opened from a refresh inside another box
        // would raise the maximum to 2.
        mostOpen = std::max(mostOpen, ++open);
        for (int tick = 0; tick < 3; ++tick) {
            h.clock += 300ms;
            h.window.sync();
        }
        --open;
        return 1;
    };
    h.clock += 300ms;
    // This one call has to show all 64 boxes. The refreshes inside a box may not open another, so
    // what they bring in waits until the box is closed and the outer call goes on.
    h.window.sync();
    EXPECT_EQ(mostOpen, 1);
    ASSERT_EQ(h.ui.messages.size(), phones.size());
    for (std::size_t i = 0; i < phones.size(); ++i) {
        // The line break ends the number: without it "failure 1" would also be found in the text
        // of "failure 10".
        EXPECT_NE(h.ui.messages[i].text.find("failure " + std::to_string(i) + "\n"), std::string::npos)
            << i << ": " << h.ui.messages[i].text;
    }
    // Afterwards nothing may wait and no box may count as open, so that a later event can be shown
    // again.
    EXPECT_TRUE(h.window.send.pendingEvents.empty());
    EXPECT_FALSE(h.window.send.eventBoxOpen);
}

TEST_F(RefreshTest, LanguageChangeLeavesNoStaleRows) {
    netlan::Device a = receiver("A", 1);
    h.discover({a});
    h.window.send.selectedKey = a.Key;
    h.pending(1);
    h.window.sync();
    ASSERT_EQ(control(h.window.send.devicesList).lines.size(), 1u);
    ASSERT_EQ(control(h.window.send.queueList).lines.size(), 1u);

    // Both lists empty out between the last refresh and the language change.
    h.discover({});
    // No sync() follows, so the window still remembers the old rows. applyLocale() must build the
    // lists from the present state and not translate what it remembers.
    EXPECT_TRUE(h.window.send.queue->Clear());
    h.window.language = h.window.languages.catalog->Select("ru");
    h.window.applyLocale();
    EXPECT_TRUE(control(h.window.send.devicesList).lines.empty());
    EXPECT_TRUE(control(h.window.send.queueList).lines.empty());
    // The receiver is gone as well, so the language change drops the choice and disables sending,
    // as an ordinary refresh would.
    EXPECT_EQ(h.window.send.selectedKey, "");
    EXPECT_FALSE(control(h.window.send.sendButton).enabled);
}

TEST_F(RefreshTest, LanguageChangeRebuildsListsThatDidNotChange) {
    h.discover({receiver("A", 1)});
    h.pending(1);
    h.window.sync();
    h.ui.resetCalls();
    h.window.language = h.window.languages.catalog->Select("ru");
    h.window.applyLocale();
    // The data is the same but the texts are not, so a comparison of entries alone would leave the
    // old language on screen. Both lists are reset once.
    EXPECT_EQ(h.ui.calls("listReset"), 2);
    // One line per list. The two calls are added up because it doesn't matter here whether a row
    // is appended or inserted.
    EXPECT_EQ(h.ui.calls("listAdd") + h.ui.calls("listInsert"), 2);
    h.ui.resetCalls();
    // The forced rebuild is good for one time: the next refresh has nothing left to reset.
    h.window.sync();
    EXPECT_EQ(h.ui.calls("listReset"), 0);
}

TEST_F(RefreshTest, LanguageChangeKeepsTheSelectedQueueRow) {
    h.pending(3);
    h.window.sync();
    h.ui.listSelect(h.window.send.queueList, 1);
    // A copy, because the language change may replace queueShown and a reference into it would not
    // survive that.
    const std::string chosen = h.window.send.queueShown.at(1).Path;
    h.window.language = h.window.languages.catalog->Select("ru");
    h.window.applyLocale();
    auto [entry, selected] = h.window.send.selectedQueueEntry();
    ASSERT_TRUE(selected);
    // Compared by path and not by row number, since the selection belongs to the file.
    EXPECT_EQ(entry.Path, chosen);
    EXPECT_EQ(control(h.window.send.queueList).lines.size(), 3u);
}

TEST(EntryComparison, EveryFieldCounts) {
    // The entry starts with values that all differ from the changes below, so each change really
    // alters its field.
    sendqueue::Entry base{7, "/a/b.txt", receiver("A"), true};
    EXPECT_TRUE(sameEntry(base, base));
    const std::function<void(sendqueue::Entry&)> changes[] = {
        [](sendqueue::Entry& e) { e.BatchID = 8; },
        [](sendqueue::Entry& e) { e.Path = "/a/B.txt"; },
        [](sendqueue::Entry& e) { e.Device.LocalIP = "10.0.0.1"; },
        [](sendqueue::Entry& e) { e.Active = false; },
    };
    for (const auto& change : changes) {
        // Starts again from the base each time, so a single field differs. A field left out of
        // sameEntry would make a changed row look unchanged, and the list would keep its old text.
        sendqueue::Entry other = base;
        change(other);
        EXPECT_FALSE(sameEntry(base, other));
    }
}

}  // namespace
}  // namespace ambrix::app
