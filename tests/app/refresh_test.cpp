// The periodic refresh against fake controls, fake discovery and receiving,
// and a real send queue of fake transfers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/window.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "fake_controls.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

// Puts a window into a known state through a Harness, refreshes it with sync() and compares what
// the fake controls then show: text, selection, enabled state and counts of calls. Discovery,
// receiving, the send queue and the clock are set from the test, so time moves just when a test
// adds to clock. SetUp builds the shared harness, while tests with a table of cases make a fresh
// one for each case and call build() themselves. The helpers sending() and chooseReceiver() leave
// the window refreshed, as checks right after them show; after other changes the tests call sync()
// first. The later tests follow stopped batches from the failing sender to the message box.
class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override { h_.build(); }

    FakeControl& control(Handle handle) { return h_.ui.at(handle); }
    // Returns a reference to the control's live text, so a value held across a sync() would change
    // with it. The tests read it afresh inside each expectation.
    const std::string& shown(Handle handle) { return control(handle).text; }
    // Looks the text up in the English catalogue, so a test that uses it checks which key is shown
    // and keeps passing when the wording changes.
    std::string en(std::string_view key) { return h_.english().t(key); }
    // The user clicks a queue row.
    void pick(const std::string& path) {
        // The row is looked up at the moment of the click, because rows move when files are added
        // or change state. A path without a row gives -1. The assertion then leaves this helper
        // but not the calling test.
        int row = h_.rowOf(path);
        ASSERT_GE(row, 0) << path;
        // This changes the selection in the fake control. The tests follow it with sync(), which
        // is when the window reads the selection and adapts its buttons and status text.
        h_.ui.userSelect(h_.handle(SendPanel::kQueueList), row);
    }

    // Three receivers A, B and C, a batch of one file to each, and every
    // sender failed ("failure 0" to "failure 2"); no message shown yet.
    std::vector<netlan::Device> failOneBatchEach() {
        const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
        for (const netlan::Device& phone : phones) {
            // One file is queued and sent before the next is queued, so each batch holds a single
            // file. Queuing all three first would put them into one batch.
            h_.pending(1);
            h_.sending(phone);
        }
        // Senders are numbered in the order the batches started, so sender i belongs to phones[i]
        // and its failure text carries the same number.
        for (std::size_t i = 0; i < phones.size(); ++i) h_.senders.at(i).fail("failure " + std::to_string(i));
        h_.ui.messages.clear();
        return phones;
    }

    Harness h_;
};

TEST_F(RefreshTest, ReceiverLines) {
    // One row of the table: how to bring the harness into the state, then the three texts and
    // whether the name may be edited. The name is locked just while receiving is active.
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::string status, progress, button;
        bool nameEnabled;
    };
    const Case cases[] = {
        {"no receiver", [](Harness&) {}, "Receiving is off",
         "Click “Start receiving” to let phones send files to this computer.", "S&tart receiving", true},
        {"receiving",
         [](Harness& x) {
             // The messages are kept as keys with arguments and put into words by the refresh. The
             // size 2048 is given as bytes and comes out as 2.0 KiB.
             x.receiving({true, i18n::msg("receive.waiting"),
                          i18n::msg("receive.progress", "name", "a.txt", "size", i18n::Bytes{2048}), 0});
         },
         "Waiting for files…", "Receiving “a.txt”: 2.0 KiB", "S&top receiving", false},
        {"receiver no longer active",
         [](Harness& x) { x.receiving({false, i18n::msg("receive.off"), i18n::msg("receive.initial"), 0}); },
         "Receiving is off", "Click “Start receiving” to let phones send files to this computer.",
         "S&tart receiving", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the receiving state of one case out of the next.
        Harness fresh;
        fresh.build();
        c.setUp(fresh);
        fresh.window().sync();
        EXPECT_EQ(fresh.control(ReceivePanel::kReceiveStatus).text, c.status);
        EXPECT_EQ(fresh.control(ReceivePanel::kReceiveProgress).text, c.progress);
        EXPECT_EQ(fresh.control(ReceivePanel::kReceiveButton).text, c.button);
        EXPECT_EQ(fresh.control(ReceivePanel::kNameEdit).enabled, c.nameEnabled);
    }
}

TEST_F(RefreshTest, ReceiveStatusIsRepaintedOnlyWhenReceivingFlips) {
    // One refresh: the receiving state it sees and the number of repaints expected by then. The
    // sequence on, on, off, off, on must give 1, 1, 2, 2, 3.
    struct Step {
        bool active;
        int repaints;  // total so far
    };
    // Building the window leaves the count at zero, so the totals below come from the steps alone.
    EXPECT_EQ(control(h_.handle(ReceivePanel::kReceiveStatus)).invalidations, 0);
    for (Step step : {Step{true, 1}, Step{true, 1}, Step{false, 2}, Step{false, 2}, Step{true, 3}}) {
        // The message key is the same in all five steps. From the second step on, a repaint can
        // therefore come from the active flag alone and not from a new text.
        h_.receiving({step.active, i18n::msg("receive.waiting"), {}, 0});
        h_.window().sync();
        EXPECT_EQ(control(h_.handle(ReceivePanel::kReceiveStatus)).invalidations, step.repaints);
        EXPECT_EQ(h_.window().receive().active(), step.active);
    }
}

