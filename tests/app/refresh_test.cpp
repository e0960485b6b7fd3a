// The periodic refresh against fake controls, fake discovery and receiving,
// and a real send queue of fake transfers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override { h_.build(); }

    FakeControl& control(Handle handle) { return h_.ui.at(handle); }
    const std::string& shown(Handle handle) { return control(handle).text; }
    std::string en(std::string_view key) { return h_.english().t(key); }
    // The user clicks a queue row.
    void pick(const std::string& path) {
        int row = h_.rowOf(path);
        ASSERT_GE(row, 0) << path;
        h_.ui.userSelect(h_.handle(SendPanel::kQueueList), row);
    }

    // Three receivers A, B and C, a batch of one file to each, and every
    // sender failed ("failure 0" to "failure 2"); no message shown yet.
    std::vector<netlan::Device> failOneBatchEach() {
        const std::vector<netlan::Device> phones = {receiver("A", 1), receiver("B", 2), receiver("C", 3)};
        for (const netlan::Device& phone : phones) {
            h_.pending(1);
            h_.sending(phone);
        }
        for (std::size_t i = 0; i < phones.size(); ++i) h_.senders.at(i).fail("failure " + std::to_string(i));
        h_.ui.messages.clear();
        return phones;
    }

    Harness h_;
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
             x.receiving({true, i18n::msg("receive.waiting"),
                          i18n::msg("receive.progress", "name", "a.txt", "size", i18n::Bytes{2048}), 0});
         },
         "Waiting for files…", "Receiving “a.txt”: 2.0 KiB", "Stop receiving", false},
        {"receiver no longer active",
         [](Harness& x) { x.receiving({false, i18n::msg("receive.off"), i18n::msg("receive.initial"), 0}); },
         "Receiving is off", "Click “Start receiving” to let phones send files to this computer.",
         "Start receiving", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    struct Step {
        bool active;
        int repaints;  // total so far
    };
    EXPECT_EQ(control(h_.handle(ReceivePanel::kReceiveStatus)).invalidations, 0);
    for (Step step : {Step{true, 1}, Step{true, 1}, Step{false, 2}, Step{false, 2}, Step{true, 3}}) {
        h_.receiving({step.active, i18n::msg("receive.waiting"), {}, 0});
        h_.window().sync();
        EXPECT_EQ(control(h_.handle(ReceivePanel::kReceiveStatus)).invalidations, step.repaints);
        EXPECT_EQ(h_.window().receive().active(), step.active);
    }
}

TEST_F(RefreshTest, FolderNoteShowsTheNotice) {
    EXPECT_EQ(shown(h_.handle(ReceivePanel::kFolderNote)), en("folder.hint"));
    h_.ui.userType(h_.handle(ReceivePanel::kFolderEdit), "typed");
    h_.window().onCommand(ReceivePanel::kFolderEdit, notify::kEnChange);
    EXPECT_EQ(shown(h_.handle(ReceivePanel::kFolderNote)), en("folder.unsaved"));
}

TEST_F(RefreshTest, SecondRefreshWithTheSameStateWritesNothing) {
    h_.discover({receiver("A", 1), receiver("B", 2)});
    h_.receiving({true, i18n::msg("receive.waiting"), i18n::msg("receive.waiting"), 0});
    h_.chooseReceiver(1);
    h_.pending(2);
    h_.window().send().addPaths(h_.missingPaths(1), true);
    h_.window().sync();
    pick(h_.window().send().rowsShown()[1].path);
    h_.window().sync();  // the selection has consequences once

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
    EXPECT_EQ(control(h_.handle(SendPanel::kDevicesList)).selected, 1);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).selected, 1);
}

TEST_F(RefreshTest, ClosedWindowIsLeftAlone) {
    h_.pending(1);
    h_.sending(receiver("A"));
    h_.senders.last().fail("lost");
    h_.window().shutdown();
    h_.ui.resetCalls();
    h_.clock += 1s;
    h_.window().sync();
    EXPECT_TRUE(h_.ui.allCalls().empty());
    EXPECT_TRUE(h_.ui.messages.empty()) << "the failure of a closed window's batch is never shown";
}