TEST_F(RefreshTest, FolderNoteShowsTheNotice) {
    EXPECT_EQ(shown(h_.handle(ReceivePanel::kFolderNote)), en("folder.hint"));
    // Typing into the fake edit box is followed by the notification Windows would send, delivered
    // by hand. The note must change on that notification, as no sync() comes before the check.
    h_.ui.userType(h_.handle(ReceivePanel::kFolderEdit), "typed");
    h_.window().onCommand(ReceivePanel::kFolderEdit, notify::kEnChange);
    EXPECT_EQ(shown(h_.handle(ReceivePanel::kFolderNote)), en("folder.unsaved"));
}

TEST_F(RefreshTest, SecondRefreshWithTheSameStateWritesNothing) {
    // Receivers, a running receiver, a selection, waiting files and a path that could not be
    // added: the state fills many controls, so a control that is rewritten without need shows up
    // in the counts.
    h_.discover({receiver("A", 1), receiver("B", 2)});
    h_.receiving({true, i18n::msg("receive.waiting"), i18n::msg("receive.waiting"), 0});
    h_.chooseReceiver(1);
    h_.pending(2);
    h_.window().send().addPaths(h_.missingPaths(1), true);
    h_.window().sync();
    // Row 1 is taken by its path, so that the selection differs from the default and from the
    // first row.
    pick(h_.window().send().rowsShown()[1].path);
    h_.window().sync();  // the selection has consequences once

    // The calls of the settling refreshes are dropped here. What is counted below belongs to the
    // one sync() that follows.
    h_.ui.resetCalls();
    h_.window().sync();
    for (const char* operation : {"setText", "listReset", "listAdd", "listSelect", "listSetExtent", "comboReset",
                                  "comboAdd", "comboSelect", "invalidate", "create", "setFont", "message"}) {
        EXPECT_EQ(h_.ui.calls(operation), 0) << operation;
    }
    // Only the reads of the queue selection and the enabling calls remain.
    for (const auto& [operation, count] : h_.ui.allCalls()) {
        EXPECT_TRUE(operation == "enable" || operation == "listSelected") << operation << " " << count;
    }
    // Rewriting nothing must also mean losing nothing: both selections are still on the second
    // row.
    EXPECT_EQ(control(h_.handle(SendPanel::kDevicesList)).selected, 1);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).selected, 1);
}

TEST_F(RefreshTest, ClosedWindowIsLeftAlone) {
    h_.pending(1);
    h_.sending(receiver("A"));
    // The sender fails before the window closes and no refresh comes between, so the failure is
    // still untold when shutdown() runs.
    h_.senders.last().fail("lost");
    h_.window().shutdown();
    h_.ui.resetCalls();
    // A second is the time after which an open window tells a lone stop in
    // AStopIsToldOnceNoOtherFollowsForAMoment. The empty message list is thus not just a matter of
    // too little time.
    h_.clock += 1s;
    h_.window().sync();
    EXPECT_TRUE(h_.ui.allCalls().empty());
    EXPECT_TRUE(h_.ui.messages.empty()) << "the failure of a closed window's batch is never shown";
}

TEST_F(RefreshTest, WithoutScannerTheSearchIsStartingAndTheListUntouched) {
    // No discover() call comes before this refresh, so the window has no search results to show
    // and must leave the list as build() made it.
    h_.ui.resetCalls();
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)), "Starting the search… · found: 0");
    EXPECT_EQ(h_.ui.calls("listReset"), 0);
    EXPECT_EQ(h_.ui.calls("listSetExtent"), 0);
}

// A receiver's row is its name; its address and adapter follow only where
// the name alone would not tell the rows apart.
TEST_F(RefreshTest, ReceiverRowsLeadWithTheNameAndNameTheAdapterWhereItTellsThemApart) {
    // Takes the device by value and returns the changed copy, which lets one line make several
    // variants. Index and name are set together so that they describe the same adapter.
    auto on = [](netlan::Device device, int adapter) {
        device.interfaceIndex = adapter;
        device.interfaceName = "eth" + std::to_string(adapter);
        return device;
    };
    netlan::Device a = on(receiver("A", 1), 1), b = on(receiver("B", 2), 1), a2 = on(receiver("A", 3), 1);
    netlan::Device bElsewhere = on(receiver("B", 2), 2);
    struct Case {
        const char* name;
        std::vector<netlan::Device> devices;
        std::vector<std::string> rows;
    };
    // With more than one adapter all rows get their address, even where the names differ. With one
    // adapter just the rows that share a name get it, so B stays short in the last case.
    const Case cases[] = {
        {"one adapter", {a, b}, {"A", "B"}},
        {"two adapters", {a, bElsewhere}, {"A  —  192.0.2.101 via eth1", "B  —  192.0.2.102 via eth2"}},
        {"a name twice on one adapter", {a, a2, b}, {"A  —  192.0.2.101 via eth1", "A  —  192.0.2.103 via eth1", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        // The receivers are known before build(), so the first filling of the list is checked here
        // without a further sync().
        fresh.discover(c.devices);
        fresh.build();
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).lines, c.rows);
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).selected, -1);
    }
}

// The scan line: the search and its count, and under it the selected
// receiver's address and adapter, which its row may leave out.
TEST_F(RefreshTest, ScanLineShowsTheSearchAndTheSelectedReceiversAddress) {
    // The two receivers sit on different adapters, eth1 and eth2, as their numbers say.
    h_.discover({receiver("A", 1), receiver("B", 2)});
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)), "Searching the network · found: 2");
    h_.chooseReceiver(1);
    // The second line appears as soon as a receiver is chosen. The address in brackets is this
    // computer's own on that adapter, the one before it is the receiver's.
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)),
              "Searching the network · found: 2\nSelected: B at 192.0.2.102 via eth2 (192.0.2.1)");
    // The chosen receiver is missing from the new results, so the refresh must drop the selection
    // and the second line with it, and the count falls to 1.
    h_.discover({receiver("A", 1)});
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)), "Searching the network · found: 1") << "B went away";
}

TEST_F(RefreshTest, ChangedDeviceRebuildsTheListAndKeepsTheSelection) {
    // A case changes one field of a receiver. Some of these fields, such as the port, are not part
    // of the row's text, yet a change must still rebuild the list because the window keeps the
    // whole device for sending.
    struct Case {
        const char* field;
        std::function<void(netlan::Device&)> change;
    };
    const Case cases[] = {
        {"LocalIP", [](netlan::Device& d) { d.localIp = "198.51.100.7"; }},
        {"Port", [](netlan::Device& d) { d.port = 40000; }},
        {"InterfaceIndex", [](netlan::Device& d) { d.interfaceIndex = 9; }},
        {"ID", [](netlan::Device& d) { d.id = "id-other"; }},
        {"Name", [](netlan::Device& d) { d.name = "Renamed"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Harness fresh;
        netlan::Device a = receiver("A", 1), b = receiver("B", 2);
        fresh.discover({a, b});
        fresh.build();
        // B in row 1 is selected while the change goes to A in row 0. The selection must survive
        // the rebuild although the list was emptied in between.
        fresh.chooseReceiver(1);
        c.change(a);
        fresh.discover({a, b});
        // Counting starts after the new results are in place, so the one reset and two adds below
        // come from this refresh.
        fresh.ui.resetCalls();
        fresh.window().sync();
        EXPECT_EQ(fresh.ui.calls("listReset"), 1);
        EXPECT_EQ(fresh.ui.calls("listAdd"), 2);
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).selected, 1);
        // The row number alone could be right by chance. The key shows that the selection still
        // means B.
        EXPECT_EQ(fresh.selectedKey(), b.key);
        // Compares the whole device, which proves that the window took over the changed field and
        // not just the visible text.
        EXPECT_EQ(fresh.window().send().receiversShown().front(), a);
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
        // A is chosen and gets a batch, so both the selection and the open batch depend on A still
        // being found.
        fresh.chooseReceiver(0);
        fresh.pending(1);
        fresh.sending(a);  // the join is armed on the batch to A
        EXPECT_TRUE(fresh.control(SendPanel::kSendButton).enabled);

        // B stays in the results in both cases. The selection must not slide over to B when A
        // vanishes, even though B then takes row 0.
        fresh.discover(c.vanishes ? std::vector<netlan::Device>{b} : std::vector<netlan::Device>{a, b});
        fresh.window().sync();
        EXPECT_EQ(fresh.selectedKey(), c.vanishes ? "" : a.key);
        EXPECT_EQ(fresh.control(SendPanel::kSendButton).enabled, !c.vanishes);
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).selected, c.vanishes ? -1 : 0);

        // Adds one more file after the refresh. While A is still there the file joins A's batch;
        // once A has vanished the file is added but stays out of the batch.
        sendqueue::AddResult added = fresh.queue().add(fresh.files.make(1), fresh.clock);
        EXPECT_EQ(added.added, 1);
        EXPECT_EQ(added.joined, !c.vanishes);
    }
}

TEST_F(RefreshTest, QueueRowsShowTheirState) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    // Three files reach three states in turn: the first batch fails, the second keeps sending, and
    // the third file is never sent. Each pending() call comes after the previous sending(), which
    // keeps the files apart.
    std::vector<std::string> stopped = h_.pending(1);
    h_.sending(a);
    h_.senders.last().fail("refused");
    // The clock moves on before the refresh that takes in the failure, so the second batch starts
    // at a later time than the stop.
    h_.clock += 1s;
    h_.window().sync();
    std::vector<std::string> sending = h_.pending(1);
    h_.sending(b);
    std::vector<std::string> waiting = h_.pending(1);
    h_.window().sync();

    auto name = [](const std::string& path) { return sendqueue::fileName(path); };
    // The file, its state and its receiver; no path, no adapter.
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).lines,
              (std::vector<std::string>{
                  name(waiting[0]) + " · Unassigned",
                  name(stopped[0]) + " · Stopped · to A",
                  name(sending[0]) + " · 0 % · to B",
              }));
    // The heading counts the three rows, whatever their state. The ampersand marks the shortcut
    // letter.
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueHeading)), "FILES / &BATCHES: 3");
}