TEST_F(RefreshTest, WithoutScannerTheSearchIsStartingAndTheListUntouched) {
    h_.ui.resetCalls();
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)), "Starting the search… · found: 0");
    EXPECT_EQ(h_.ui.calls("listReset"), 0);
    EXPECT_EQ(h_.ui.calls("listSetExtent"), 0);
}

TEST_F(RefreshTest, DevicesAreListedWithTheSearchSummary) {
    h_.discover({receiver("A", 1), receiver("B", 2)});
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kScanStatus)), "Searching the network · found: 2");
    EXPECT_EQ(control(h_.handle(SendPanel::kDevicesList)).lines,
              (std::vector<std::string>{"A  ·  192.0.2.101  —  via eth1 (192.0.2.1)",
                                        "B  ·  192.0.2.102  —  via eth2 (192.0.2.1)"}));
    EXPECT_EQ(control(h_.handle(SendPanel::kDevicesList)).selected, -1);
}

TEST_F(RefreshTest, ChangedDeviceRebuildsTheListAndKeepsTheSelection) {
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
        fresh.chooseReceiver(1);
        c.change(a);
        fresh.discover({a, b});
        fresh.ui.resetCalls();
        fresh.window().sync();
        EXPECT_EQ(fresh.ui.calls("listReset"), 1);
        EXPECT_EQ(fresh.ui.calls("listAdd"), 2);
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).selected, 1);
        EXPECT_EQ(fresh.selectedKey(), b.key);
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
        fresh.chooseReceiver(0);
        fresh.pending(1);
        fresh.sending(a);  // the join is armed on the batch to A
        EXPECT_TRUE(fresh.control(SendPanel::kSendButton).enabled);

        fresh.discover(c.vanishes ? std::vector<netlan::Device>{b} : std::vector<netlan::Device>{a, b});
        fresh.window().sync();
        EXPECT_EQ(fresh.selectedKey(), c.vanishes ? "" : a.key);
        EXPECT_EQ(fresh.control(SendPanel::kSendButton).enabled, !c.vanishes);
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).selected, c.vanishes ? -1 : 0);

        sendqueue::AddResult added = fresh.queue().add(fresh.files.make(1), fresh.clock);
        EXPECT_EQ(added.added, 1);
        EXPECT_EQ(added.joined, !c.vanishes);
    }
}

TEST_F(RefreshTest, QueueRowsShowTheirState) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    std::vector<std::string> stopped = h_.pending(1);
    h_.sending(a);
    h_.senders.last().fail("refused");
    h_.clock += 1s;
    h_.window().sync();
    std::vector<std::string> sending = h_.pending(1);
    h_.sending(b);
    std::vector<std::string> waiting = h_.pending(1);
    h_.window().sync();

    auto name = [](const std::string& path) { return sendqueue::fileName(path); };
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).lines,
              (std::vector<std::string>{
                  "Unassigned · " + name(waiting[0]) + " — " + waiting[0],
                  "Stopped → A via eth1 (192.0.2.1) · " + name(stopped[0]) + " — " + stopped[0],
                  "Sending → B via eth2 (192.0.2.1) · " + name(sending[0]) + " — " + sending[0],
              }));
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueHeading)), "FILES / BATCHES: 3");
}