// While a file is in flight its row shows how much of it has gone, and the
// files of the batch behind it wait; a file the receiver confirmed leaves.
TEST_F(RefreshTest, AFileInFlightShowsItsShareSent) {
    std::vector<std::string> files;
    // Each file has 1000 bytes, so the share sent is easy to read: 10 bytes are one percent.
    for (int i = 0; i < 10; ++i) files.push_back(h_.files.make("photo" + std::to_string(i) + ".jpg", 1000));
    ASSERT_EQ(h_.queue().addPending(files, h_.clock).added, 10);
    h_.sending(receiver("Pixel 8"));
    // Returns a copy of the rows as they are at the call, so each expectation below sees the
    // latest refresh.
    auto lines = [this] { return control(h_.handle(SendPanel::kQueueList)).lines; };
    ASSERT_EQ(lines().size(), 10u);
    EXPECT_EQ(lines()[0], sendqueue::fileName(files[0]) + " · 0 % · to Pixel 8");
    EXPECT_EQ(lines()[9], sendqueue::fileName(files[9]) + " · Waiting · to Pixel 8") << "not in flight yet";
    // 430 of 1000 bytes have gone, which the row shows as 43 %.
    h_.senders.at(0).sent = 430;
    h_.window().sync();
    EXPECT_EQ(lines()[0], "photo0.jpg · 43 % · to Pixel 8");
    // All bytes have gone but the receiver has not confirmed the file. The row must stay at 100 %
    // and not leave yet.
    h_.senders.at(0).sent = 1000;
    h_.window().sync();
    EXPECT_EQ(lines()[0], sendqueue::fileName(files[0]) + " · 100 % · to Pixel 8");
    // The confirmation removes the first row and puts the next file in flight, so row 0 now
    // belongs to files[1] at 0 %.
    h_.senders.at(0).succeed();
    h_.window().sync();
    EXPECT_EQ(lines().size(), 9u);
    EXPECT_EQ(lines()[0], sendqueue::fileName(files[1]) + " · 0 % · to Pixel 8");
}

// A file's folder shows only where another row has the same name (in any
// letter case); the selected row's details line shows its full path, and for
// a batch's file the receiver's address and the adapter.
TEST_F(RefreshTest, FoldersOnlyForSharedNamesAndTheDetailsLineForTheSelectedRow) {
    const std::vector<std::string> here = h_.pending(2);
    // Builds a name that differs from the first file's in the letter case of its first character,
    // and puts it into another folder. Such a pair must count as the same name.
    std::string upper = sendqueue::fileName(here[0]);
    upper[0] = 'F';
    const std::string twin = h_.files.make("other/" + upper);
    ASSERT_EQ(h_.queue().addPending({twin}, h_.clock).added, 1);
    h_.window().sync();
    // Both are references to live state. They follow each later refresh, so an index into them is
    // good just until the rows change.
    const std::vector<std::string>& rows = control(h_.handle(SendPanel::kQueueList)).lines;
    const std::vector<sendqueue::Entry>& shownRows = h_.window().send().rowsShown();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string name = sendqueue::fileName(shownRows[i].path);
        // The expected text is worked out for each row, because the order of the rows is not what
        // this test checks. The two twins get their folder, the remaining file does not.
        const bool twinned = toLower(name) == toLower(sendqueue::fileName(here[0]));
        EXPECT_EQ(rows[i], twinned ? name + " · Unassigned — " + fs::folderOf(shownRows[i].path) : name + " · Unassigned")
            << i;
    }
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueDetails)), "") << "no row selected";
    h_.ui.userSelect(h_.handle(SendPanel::kQueueList), 1);
    // The details line follows the selection notification at once, without a sync().
    h_.window().onCommand(SendPanel::kQueueList, notify::kLbnSelChange);
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueDetails)), shownRows[1].path);

    netlan::Device phone = receiver("Pixel 8", 3);
    h_.discover({phone});
    h_.window().sync();
    h_.sending(phone);
    // Sending changed the rows' state and may have changed their order, so the file's row is
    // looked up again before it is selected.
    const int row = h_.rowOf(here[0]);
    ASSERT_GE(row, 0);
    h_.ui.userSelect(h_.handle(SendPanel::kQueueList), row);
    h_.window().onCommand(SendPanel::kQueueList, notify::kLbnSelChange);
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueDetails)),
              here[0] + " → Pixel 8 at 192.0.2.103 via eth3 (192.0.2.1)");
}

TEST_F(RefreshTest, SelectionFollowsItsFileAndIsLostWithItsRow) {
    std::vector<std::string> batch = h_.pending(2);
    h_.sending(receiver("A"));
    // Selects the first of the batch's two files. The second stays behind it and is what the
    // selection could wrongly pass to later.
    pick(batch[0]);  // the file in flight
    h_.window().sync();
    EXPECT_FALSE(control(h_.handle(SendPanel::kQueueRemove)).enabled);  // a running batch's file

    // A file added above the selected row moves the selection down with it.
    std::vector<std::string> above = h_.pending(1);
    // The unassigned file is shown above the batch, so the selected file moves down. The control's
    // selected index must change for the selection to stay on the same path.
    h_.window().sync();
    ASSERT_EQ(h_.rowOf(above[0]), 0);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).selected, h_.rowOf(batch[0]));
    // selectedQueueEntry() returns the entry together with a flag that says whether a row is
    // selected. The path shows that the window and the control agree.
    EXPECT_EQ(h_.window().send().selectedQueueEntry().first.path, batch[0]);

    // The file is confirmed and leaves the batch: its row and the selection go.
    h_.senders.at(0).succeed();
    h_.clock += 1s;
    h_.window().sync();
    EXPECT_EQ(h_.rowOf(batch[0]), -1);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).selected, -1);
    EXPECT_FALSE(h_.window().send().selectedQueueEntry().second);
}

TEST_F(RefreshTest, SelectedUnassignedRowMayBeRemoved) {
    std::vector<std::string> files = h_.pending(2);
    h_.window().sync();
    // With no row selected there is nothing to remove, although two files could be.
    EXPECT_FALSE(control(h_.handle(SendPanel::kQueueRemove)).enabled);
    pick(files[1]);
    h_.window().sync();
    EXPECT_TRUE(control(h_.handle(SendPanel::kQueueRemove)).enabled);
    auto [entry, selected] = h_.window().send().selectedQueueEntry();
    EXPECT_TRUE(selected);
    // Batch number 0 means that the file belongs to no batch, which is what makes this row
    // removable, unlike the running batch's file in the test above.
    EXPECT_EQ(entry.batchId, 0u);
    EXPECT_EQ(entry.path, files[1]);
}

TEST_F(RefreshTest, IssuesAndClearButtons) {
    // A case gives the number of paths that could not be added and the number of waiting files.
    // Clear is enabled by either of them, the issues button by the first alone.
    struct Case {
        int issues;
        int files;
        std::string caption;
        bool issuesEnabled, clearEnabled;
    };
    for (const Case& c : {Case{0, 0, "Not add&ed: 0", false, false}, Case{3, 0, "Not add&ed: 3", true, true},
                          Case{0, 1, "Not add&ed: 0", false, true}}) {
        Harness fresh;
        fresh.build();
        // Paths that do not exist are refused and counted as issues. A count of 0 passes an empty
        // list and leaves the caption at 0.
        fresh.window().send().addPaths(fresh.missingPaths(c.issues), true);
        fresh.pending(c.files);
        fresh.window().sync();
        EXPECT_EQ(fresh.control(SendPanel::kQueueIssuesButton).text, c.caption);
        EXPECT_EQ(fresh.control(SendPanel::kQueueIssuesButton).enabled, c.issuesEnabled) << c.caption;
        EXPECT_EQ(fresh.control(SendPanel::kQueueClear).enabled, c.clearEnabled) << c.files;
    }
}

TEST_F(RefreshTest, MenuStatusFollowsItsKey) {
    EXPECT_EQ(shown(h_.handle(MenuPanel::kMenuStatus)), "Explorer menu: off");
    h_.shell.menu = {.present = true, .ours = true, .error = {}};
    // The panel first reads the shell's state, then the refresh shows it. The test does both
    // steps, in this order.
    h_.window().menu().readState();
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(MenuPanel::kMenuStatus)), en("context.on"));
}

TEST_F(RefreshTest, CancelButtonFollowsTheActiveBatches) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);

    std::vector<std::string> first = h_.pending(1);
    // With one batch running and no row selected, the button is meant for that batch.
    std::uint64_t idA = h_.sending(a);
    EXPECT_TRUE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), idA);

    std::vector<std::string> second = h_.pending(1);
    // With two batches running and no row selected, the target is unclear. The button is disabled
    // and the batch number is 0, not the first or the latest batch.
    std::uint64_t idB = h_.sending(b);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), 0u);

    // Selecting a file of the second batch settles which one is meant, so its number comes back.
    pick(second[0]);
    h_.window().sync();
    EXPECT_TRUE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), idB);

    // An unassigned row selected: nothing to cancel, though batches run.
    std::vector<std::string> waiting = h_.pending(1);
    h_.window().sync();
    // The selected row decides even when it names no batch: the window must not fall back to one
    // of the two that run.
    pick(waiting[0]);
    h_.window().sync();
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), 0u);
}

TEST_F(RefreshTest, StoppedBatchRowCancelsNothing) {
    std::vector<std::string> files = h_.pending(1);
    h_.sending(receiver("A"));
    h_.senders.last().fail("refused");
    h_.clock += 1s;
    h_.window().sync();
    // The selected file does have a batch, but that batch has stopped. Being in a batch is not
    // enough; it must still be running to be cancelled.
    pick(files[0]);
    h_.window().sync();
    EXPECT_EQ(h_.window().send().cancelBatchId(), 0u);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
}