TEST_F(RefreshTest, SelectionFollowsItsFileAndIsLostWithItsRow) {
    std::vector<std::string> batch = h_.pending(2);
    h_.sending(receiver("A"));
    pick(batch[0]);  // the file in flight
    h_.window().sync();
    EXPECT_FALSE(control(h_.handle(SendPanel::kQueueRemove)).enabled);  // a running batch's file

    // A file added above the selected row moves the selection down with it.
    std::vector<std::string> above = h_.pending(1);
    h_.window().sync();
    ASSERT_EQ(h_.rowOf(above[0]), 0);
    EXPECT_EQ(control(h_.handle(SendPanel::kQueueList)).selected, h_.rowOf(batch[0]));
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
    EXPECT_FALSE(control(h_.handle(SendPanel::kQueueRemove)).enabled);
    pick(files[1]);
    h_.window().sync();
    EXPECT_TRUE(control(h_.handle(SendPanel::kQueueRemove)).enabled);
    auto [entry, selected] = h_.window().send().selectedQueueEntry();
    EXPECT_TRUE(selected);
    EXPECT_EQ(entry.batchId, 0u);
    EXPECT_EQ(entry.path, files[1]);
}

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
    h_.window().menu().readState();
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(MenuPanel::kMenuStatus)), en("context.on"));
}

TEST_F(RefreshTest, CancelButtonFollowsTheActiveBatches) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);

    std::vector<std::string> first = h_.pending(1);
    std::uint64_t idA = h_.sending(a);
    EXPECT_TRUE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), idA);

    std::vector<std::string> second = h_.pending(1);
    std::uint64_t idB = h_.sending(b);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), 0u);

    pick(second[0]);
    h_.window().sync();
    EXPECT_TRUE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
    EXPECT_EQ(h_.window().send().cancelBatchId(), idB);

    // An unassigned row selected: nothing to cancel, though batches run.
    std::vector<std::string> waiting = h_.pending(1);
    h_.window().sync();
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
    pick(files[0]);
    h_.window().sync();
    EXPECT_EQ(h_.window().send().cancelBatchId(), 0u);
    EXPECT_FALSE(control(h_.handle(SendPanel::kCancelBatchButton)).enabled);
}

TEST_F(RefreshTest, SendButtonCaption) {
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
        fresh.window().sync();
        std::vector<std::string> sending = fresh.pending(1);
        fresh.sending(receiver("B", 2));
        std::vector<std::string> waiting = c.waitingFiles ? fresh.pending(1) : std::vector<std::string>{};
        fresh.window().sync();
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
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)), "Active batches: 1. Unassigned: 0.\nSelect a file for details.");
    pick(files[0]);
    h_.window().sync();
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)), h_.en(h_.queue().status(h_.window().send().rowsShown()[0].batchId)));
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendStatus)).rfind("A via eth1 (192.0.2.1):\nFile 1/1: ", 0), 0u)
        << shown(h_.handle(SendPanel::kSendStatus));
}

TEST_F(RefreshTest, HorizontalExtentFollowsTheLongestLine) {
    struct Case {
        int dpi;
        std::string name;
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
        netlan::Device shorter = receiver("s", 1);  // one unit shorter than "Ab"
        shorter.ip = "1.2.3.4";
        shorter.interfaceName = "e";
        shorter.localIp = "5.6.7.8";
        netlan::Device longest = receiver(c.name, 2);
        longest.ip = "1.2.3.4";
        longest.interfaceName = "e";
        longest.localIp = "5.6.7.8";
        fresh.discover({shorter, longest});
        fresh.build();
        EXPECT_EQ(fresh.control(SendPanel::kDevicesList).extent, c.extent) << c.name.size();
    }
}

TEST_F(RefreshTest, EventsAreShownOnePerRefreshInOrder) {
    const std::vector<netlan::Device> phones = failOneBatchEach();
    for (std::size_t shownSoFar = 1; shownSoFar <= 4; ++shownSoFar) {
        h_.clock += 300ms;
        h_.window().sync();
        EXPECT_EQ(h_.ui.messages.size(), std::min<std::size_t>(shownSoFar, 3));
    }
    ASSERT_EQ(h_.ui.messages.size(), 3u);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        const ShownMessage& box = h_.ui.messages[i];
        EXPECT_EQ(box.owner, h_.window().hwnd());
        EXPECT_EQ(box.caption, "File sharing with Corvenna");
        EXPECT_EQ(box.flags, 16u);
        EXPECT_EQ(box.text.rfind("Receiver: " + phones[i].name + " via eth" + std::to_string(i + 1), 0), 0u)
            << box.text;
        EXPECT_NE(box.text.find("failure " + std::to_string(i)), std::string::npos) << box.text;
    }
}