TEST_F(RefreshTest, SendButtonCaption) {
    // Which of the prepared rows a case selects, if any. Each case has a stopped and a sending
    // batch; the unassigned file is there just when waitingFiles is set.
    enum class Pick { none, unassigned, stopped, sending };
    struct Case {
        const char* name;
        bool waitingFiles;
        Pick pick;
        std::string caption;
    };
    // A selected stopped batch wins and offers a retry, whether or not files wait. In the other
    // cases the caption depends on waiting files alone: with some it sends them, without any it
    // asks for files first.
    const Case cases[] = {
        {"nothing unassigned, nothing selected", false, Pick::none, "C&hoose files and send…"},
        {"unassigned files, nothing selected", true, Pick::none, "&Send to selected receiver"},
        {"unassigned row selected", true, Pick::unassigned, "&Send to selected receiver"},
        {"stopped batch row selected", true, Pick::stopped, "Retr&y sending"},
        {"stopped batch row selected, nothing unassigned", false, Pick::stopped, "Retr&y sending"},
        {"sending batch row selected, nothing unassigned", false, Pick::sending, "C&hoose files and send…"},
        {"sending batch row selected", true, Pick::sending, "&Send to selected receiver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.build();
        std::vector<std::string> stopped = fresh.pending(1);
        fresh.sending(receiver("A", 1));
        fresh.senders.last().fail("refused");
        // The failure is taken in by a refresh before the next batch starts, so that the A batch
        // counts as stopped from here on.
        fresh.clock += 1s;
        fresh.window().sync();
        std::vector<std::string> sending = fresh.pending(1);
        fresh.sending(receiver("B", 2));
        std::vector<std::string> waiting = c.waitingFiles ? fresh.pending(1) : std::vector<std::string>{};
        fresh.window().sync();
        // An empty path stands for no selection. The checked at(0) would throw if a case picked
        // the unassigned row without asking for waiting files.
        std::string picked = c.pick == Pick::unassigned ? waiting.at(0)
                             : c.pick == Pick::stopped  ? stopped[0]
                             : c.pick == Pick::sending  ? sending[0]
                                                        : std::string();
        if (!picked.empty()) fresh.ui.userSelect(fresh.handle(SendPanel::kQueueList), fresh.rowOf(picked));
        fresh.window().sync();
        EXPECT_EQ(fresh.control(SendPanel::kSendButton).text, c.caption);
    }
}

TEST_F(RefreshTest, SendStatusShowsTheSelectedBatch) {
    std::vector<std::string> files = h_.pending(1);
    h_.sending(receiver("A"));
    // With no row selected the text sums up all batches and ends with a hint to select a file.
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)),
              "Batches sending: 1. Files sent: 0 of 1 (0 B of 0 B).\nMeasuring the speed…\nUnassigned: 0. Select a file for "
              "details.");
    pick(files[0]);
    h_.window().sync();
    // With a row selected the text is the queue's own status of that batch, put into English. The
    // batch number is taken from the row shown.
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)), h_.en(h_.queue().status(h_.window().send().rowsShown()[0].batchId)));
    // rfind with position 0 can match at the start alone, so a result of 0 means that the text
    // begins with this. The rest of the text is left open.
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)).rfind("A via eth1 (192.0.2.1):\nFile 1/1: ", 0), 0u)
        << shown(h_.handle(SendPanel::kSendStatus));
}

TEST_F(RefreshTest, HorizontalExtentFollowsTheLongestLine) {
    // The extent is the longest row's length in UTF-16 units times the width of a unit in the
    // fake: 8 pixels at 96 dpi and 12 at 144 dpi.
    struct Case {
        int dpi;
        std::string name;
        int extent;
    };
    // On one adapter a receiver's row is its name.
    const Case cases[] = {
        {96, "Ab", 2 * 8},
        {96, "\xF0\x9F\x98\x80" "b", 3 * 8},  // U+1F600 takes two UTF-16 units
        {96, std::string(5000, 'x'), 24000},  // capped at 3000 units
        {144, std::string(5000, 'x'), 36000},
        {96, std::string(3000, 'x'), 24000},
        {96, std::string(2999, 'x'), 23992},
    };
    for (const Case& c : cases) {
        Harness fresh(c.dpi);
        netlan::Device shorter = receiver("s", 1);  // one unit shorter than "Ab"
        shorter.ip = "1.2.3.4";
        shorter.interfaceName = "e";
        shorter.localIp = "5.6.7.8";
        netlan::Device longest = receiver(c.name, 1);
        // Both receivers are made with number 1 to share an adapter, which keeps the rows down to
        // the bare names. A key of its own keeps the second one distinct.
        longest.key = "longest";
        longest.ip = "1.2.3.4";
        longest.interfaceName = "e";
        longest.localIp = "5.6.7.8";
        // The longer name comes last, so the extent has to come from the longest row and not from
        // the first.
        fresh.discover({shorter, longest});
        fresh.build();
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).extent, c.extent) << c.name.size();
    }
}

// A batch that stops alone is told in its own box once no other batch has
// stopped for a moment.
TEST_F(RefreshTest, AStopIsToldOnceNoOtherFollowsForAMoment) {
    std::vector<std::string> file = h_.pending(1);
    h_.sending(receiver("A", 1));
    h_.ui.messages.clear();
    h_.senders.last().fail("refused");
    // The sum of the steps is 0, 500 and 900 ms. The step of 0 ms makes the window see the stop at
    // once, and even then no box may open.
    for (auto step : {0ms, 500ms, 400ms}) {
        h_.clock += step;
        h_.window().sync();
        EXPECT_TRUE(h_.ui.messages.empty()) << "told before a moment passed";
    }
    // This brings the total to 1000 ms without another stop, and now the box opens.
    h_.clock += 100ms;
    h_.window().sync();
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    const ShownMessage& box = h_.ui.messages[0];
    EXPECT_EQ(box.owner, h_.window().hwnd());
    EXPECT_EQ(box.caption, "File sharing with Corvenna");
    EXPECT_EQ(box.flags, 16u);
    // The text of a lone stop names the receiver with its adapter, the file it stopped on and how
    // many were saved. Several stops at once use the shorter list checked in the next test.
    EXPECT_EQ(box.text, "Receiver: A via eth1 (192.0.2.1)\n\nStopped on “" + sendqueue::fileName(file[0]) +
                            "” after 0 saved.\nSending failed: refused\n\nUnsent files remain in the list. A file "
                            "saved without confirmation may be duplicated on retry.");
    h_.clock += 5s;
    h_.window().sync();
    EXPECT_EQ(h_.ui.messages.size(), 1u) << "told twice";
}

// Batches that stop together, a moment apart, or while a box is open are told
// in one box: each receiver, the files it saved and why it stopped. A steady
// stream of stops waits no longer than kStopGatherMost.
TEST_F(RefreshTest, BatchesThatStopTogetherAreToldInOneBox) {
    // One line for each batch, in the order of the receivers, with the reason given to its sender.
    // The closing advice appears once for all.
    const std::string together =
        "Sending stopped for 3 batches:\n\nA: 0 saved · Sending failed: failure 0\nB: 0 saved · Sending failed: "
        "failure 1\nC: 0 saved · Sending failed: failure 2\n\nUnsent files remain in the list. A file saved without "
        "confirmation may be duplicated on retry.";
    failOneBatchEach();
    // All three stops are seen here at the same moment. The box must wait for the quiet time even
    // though it already has something to tell.
    h_.window().sync();
    EXPECT_TRUE(h_.ui.messages.empty());
    h_.clock += kStopQuiet;
    h_.window().sync();
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    EXPECT_EQ(h_.ui.messages[0].text, together);
    EXPECT_EQ(h_.ui.messages[0].flags, 16u);
}

TEST_F(RefreshTest, StopsAMomentApartAreToldTogetherAndAStreamWaitsAtMostAFewSeconds) {
    // Seven receivers, each stopping 800 ms after the one before: the quiet
    // moment never comes, so the first box opens kStopGatherMost after the
    // first stop, with the stops so far; the rest follow once quiet.
    std::vector<netlan::Device> phones;
    // Eight batches run at the same time, A on eth1 to H on eth8. They are started first so that
    // the loop below has just the stops to deal with.
    for (int i = 0; i < 8; ++i) {
        phones.push_back(receiver(std::string(1, static_cast<char>('A' + i)), i + 1));
        h_.pending(1);
        h_.sending(phones.back());
    }
    h_.ui.messages.clear();
    for (std::size_t i = 0; i < phones.size(); ++i) {
        h_.senders.at(i).fail("failure " + std::to_string(i));
        // One refresh sees the new stop at its own time, and a second one 800 ms later finds the
        // quiet time not yet reached.
        h_.window().sync();
        h_.clock += 800ms;
        h_.window().sync();
        // The first stop came i * 800 ms ago; the box waits for 5 s at most.
        EXPECT_EQ(h_.ui.messages.size(), (i + 1) * 800 > 5000 ? 1u : 0u) << "after stop " << i;
    }
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    EXPECT_EQ(h_.ui.messages[0].text.rfind("Sending stopped for 7 batches:", 0), 0u) << h_.ui.messages[0].text;
    // No stop follows the last one, so the quiet time runs out and H is told. It is alone by now,
    // hence the form for a single batch.
    h_.clock += kStopQuiet;
    h_.window().sync();
    ASSERT_EQ(h_.ui.messages.size(), 2u);
    EXPECT_EQ(h_.ui.messages[1].text.rfind("Receiver: H via eth8", 0), 0u) << h_.ui.messages[1].text;
}

TEST_F(RefreshTest, StopsWhileABoxIsOpenAreToldInOneBoxRightAfterIt) {
    const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
    for (const netlan::Device& phone : phones) {
        h_.pending(1);
        h_.sending(phone);
    }
    h_.ui.messages.clear();
    // open counts the boxes on screen and mostOpen keeps the highest value, which would reach 2 if
    // a refresh opened a box inside another.
    int open = 0, mostOpen = 0;
    // The first box stays open while B and C stop and the timer refreshes.
    h_.ui.onMessage = [&](const ShownMessage&) {
        mostOpen = std::max(mostOpen, ++open);
        // The message is already in the list when this runs, so a size of 1 means the first box.
        // The second box must not fail the senders again.
        if (h_.ui.messages.size() == 1) {
            h_.senders.at(1).fail("failure 1");
            h_.senders.at(2).fail("failure 2");
            // Stands for the timer, which goes on while a message box is open. These sync() calls
            // run inside the outer one and may record the stops but not show them.
            for (int tick = 0; tick < 3; ++tick) {
                h_.clock += 300ms;
                h_.window().sync();
            }
        }
        --open;
        return 1;
    };
    h_.senders.at(0).fail("failure 0");
    h_.window().sync();
    h_.clock += kStopQuiet;
    // The last refresh of the test. Both boxes have to come out of this one call, the second as
    // soon as the first has closed.
    h_.window().sync();
    EXPECT_EQ(mostOpen, 1) << "a box opened inside another";
    ASSERT_EQ(h_.ui.messages.size(), 2u);
    EXPECT_EQ(h_.ui.messages[0].text.rfind("Receiver: A via eth1", 0), 0u) << h_.ui.messages[0].text;
    EXPECT_EQ(h_.ui.messages[1].text.rfind("Sending stopped for 2 batches:\n\nB: 0 saved · Sending failed: failure 1\nC:", 0),
              0u)
        << h_.ui.messages[1].text;
}