// When 64 batches stop together, the user gets 64 boxes one after another, in
// the order the batches stopped, never one opened inside another.
TEST_F(RefreshTest, SixtyFourStoppedBatchesGiveOneBoxAtATimeInOrder) {
    std::vector<netlan::Device> phones;
    for (int i = 0; i < 64; ++i) {
        phones.push_back(receiver("P" + std::to_string(i), i + 1));
        h_.pending(1);
        h_.sending(phones.back());
    }
    for (std::size_t i = 0; i < phones.size(); ++i) h_.senders.at(i).fail("failure " + std::to_string(i));
    h_.ui.messages.clear();
    int open = 0;
    int mostOpen = 0;
    // Each box's modal loop lets the timer refresh, several times.
    h_.ui.onMessage = [&](const ShownMessage&) {
        mostOpen = std::max(mostOpen, ++open);
        for (int tick = 0; tick < 3; ++tick) {
            h_.clock += 300ms;
            h_.window().sync();
        }
        --open;
        return 1;
    };
    h_.clock += 300ms;
    h_.window().sync();
    EXPECT_EQ(mostOpen, 1);
    ASSERT_EQ(h_.ui.messages.size(), phones.size());
    for (std::size_t i = 0; i < phones.size(); ++i) {
        EXPECT_NE(h_.ui.messages[i].text.find("failure " + std::to_string(i) + "\n"), std::string::npos)
            << i << ": " << h_.ui.messages[i].text;
    }
    // Nothing waits: another refresh shows no box.
    h_.window().sync();
    EXPECT_EQ(h_.ui.messages.size(), phones.size());
}

TEST_F(RefreshTest, LanguageChangeLeavesNoStaleRows) {
    netlan::Device a = receiver("A", 1);
    h_.discover({a});
    h_.window().sync();
    h_.chooseReceiver(0);
    h_.pending(1);
    h_.window().sync();
    ASSERT_EQ(control(h_.handle(SendPanel::kDevicesList)).lines.size(), 1u);
    ASSERT_EQ(control(h_.handle(SendPanel::kQueueList)).lines.size(), 1u);

    // Both lists empty out between the last refresh and the language change.
    h_.discover({});
    EXPECT_TRUE(h_.queue().clear());
    h_.window().setLanguage(h_.start.catalog->select("ru"));
    h_.window().applyLocale();
    EXPECT_TRUE(control(h_.handle(SendPanel::kDevicesList)).lines.empty());
    EXPECT_TRUE(control(h_.handle(SendPanel::kQueueList)).lines.empty());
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
    EXPECT_EQ(h_.ui.calls("listReset"), 2);
    EXPECT_EQ(h_.ui.calls("listAdd") + h_.ui.calls("listInsert"), 2);
    h_.ui.resetCalls();
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listReset"), 0);
}

TEST_F(RefreshTest, LanguageChangeKeepsTheSelectedQueueRow) {
    h_.pending(3);
    h_.window().sync();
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
    sendqueue::Entry base{7, "/a/b.txt", receiver("A"), true};
    EXPECT_TRUE(sameEntry(base, base));
    const std::function<void(sendqueue::Entry&)> changes[] = {
        [](sendqueue::Entry& e) { e.batchId = 8; },
        [](sendqueue::Entry& e) { e.path = "/a/B.txt"; },
        [](sendqueue::Entry& e) { e.device.localIp = "10.0.0.1"; },
        [](sendqueue::Entry& e) { e.active = false; },
    };
    for (const auto& change : changes) {
        sendqueue::Entry other = base;
        change(other);
        EXPECT_FALSE(sameEntry(base, other));
    }
}

}  // namespace
}  // namespace ambrix::app