// When 64 batches stop together, one box tells them: the first ones by name,
// the rest counted.
TEST_F(RefreshTest, SixtyFourStoppedBatchesAreToldInOneBox) {
    std::vector<netlan::Device> phones;
    // Names and failure texts carry the same number, so each line of the box can be matched to its
    // batch.
    for (int i = 0; i < 64; ++i) {
        phones.push_back(receiver("P" + std::to_string(i), i + 1));
        h_.pending(1);
        h_.sending(phones.back());
    }
    for (std::size_t i = 0; i < phones.size(); ++i) h_.senders.at(i).fail("failure " + std::to_string(i));
    // Starts the count of boxes at zero after all the failures, before the refresh that sees them.
    h_.ui.messages.clear();
    h_.window().sync();
    h_.clock += kStopQuiet;
    h_.window().sync();
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    const std::string& text = h_.ui.messages[0].text;
    EXPECT_EQ(text.rfind("Sending stopped for 64 batches:\n\nP0: 0 saved · Sending failed: failure 0\n", 0), 0u) << text;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        const bool listed = i < kMaxListedStops;
        // The search text holds the number twice and ends with a line break. P1 therefore cannot
        // be found in the line of P10, and a cut-off line would not count as listed.
        EXPECT_EQ(text.find("P" + std::to_string(i) + ": 0 saved · Sending failed: failure " + std::to_string(i) + "\n") !=
                      std::string::npos,
                  listed)
            << i;
    }
    // 48 batches are counted instead of named, so of the 64 the first 16 are listed.
    EXPECT_NE(text.find("\n…and 48 more.\n\nUnsent files remain in the list."), std::string::npos) << text;
    // The batches that were just counted must not come back in a box of their own later.
    h_.clock += 10s;
    h_.window().sync();
    EXPECT_EQ(h_.ui.messages.size(), 1u);
}

TEST_F(RefreshTest, LanguageChangeLeavesNoStaleRows) {
    netlan::Device a = receiver("A", 1);
    h_.discover({a});
    h_.window().sync();
    h_.chooseReceiver(0);
    h_.pending(1);
    h_.window().sync();
    // Makes sure that both lists had a row to lose; otherwise the empty lists below would prove
    // nothing.
    ASSERT_EQ(control(h_.handle(SendPanel::kDevicesList)).lines.size(), 1u);
    ASSERT_EQ(control(h_.handle(SendPanel::kQueueList)).lines.size(), 1u);

    // Both lists empty out between the last refresh and the language change.
    h_.discover({});
    EXPECT_TRUE(h_.queue().clear());
    h_.window().setLanguage(h_.start.catalog->select("ru"));
    // No sync() comes between emptying the lists and this call. Building the rows again must use
    // the present state and not the rows remembered from the last refresh.
    h_.window().applyLocale();
    EXPECT_TRUE(control(h_.handle(SendPanel::kDevicesList)).lines.empty());
    EXPECT_TRUE(control(h_.handle(SendPanel::kQueueList)).lines.empty());
    // The chosen receiver is gone too, so the selection is cleared and sending is disabled.
    EXPECT_EQ(h_.selectedKey(), "");
    EXPECT_FALSE(control(h_.handle(SendPanel::kSendButton)).enabled);
}

TEST_F(RefreshTest, LanguageChangeRebuildsListsThatDidNotChange) {
    h_.discover({receiver("A", 1)});
    h_.pending(1);
    h_.window().sync();
    h_.ui.resetCalls();
    h_.window().setLanguage(h_.start.catalog->select("ru"));
    h_.window().applyLocale();
    // The receivers, the files to send and the (empty) received files.
    EXPECT_EQ(h_.ui.calls("listReset"), 3);
    // One receiver and one file make two rows. The sum is checked because a row may be written by
    // either operation.
    EXPECT_EQ(h_.ui.calls("listAdd") + h_.ui.calls("listInsert"), 2);
    h_.ui.resetCalls();
    // The rebuild must also update what the refresh compares with, or this sync() would fill the
    // lists a second time.
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listReset"), 0);
}

TEST_F(RefreshTest, LanguageChangeKeepsTheSelectedQueueRow) {
    h_.pending(3);
    h_.window().sync();
    // The row is selected in the control and no refresh follows. The language change has to read
    // the selection itself before it empties the list.
    h_.ui.listSelect(h_.handle(SendPanel::kQueueList), 1);
    const std::string chosen = h_.window().send().rowsShown().at(1).path;
    h_.window().setLanguage(h_.start.catalog->select("ru"));
    h_.window().applyLocale();
    auto [entry, selected] = h_.window().send().selectedQueueEntry();
    ASSERT_TRUE(selected);
    EXPECT_EQ(entry.path, chosen);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).lines.size(), 3u);
}

TEST(EntryComparison, EveryFieldCounts) {
    // The values are the batch number, the path, the receiver and whether the batch is active.
    // Each change below touches one of them, so a comparison that left it out would fail here.
    sendqueue::Entry base{7, "/a/b.txt", receiver("A"), true};
    EXPECT_TRUE(sameEntry(base, base));
    const std::function<void(sendqueue::Entry&)> changes[] = {
        [](sendqueue::Entry& e) { e.batchId = 8; },
        [](sendqueue::Entry& e) { e.path = "/a/B.txt"; },
        [](sendqueue::Entry& e) { e.device.localIp = "10.0.0.1"; },
        [](sendqueue::Entry& e) { e.active = false; },
    };
    for (const auto& change : changes) {
        // Starts from the unchanged entry each time, so the changes do not add up and hide one
        // another.
        sendqueue::Entry other = base;
        change(other);
        EXPECT_FALSE(sameEntry(base, other));
    }
}

}  // namespace
}  // namespace ambrix::app
