// The window's commands and messages against fake controls and a fake shell,
// with a real send queue of fake transfers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"
#include "layout_table.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

// The answer other than box::kIdYes that CloseDecision gives to the question box.
constexpr int kNo = 7;  // IDNO

// Most tests share h_, which is built before the test body runs. Tests that go through a table, or
// need something set before the window is built, make a Harness of their own for each case; that
// is why the helpers take the harness as an argument.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { h_.build(); }

    // Takes a window handle, while Harness::control takes a control id; callers translate with
    // h_.handle(id) first.
    FakeControl& control(Handle handle) { return h_.ui.at(handle); }
    const std::string& shown(Handle handle) { return control(handle).text; }
    // The user clicks a queue row; Windows tells the window.
    void pick(Harness& x, const std::string& path) {
        // The row is looked up by path because rows move as files are added and removed. A failed
        // ASSERT here leaves only this helper, so the calling test goes on.
        int row = x.rowOf(path);
        ASSERT_GE(row, 0) << path;
        x.ui.userSelect(x.handle(SendPanel::kQueueList), row);
        x.window().onCommand(SendPanel::kQueueList, notify::kLbnSelChange);
    }
    // The user clicks a receiver in the list; Windows tells the window.
    void choose(Harness& x, int row) {
        x.ui.userSelect(x.handle(SendPanel::kDevicesList), row);
        x.window().onCommand(SendPanel::kDevicesList, notify::kLbnSelChange);
    }
    // A batch towards `device` whose only file failed; returns its file.
    std::string stoppedBatch(Harness& x, const netlan::Device& device) {
        // The batch is started, its newest transfer is made to fail, and the sync after moving the
        // clock lets the window take up the failure. The file then stays listed as a stopped row
        // that can be picked and retried.
        std::vector<std::string> file = x.pending(1);
        x.sending(device);
        x.senders.last().fail("refused");
        x.clock += 1s;
        x.window().sync();
        return file[0];
    }
    // Absolute paths of files that do not exist.
    std::vector<std::string> missing(int count) {
        // A real file is made only to learn the harness's folder; its name is then cut off the end
        // of the path. Numbering from 100 keeps all names equally long for up to 900 files, and
        // LongPathsAreShortInTheIssuesBox counts on "missing-100.txt" being the first.
        std::string existing = h_.files.make("anchor.txt");
        std::string folder = existing.substr(0, existing.size() - std::string("anchor.txt").size());
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) paths.push_back(folder + "missing-" + std::to_string(100 + i) + ".txt");
        return paths;
    }

    Harness h_;
};

// A false result hands the message back to Windows. The ids mix numbers outside the window's own
// with real controls that give no command, such as headings, status lines and the name field.
TEST_F(CommandsTest, UnknownIdsAreLeftToWindows) {
    for (int control : {0, 1, 2000, ReceivePanel::kNameEdit, SendPanel::kQueueHeading, SendPanel::kSendStatus, MenuPanel::kMenuStatus, 2023, 40000}) {
        // Cleared for every id, so a call recorded below belongs to this one command.
        h_.ui.resetCalls();
        EXPECT_FALSE(h_.window().onCommand(control, 0)) << control;
        EXPECT_TRUE(h_.ui.allCalls().empty()) << control;
    }
}

// Commands may still arrive while the window is going down. They count as handled, but must not
// touch controls, open dialogs, save settings, start a receiver or scan.
TEST_F(CommandsTest, AfterShutdownEveryCommandIsHandledAndDoesNothing) {
    h_.discover({receiver("A")});
    h_.pending(1);
    h_.window().sync();
    h_.window().shutdown();
    // The dialog would deliver a file if it were opened, so a command that got through would have
    // something to add.
    h_.shell.onChooseFiles = [this]() -> Result<std::vector<std::string>> { return h_.files.make(1); };
    h_.ui.resetCalls();
    // The loop relies on the ids between these two being consecutive. The three skipped are plain
    // texts, for which onCommand returns false; another control without commands placed in this
    // range needs skipping as well.
    for (int control = ReceivePanel::kReceiveButton; control <= SendPanel::kCancelBatchButton; ++control) {
        if (control == SendPanel::kQueueHeading || control == SendPanel::kSendStatus || control == MenuPanel::kMenuStatus) continue;
        // Lists and fields react to other notification codes than buttons do, so each control is
        // tried with several.
        for (int code : {0, 1, notify::kEnChange}) EXPECT_TRUE(h_.window().onCommand(control, code)) << control;
    }
    EXPECT_TRUE(h_.ui.allCalls().empty());
    EXPECT_TRUE(h_.shell.fileDialogs.empty());
    EXPECT_TRUE(h_.shell.folderDialogs.empty());
    EXPECT_TRUE(h_.receiverStarts.empty());
    EXPECT_TRUE(h_.saved.empty());
    EXPECT_TRUE(h_.shell.menuInstalls.empty());
    EXPECT_EQ(h_.shell.menuRemovals, 0);
    EXPECT_EQ(h_.discovery->refreshes, 0);
}

// Lists and fields send more notifications than the window acts on. The others must be consumed,
// with a true result, and leave everything as it was.
TEST_F(CommandsTest, OtherNotificationsOfListsAndFieldsDoNothing) {
    struct Case {
        const char* name;
        int control;
        int code;
    };
    const Case cases[] = {
        {"receivers list double click", SendPanel::kDevicesList, 2},
        {"receivers list focus", SendPanel::kDevicesList, 4},
        {"receivers list focus lost", SendPanel::kDevicesList, 5},
        {"language list drop-down", LanguagePanel::kLanguageCombo, 7},
        {"language list focus", LanguagePanel::kLanguageCombo, 3},
        {"folder field focus", ReceivePanel::kFolderEdit, 0x100},
        {"folder field update", ReceivePanel::kFolderEdit, 0x400},
        {"queue list double click", SendPanel::kQueueList, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        x.discover({receiver("A")});
        x.build();
        x.pending(2);
        x.window().sync();
        // The controls are changed first without telling the window. A handler that ran for the
        // wrong code would then find a new receiver, language or folder to pick up, and the checks
        // below would notice.
        x.ui.userSelect(x.handle(SendPanel::kDevicesList), 0);
        x.ui.userSelect(x.handle(LanguagePanel::kLanguageCombo), 1);
        x.ui.userType(x.handle(ReceivePanel::kFolderEdit), "/typed");
        // Reset after the simulated user actions, so that what is counted comes from onCommand
        // alone.
        x.ui.resetCalls();

        // True although nothing happens: the control is the window's own, so the message does not
        // go back to Windows.
        EXPECT_TRUE(x.window().onCommand(c.control, c.code));
        EXPECT_TRUE(x.ui.allCalls().empty());
        EXPECT_EQ(x.selectedKey(), "");
        EXPECT_EQ(x.queue().pendingLen(), 2);
        EXPECT_EQ(x.window().currentLanguage().code, "en");
        // The hint is still shown, so the typed "/typed" was not taken up as a folder.
        EXPECT_EQ(x.control(ReceivePanel::kFolderNote).text, x.en(i18n::msg("folder.hint")));
        EXPECT_TRUE(x.saved.empty());
    }
}

// A mouse click on a receiver is itself the order to send: the waiting files become a batch for it
// without the send button.
TEST_F(CommandsTest, SelectingAReceiverSendsTheUnassignedFilesToIt) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    h_.discover({a, b});
    std::vector<std::string> files = h_.pending(2);
    h_.window().sync();

    // Rows count from 0 in the order discovered, so row 1 is B.
    choose(h_, 1);
    EXPECT_EQ(h_.selectedKey(), b.key);
    ASSERT_EQ(h_.window().send().rowsShown().size(), 2u);
    for (const sendqueue::Entry& entry : h_.window().send().rowsShown()) {
        // A batch id other than 0, together with the device, shows that the row was assigned and
        // not merely that a receiver is selected.
        EXPECT_NE(entry.batchId, 0u);
        EXPECT_EQ(entry.device, b);
    }
    EXPECT_EQ(h_.queue().pendingLen(), 0);
    // Time is the harness's own clock. Transfers are started from sync, so the clock is moved
    // first and the window synced after it.
    h_.clock += 2s;
    h_.window().sync();
    ASSERT_EQ(h_.senders.count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Transfers start in the order in which the files were added.
        EXPECT_EQ(h_.senders.at(i).device, b);
        EXPECT_EQ(h_.senders.at(i).path, files[i]);
    }
}

// A keyboard user walks down the list to the third receiver: the receivers on
// the way only get selected; Enter sends to the one reached, as the send
// button (whose caption says so) does.
TEST_F(CommandsTest, ArrowKeysOnlySelectAndEnterSends) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2), c = receiver("C", 3);
    h_.discover({a, b, c});
    std::vector<std::string> files = h_.pending(2);
    h_.window().sync();

    // Each step sends the keyboard notification, kLbnKeySelChange, where a click sends
    // kLbnSelChange. Both change the selection, and the code alone tells the window whether to
    // send, so the two must stay apart.
    for (int row = 0; row <= 2; ++row) {
        h_.ui.userSelect(h_.handle(SendPanel::kDevicesList), row);
        h_.window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
        EXPECT_EQ(h_.queue().pendingLen(), 2) << "row " << row;
        EXPECT_EQ(h_.queue().activeCount(), 0) << "row " << row;
    }
    EXPECT_EQ(h_.selectedKey(), c.key);
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendButton)), "&Send to selected receiver");
    EXPECT_TRUE(control(h_.handle(SendPanel::kSendButton)).enabled);

    // Enter arrives as a notification of the list and not as a press of the button, yet has to end
    // in the same sending.
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kDevicesList, notify::kListEnter));
    EXPECT_EQ(h_.queue().pendingLen(), 0);
    ASSERT_EQ(h_.window().send().rowsShown().size(), 2u);
    for (const sendqueue::Entry& entry : h_.window().send().rowsShown()) EXPECT_EQ(entry.device, c);
    h_.clock += 2s;
    h_.window().sync();
    ASSERT_EQ(h_.senders.count(), 2u);
    EXPECT_EQ(h_.senders.at(0).device, c);
    EXPECT_EQ(h_.senders.at(1).device, c);
}

// With a stopped row picked, a click on a receiver no longer means "send the waiting files" but
// "this is where the retry shall go".
TEST_F(CommandsTest, SelectingAReceiverWithAStoppedBatchRowSelectedOnlyPicksTheRetryTarget) {
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    h_.discover({a, b});
    std::string stopped = stoppedBatch(h_, a);
    // This waiting file is what gives the test its point: without the stopped row selected, the
    // click below would send it to B.
    h_.pending(1);
    h_.window().sync();
    // Must come before the receiver is chosen, because the meaning of that click depends on the
    // queue row selected at that moment.
    pick(h_, stopped);

    choose(h_, 1);
    EXPECT_EQ(h_.selectedKey(), b.key);
    EXPECT_EQ(h_.queue().pendingLen(), 1);
    // The stopped batch is not restarted either; that takes the button, whose caption now offers
    // the retry.
    EXPECT_EQ(h_.queue().activeCount(), 0);
    EXPECT_EQ(shown(h_.handle(SendPanel::kSendButton)), "Retr&y sending");
    EXPECT_TRUE(control(h_.handle(SendPanel::kSendButton)).enabled);
}

// While a batch runs to the chosen receiver, files added later join it. Taking the choice back
// must end that, or later files would go to a receiver no longer selected.
TEST_F(CommandsTest, SelectingNoReceiverEndsTheJoin) {
    netlan::Device a = receiver("A", 1);
    h_.discover({a});
    h_.window().sync();
    // Chosen while the queue is still empty, so the click only selects and sends nothing.
    choose(h_, 0);
    h_.pending(1);
    h_.sending(a);  // the join is armed on the batch to A

    // Row -1 is a list without a selection.
    choose(h_, -1);
    EXPECT_EQ(h_.selectedKey(), "");
    EXPECT_FALSE(h_.queue().add(h_.files.make(1), h_.clock).joined);
}

// One button has three meanings, settled by the queue: retry when a stopped row is selected, send
// when files wait unassigned, otherwise choose files and send them at once. The caption is checked
// before each press, so caption and action are tied together.
TEST_F(CommandsTest, SendButtonDoesWhatItsCaptionSays) {
    enum class State { nothingUnassigned, unassigned, stoppedRowSelected };
    struct Case {
        const char* name;
        State state;
        std::string caption;
    };
    const Case cases[] = {
        {"choose files", State::nothingUnassigned, "C&hoose files and send…"},
        {"send", State::unassigned, "&Send to selected receiver"},
        {"retry", State::stoppedRowSelected, "Retr&y sending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        netlan::Device a = receiver("A", 1), b = receiver("B", 2);
        x.discover({a, b});
        x.build();
        std::string stopped;
        std::uint64_t stoppedID = 0;
        std::vector<std::string> waiting;
        if (c.state == State::stoppedRowSelected) {
            stopped = stoppedBatch(x, a);
            // The id is noted before the retry to show later that the same batch runs again and no
            // new one was made. The stopped file is the sole entry here, hence front().
            stoppedID = x.queue().entries().front().batchId;
            pick(x, stopped);
        }
        // Files wait only in this case. In the first case the queue has to stay empty, since
        // waiting files would turn the button into a plain send.
        if (c.state == State::unassigned) waiting = x.pending(2);
        std::vector<std::string> chosen = x.files.make(2);
        // Every case has files ready in the dialog, so one that opened it by mistake would fail on
        // the count of dialogs as well as on the entries.
        x.shell.onChooseFiles = [chosen]() -> Result<std::vector<std::string>> { return chosen; };
        // Chosen with the keyboard: selected, nothing sent.
        x.ui.userSelect(x.handle(SendPanel::kDevicesList), 1);
        x.window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
        ASSERT_EQ(x.control(SendPanel::kSendButton).text, c.caption);

        EXPECT_TRUE(x.window().onCommand(SendPanel::kSendButton, 0));
        EXPECT_EQ(x.shell.fileDialogs.size(), c.state == State::nothingUnassigned ? 1u : 0u);
        std::vector<sendqueue::Entry> entries = x.queue().entries();
        EXPECT_EQ(x.queue().pendingLen(), 0);
        if (c.state == State::stoppedRowSelected) {
            ASSERT_EQ(entries.size(), 1u);
            // The batch had failed towards A and keeps its id and file, but now goes to B, the
            // receiver selected at the time of the retry.
            EXPECT_EQ(entries[0].batchId, stoppedID);
            EXPECT_EQ(entries[0].path, stopped);
            EXPECT_EQ(entries[0].device, b);
            EXPECT_TRUE(entries[0].active);
            // A retry adds no entries, so the comparison with newly sent files below does not
            // apply.
            continue;
        }
        const std::vector<std::string>& sent = c.state == State::unassigned ? waiting : chosen;
        ASSERT_EQ(entries.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(entries[i].path, sent[i]);
            EXPECT_EQ(entries[i].device, b);
            EXPECT_TRUE(entries[i].active);
        }
        if (c.state == State::nothingUnassigned) {
            EXPECT_EQ(x.shell.fileDialogs[0].owner, x.window().hwnd());
            EXPECT_EQ(x.shell.fileDialogs[0].language, "en");
        }
    }
}

// With no receiver chosen there is nowhere to send, so the press must not even open the file
// dialog.
TEST_F(CommandsTest, SendButtonWithoutAReceiverDoesNothing) {
    h_.discover({receiver("A")});
    h_.window().sync();
    h_.ui.resetCalls();
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kSendButton, 0));
    EXPECT_TRUE(h_.shell.fileDialogs.empty());
    EXPECT_TRUE(h_.ui.allCalls().empty());
}

// Neither a cancelled nor a failed dialog may change the queue or the chosen receiver; only a
// failure is reported.
TEST_F(CommandsTest, FileDialogCancelledOrFailed) {
    struct Case {
        const char* name;
        int command;
        std::function<Result<std::vector<std::string>>()> answer;
        std::string box;  // empty: none
    };
    // An empty list without an error is how the shell reports a cancelled dialog, so it must not
    // be treated as a failure.
    auto cancelled = []() -> Result<std::vector<std::string>> { return std::vector<std::string>{}; };
    auto failed = []() -> Result<std::vector<std::string>> { return i18n::newError("file.dialog_error", "code", "0x3003"); };
    const std::string failure =
        "The file dialog failed (error 0x3003). If you selected many files, choose fewer at a time.";
    const Case cases[] = {
        {"send, cancelled", SendPanel::kSendButton, cancelled, ""},
        {"send, failed", SendPanel::kSendButton, failed, failure},
        {"add, cancelled", SendPanel::kQueueAdd, cancelled, ""},
        {"add, failed", SendPanel::kQueueAdd, failed, failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        netlan::Device a = receiver("A");
        x.discover({a});
        x.build();
        // The send button opens the dialog only when a receiver is chosen. The queue is empty, so
        // this click sends nothing.
        choose(x, 0);
        x.shell.onChooseFiles = c.answer;
        EXPECT_TRUE(x.window().onCommand(c.command, 0));
        EXPECT_EQ(x.shell.fileDialogs.size(), 1u);
        EXPECT_EQ(x.queue().len(), 0);
        // The choice survives because no files arrived;
        // FilesArrivingByThemselvesWaitForAFreshChoice shows it being dropped when some do.
        EXPECT_EQ(x.selectedKey(), a.key);
        if (c.box.empty()) {
            EXPECT_TRUE(x.ui.messages.empty());
            continue;
        }
        ASSERT_EQ(x.ui.messages.size(), 1u);
        EXPECT_EQ(x.ui.messages[0].text, c.box);
        EXPECT_EQ(x.ui.messages[0].flags, box::kIconError);
        EXPECT_EQ(x.ui.messages[0].owner, x.window().hwnd());
    }
}

// While the file dialog is open, its modal loop keeps refreshing: the chosen
// receiver may vanish or change, and other files may arrive. Then the chosen
// files wait unassigned and the user picks the receiver again.
TEST_F(CommandsTest, ReceiverChangingWhileTheFileDialogIsOpen) {
    // Each case changes something from inside the dialog callback, which is where the modal loop
    // would run. The files were chosen for the receiver selected when the dialog opened, so any
    // such change makes sending them on a guess.
    struct Case {
        const char* name;
        std::function<void(Harness&, const netlan::Device& a, const netlan::Device& b)> meanwhile;
        std::size_t unassigned;
    };
    // The expected count is the 2 chosen files plus whatever arrived meanwhile: 2 when only the
    // receiver changed, 2 + 1 = 3 when another file came in.
    const Case cases[] = {
        {"receiver vanished",
         [](Harness& x, const netlan::Device&, const netlan::Device& b) {
             x.discover({b});
             x.window().sync();
         },
         2},
        {"another receiver chosen",
         [](Harness& x, const netlan::Device&, const netlan::Device&) {
             x.ui.userSelect(x.handle(SendPanel::kDevicesList), 1);
             x.window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
         },
         2},
        {"files handed over by another instance",
         [](Harness& x, const netlan::Device&, const netlan::Device&) {
             x.handOver(x.files.make(1));
             EXPECT_TRUE(x.window().onTimer(kRefreshTimerId));
         },
         3},
        {"files waiting without a new scan",
         [](Harness& x, const netlan::Device&, const netlan::Device&) {
             EXPECT_EQ(x.queue().addPending(x.files.make(1), x.clock).added, 1);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        netlan::Device a = receiver("A", 1), b = receiver("B", 2);
        x.discover({a, b});
        x.build();
        choose(x, 0);
        std::vector<std::string> chosen = x.files.make(2);
        // The captured references all outlive the call, since the dialog is opened and closed
        // within this pass of the loop. The chosen files are copied.
        x.shell.onChooseFiles = [&x, &c, &a, &b, chosen]() -> Result<std::vector<std::string>> {
            c.meanwhile(x, a, b);
            return chosen;
        };

        EXPECT_TRUE(x.window().onCommand(SendPanel::kSendButton, 0));
        EXPECT_EQ(x.queue().pendingLen(), static_cast<int>(c.unassigned));
        EXPECT_EQ(x.queue().len(), static_cast<int>(c.unassigned));
        // No receiver stays selected, not even the one picked during the dialog: that pick was
        // made before these files were in the list.
        EXPECT_EQ(x.selectedKey(), "");
        EXPECT_EQ(x.control(SendPanel::kDevicesList).selected, -1);
        EXPECT_FALSE(x.control(SendPanel::kSendButton).enabled);
        EXPECT_EQ(x.control(SendPanel::kSendStatus).text, x.english().t("send.receiver_gone"));
        // Moving the clock and syncing shows that the sending was dropped and not just put off.
        x.clock += 2s;
        x.window().sync();
        EXPECT_EQ(x.senders.count(), 0u);
    }
}

// Adding files is not an order to send them. The earlier choice is dropped, so that the next click
// on a receiver clearly concerns the new files, and a scan is started for it.
TEST_F(CommandsTest, FilesArrivingByThemselvesWaitForAFreshChoice) {
    netlan::Device a = receiver("A", 1);
    h_.discover({a});
    h_.window().sync();
    // Made with an empty queue, so it selects A and sends nothing.
    choose(h_, 0);
    std::vector<std::string> files = h_.files.make(2);
    h_.shell.onChooseFiles = [files]() -> Result<std::vector<std::string>> { return files; };

    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueAdd, 0));
    EXPECT_EQ(h_.queue().pendingLen(), 2);
    EXPECT_EQ(h_.selectedKey(), "");
    EXPECT_EQ(control(h_.handle(SendPanel::kDevicesList)).selected, -1);
    // The count is 1 here and must still be 1 after the second arrival.
    EXPECT_EQ(h_.discovery->refreshes, 1);
    EXPECT_EQ(h_.rowOf(files[1]), 1);

    // More files while some wait and no receiver is chosen: no new scan.
    h_.handOver(h_.files.make(1));
    h_.window().processInbox();
    EXPECT_EQ(h_.queue().pendingLen(), 3);
    EXPECT_EQ(h_.discovery->refreshes, 1);
}

// The counterpart of the test before: here a batch to the chosen receiver is running, so the new
// file is added to it, the choice stays and no scan is started.
TEST_F(CommandsTest, FilesJoinTheRunningBatchOfTheChosenReceiver) {
    netlan::Device a = receiver("A", 1);
    h_.discover({a});
    h_.window().sync();
    choose(h_, 0);
    // Added after the receiver was chosen, so that sending() below starts the batch and supplies
    // its id for the comparison.
    h_.pending(1);
    std::uint64_t batch = h_.sending(a);

    h_.handOver(h_.files.make(1));
    h_.window().processInbox();
    EXPECT_EQ(h_.queue().pendingLen(), 0);
    // The newcomer is the last row and carries the id of the running batch, so it did not get one
    // of its own.
    EXPECT_EQ(h_.window().send().rowsShown().back().batchId, batch);
    EXPECT_EQ(h_.selectedKey(), a.key);
    EXPECT_EQ(h_.discovery->refreshes, 0);
    EXPECT_TRUE((h_.window().inbox().waitingPaths() == 0));
    EXPECT_FALSE(h_.window().inbox().waiting());
    EXPECT_EQ(static_cast<int>(h_.shell.fronts.size()), 1);
}

// An empty inbox costs no control calls, a request without files only raises the window, and after
// shutdown the inbox is left untouched.
TEST_F(CommandsTest, InboxWithNothingWaitingOrAfterShutdown) {
    h_.ui.resetCalls();
    h_.window().processInbox();
    EXPECT_TRUE(h_.ui.allCalls().empty());

    // A request without paths still brings the window forward.
    h_.handOver({});
    h_.window().processInbox();
    EXPECT_EQ(static_cast<int>(h_.shell.fronts.size()), 1);
    EXPECT_EQ(h_.queue().len(), 0);

    h_.window().shutdown();
    h_.handOver(h_.files.make(1));
    h_.window().processInbox();
    EXPECT_EQ(static_cast<int>(h_.shell.fronts.size()), 1);
    // The path is still waiting: after shutdown it is neither taken out nor added to the queue,
    // and the window was not raised a second time.
    EXPECT_EQ(h_.window().inbox().waitingPaths(), 1u);
}

// Files handed over are taken in on the refresh timer. Another timer id gives false and must leave
// the inbox as it is.
TEST_F(CommandsTest, OnlyTheRefreshTimerRefreshes) {
    h_.handOver(h_.files.make(1));
    h_.ui.resetCalls();
    EXPECT_FALSE(h_.window().onTimer(2));
    EXPECT_TRUE(h_.ui.allCalls().empty());
    EXPECT_EQ(h_.window().inbox().waitingPaths(), 1u);

    EXPECT_TRUE(h_.window().onTimer(kRefreshTimerId));
    EXPECT_TRUE((h_.window().inbox().waitingPaths() == 0));
    EXPECT_EQ(h_.window().send().rowsShown().size(), 1u);
}

// Refused files are counted in full on the button, while the box lists just the first eight and
// says how many follow, so that it stays readable however many there are.
TEST_F(CommandsTest, RefusedFilesAreCountedAndTheFirstEightListed) {
    std::vector<std::string> paths = missing(20);
    h_.shell.onChooseFiles = [paths]() -> Result<std::vector<std::string>> { return paths; };
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueAdd, 0));
    EXPECT_EQ(h_.window().send().issueCount(), 20);
    EXPECT_EQ(shown(h_.handle(SendPanel::kQueueIssuesButton)), "Not add&ed: 20");
    EXPECT_TRUE(control(h_.handle(SendPanel::kQueueIssuesButton)).enabled);

    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueIssuesButton, 0));
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    const ShownMessage& box = h_.ui.messages[0];
    EXPECT_EQ(box.flags, box::kIconWarning);
    EXPECT_EQ(box.owner, h_.window().hwnd());
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this heading and the first path.
    EXPECT_EQ(box.text.rfind("Could not add 20 files:\n\n" + paths[0] + "\n", 0), 0u) << box.text;
    for (int i = 0; i < 20; ++i) {
        // The two sides agree when a path is listed exactly for i below 8: missing-107.txt is in
        // the box and missing-108.txt is not. The line break makes sure a whole path is matched.
        EXPECT_EQ(box.text.find(paths[static_cast<std::size_t>(i)] + "\n") != std::string::npos, i < 8) << i;
    }
    // Each file's reason is said plainly, without its path a second time.
    const std::size_t first = std::string("Could not add 20 files:\n\n").size();
    EXPECT_EQ(box.text.find(paths[0] + "\nThe file or folder does not exist. (System message: "), first) << box.text;
    // The search starts one character past the first occurrence, so it finds the path only if the
    // reason repeats it.
    EXPECT_EQ(box.text.find(paths[0], first + 1), std::string::npos) << box.text;
    // 20 refused files less the 8 listed leave 12.
    const std::string more = "\n\n…and 12 more.";
    EXPECT_EQ(box.text.substr(box.text.size() - more.size()), more);
    // Paragraphs: eight files and the remainder.
    std::size_t paragraphs = 0;
    // Each search continues two characters on, past the break just found, so no break is counted
    // twice.
    for (std::size_t at = box.text.find("\n\n"); at != std::string::npos; at = box.text.find("\n\n", at + 2)) {
        ++paragraphs;
    }
    EXPECT_EQ(paragraphs, 1u + 8u);  // the heading's break, then one before each paragraph but the first
    EXPECT_EQ(h_.window().send().issueCount(), 20);  // showing does not clear

    // Clearing the list also clears the refused files and disables their button.
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueClear, 0));
    EXPECT_EQ(h_.window().send().issueCount(), 0);
    EXPECT_FALSE(control(h_.handle(SendPanel::kQueueIssuesButton)).enabled);
    // Emptied here, so that the check after the next press speaks of that press alone.
    h_.ui.messages.clear();
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueIssuesButton, 0));
    EXPECT_TRUE(h_.ui.messages.empty());
}

// A path in the issues box is limited to 140 characters, the ellipsis included; a path of 200
// characters is therefore shown as its first 139 and "…".
TEST_F(CommandsTest, LongPathsAreShortInTheIssuesBox) {
    std::string folder = missing(1)[0];
    folder = folder.substr(0, folder.size() - std::string("missing-100.txt").size());
    // Guards the arithmetic on the next line: were the folder longer than 200 characters, the
    // unsigned subtraction would wrap around. It also leaves at least 50 characters for the file
    // name.
    ASSERT_LT(folder.size(), 150u);
    std::string path = folder + std::string(200 - folder.size(), 'n');
    ASSERT_EQ(path.size(), 200u);
    h_.window().send().addPaths({path}, true);
    ASSERT_EQ(h_.window().send().issueCount(), 1);

    h_.window().send().showQueueIssues();
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    const std::string& text = h_.ui.messages[0].text;
    EXPECT_NE(text.find("\n\n" + path.substr(0, 139) + "…\n"), std::string::npos) << text;
    // The 140th character of the path must be gone, which rules out a cut that forgets to count
    // the ellipsis.
    EXPECT_EQ(text.find("\n\n" + path.substr(0, 140)), std::string::npos);
}

// The limit covers the ellipsis: "abcd" with limit 3 keeps two letters and "…", with limit 1 only
// "…", and with limit 0 nothing at all. Text that fits is returned unchanged.
TEST(ShortText, CountsCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Characters are counted and not bytes: "привет" is 12 bytes long but fits a limit of 6. Two
    // literals are split in the middle because a \x escape takes in every hex digit after it, and
    // "b" and "c" are such digits.
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "ab…"},
        {"abcd", 1, "…"},
        {"abcd", 0, ""},
        {"привет", 6, "привет"},
        {"привет", 5, "прив…"},
        {"a\xF0\x9F\x98\x80" "bc", 3, "a\xF0\x9F\x98\x80…"},
        {"a\xFF\xFE" "b", 3, "a\xFF…"},  // an invalid byte counts as one character
        {std::string(200, 'x'), 140, std::string(139, 'x') + "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortText(c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

// Remove takes out just the selected row, and clear empties the rest, stopped and waiting files
// alike, together with the refused ones.
TEST_F(CommandsTest, RemoveAndClear) {
    netlan::Device a = receiver("A");
    std::string stopped = stoppedBatch(h_, a);
    std::vector<std::string> waiting = h_.pending(2);
    h_.window().sync();

    h_.ui.resetCalls();
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueRemove, 0));  // nothing selected
    // One stopped and two waiting files make 3, all still there.
    EXPECT_EQ(h_.queue().len(), 3);
    // The list was not rebuilt, which would have been needless work and could disturb the user's
    // scroll position.
    EXPECT_EQ(h_.ui.calls("listReset"), 0);

    pick(h_, waiting[1]);
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueRemove, 0));
    EXPECT_EQ(h_.rowOf(waiting[1]), -1);
    EXPECT_EQ(h_.window().send().rowsShown().size(), 2u);

    // Refused files are added first, so that clearing has both rows and issues to remove.
    h_.window().send().addPaths(missing(3), true);
    ASSERT_EQ(h_.window().send().issueCount(), 3);
    EXPECT_TRUE(h_.window().onCommand(SendPanel::kQueueClear, 0));
    EXPECT_TRUE(h_.window().send().rowsShown().empty());
    EXPECT_EQ(h_.window().send().issueCount(), 0);
}

// The button needs to know which batch is meant. A single running batch is taken without asking;
// with two, a row has to be selected, and otherwise nothing is cancelled.
TEST_F(CommandsTest, CancelButton) {
    struct Case {
        const char* name;
        int batches;
        bool pickFirst;
        bool cancelled;
    };
    const Case cases[] = {
        {"one batch, no row selected", 1, false, true},
        {"two batches, no row selected", 2, false, false},
        {"two batches, a sending row selected", 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        x.build();
        std::vector<std::string> first;
        for (int i = 0; i < c.batches; ++i) {
            std::vector<std::string> file = x.pending(1);
            // Only the first batch's file is kept, for pickFirst; the checks below look at the
            // transfer of that same batch.
            if (i == 0) first = file;
            // Built by appending: GCC 12 warns falsely (-Wrestrict) on "R" + std::string.
            std::string name = "R";
            name += std::to_string(i);
            // Every pass sends to a receiver with a name and number of its own, so the batches
            // stay separate.
            x.sending(receiver(name, i + 1));
        }
        if (c.pickFirst) pick(x, first[0]);
        EXPECT_TRUE(x.window().onCommand(SendPanel::kCancelBatchButton, 0));
        EXPECT_EQ(x.senders.at(0).active, !c.cancelled);
        // With two batches and one cancelled, 2 - 1 = 1 goes on, so the other batch is not stopped
        // along with it.
        EXPECT_EQ(x.queue().activeCount(), c.batches - (c.cancelled ? 1 : 0));
    }
}

// A new scan may bring a different list, so the choice is forgotten, and with it the joining of
// later files to the running batch.
TEST_F(CommandsTest, RefreshButtonScansAfreshAndForgetsTheChoice) {
    netlan::Device a = receiver("A");
    {
        Harness x;  // before discovery exists, the button does nothing
        x.build();
        x.ui.resetCalls();
        EXPECT_TRUE(x.window().onCommand(SendPanel::kRefreshButton, 0));
        EXPECT_TRUE(x.ui.allCalls().empty());
    }
    h_.discover({a});
    h_.window().sync();
    choose(h_, 0);
    // Added after the receiver was chosen, and then sent, so that a join exists which the refresh
    // can end.
    h_.pending(1);
    h_.sending(a);

    EXPECT_TRUE(h_.window().onCommand(SendPanel::kRefreshButton, 0));
    EXPECT_EQ(h_.discovery->refreshes, 1);
    EXPECT_EQ(h_.selectedKey(), "");
    EXPECT_FALSE(control(h_.handle(SendPanel::kSendButton)).enabled);
    // A file added for the same receiver's running batch no longer joins it, although that batch
    // is still under way.
    EXPECT_FALSE(h_.queue().add(h_.files.make(1), h_.clock).joined);
}

// The question depends on what closing would lose: files in the list, receiving, sending or
// several of these. When nothing would be lost, the window closes without asking. Every case is
// run with both answers.
TEST_F(CommandsTest, CloseDecision) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::string question;  // empty: none asked
    };
    const std::string pending3 =
        "The list still holds 3 files. Closing the program clears the list and stops any sending.\n\nClose anyway?";
    // Each question names what would stop.
    const std::string both =
        "Receiving is on and files are being sent. Closing the program stops both and interrupts every transfer "
        "under way.\n\nClose anyway?";
    const std::string receiving =
        "Receiving is on. Closing the program stops it, and a file coming in now is not saved.\n\nClose anyway?";
    const std::string sending =
        "Files are being sent. Closing the program stops the sending, and a file under way is not finished.\n\n"
        "Close anyway?";
    const std::string pendingReceiving =
        "Files in the list: 1. Closing the program clears the list, stops any sending and stops receiving.\n\n"
        "Close anyway?";
    // After its last file a batch stays active for a while, with the queue already empty. The
    // clock is moved 300 ms, which is still within that time, and the two assertions confirm the
    // state before the case goes on. This is what makes closing ask about sending while no file is
    // listed.
    auto lingering = [](Harness& x) {
        x.pending(1);
        x.sending(receiver("A"));
        x.senders.last().succeed();
        x.clock += 300ms;
        x.window().sync();
        ASSERT_EQ(x.queue().len(), 0);
        ASSERT_TRUE(x.queue().active());
    };
    // Three cases share the question about 3 files, reached in different ways: 3 waiting, 1
    // waiting and 2 still in the inbox, and 2 stopped and 1 waiting. A single file uses the other
    // wording, "Files in the list: 1".
    const Case cases[] = {
        {"three files unassigned", [](Harness& x) { x.pending(3); }, pending3},
        {"files handed over just now",
         [](Harness& x) {
             x.pending(1);
             x.handOver(x.files.make(2));
         },
         pending3},
        {"a stopped batch and unassigned files",
         [](Harness& x) {
             x.pending(2);
             x.sending(receiver("A"));
             x.senders.last().fail("refused");
             x.clock += 1s;
             x.window().sync();
             x.pending(1);
         },
         pending3},
        {"empty list while receiving",
         [](Harness& x) { x.receiving({true, i18n::msg("receive.waiting"), {}, 0}); }, receiving},
        {"empty list with a batch lingering after its last file", lingering, sending},
        {"receiving, and a batch lingering",
         [&lingering](Harness& x) {
             x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
             lingering(x);
         },
         both},
        {"a file listed while receiving",
         [](Harness& x) {
             x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
             x.pending(1);
         },
         pendingReceiving},
        {"empty list, receiver stopped, nothing sending",
         [](Harness& x) { x.receiving({false, i18n::msg("receive.off"), {}, 0}); }, ""},
        {"nothing at all", [](Harness&) {}, ""},
    };
    for (const Case& c : cases) {
        for (int answer : {kNo, box::kIdYes}) {
            SCOPED_TRACE(std::string(c.name) + (answer == kNo ? ", No" : ", Yes"));
            Harness x;
            x.build();
            c.setUp(x);
            // Counts the files in the inbox too, because closeRequested takes them into the queue
            // before it words the question; afterwards the queue alone must hold this number.
            int filesBefore = x.queue().len() + static_cast<int>(x.window().inbox().waitingPaths());
            // Drops anything the set-up may have shown, so that the count below is that of the
            // question.
            x.ui.messages.clear();
            x.ui.onMessage = [answer](const ShownMessage&) { return answer; };

            bool destroyed = x.window().closeRequested();
            bool asked = !c.question.empty();
            // The window is destroyed when there was nothing to ask or when the answer was Yes.
            EXPECT_EQ(destroyed, !asked || answer == box::kIdYes);
            EXPECT_EQ(x.shell.destroyed, destroyed ? std::vector<Handle>{x.window().hwnd()} : std::vector<Handle>{});
            ASSERT_EQ(x.ui.messages.size(), asked ? 1u : 0u);
            if (asked) {
                EXPECT_EQ(x.ui.messages[0].text, c.question);
                EXPECT_EQ(x.ui.messages[0].flags, 36u);
                EXPECT_EQ(x.ui.messages[0].owner, x.window().hwnd());
            }
            // Whatever the answer, the question itself changes nothing.
            EXPECT_EQ(x.queue().len(), filesBefore);
            // Still open even after Yes, because the fake shell merely records the call here. The
            // real closing is done in onDestroy, which ShutdownStopsEverythingOnce connects.
            EXPECT_FALSE(x.window().closed());
        }
    }
}

// Closing has to release the timer, receiver, transfers, discovery, fonts and background exactly
// once, even when shutdown is called again later.
TEST_F(CommandsTest, ShutdownStopsEverythingOnce) {
    struct Case {
        const char* name;
        Fonts fonts;
        std::vector<Handle> deleted;
    };
    // The fonts are deleted in order and the background, 0x99, last. A font handle of 0 was never
    // created and is passed over, so the second case deletes only 0x62 and 0x99.
    const Case cases[] = {
        {"all fonts", kTestFonts, {0x51, 0x52, 0x53, 0x54, 0x99}},
        {"fonts missing", Fonts{0, 0x62, 0, 0}, {0x62, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x(96, c.fonts);
        // Set before build, since the window has to own the background in order to delete it at
        // the end.
        x.background = 0x99;
        x.discover({receiver("A")});
        x.build();
        x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
        x.pending(1);
        x.sending(receiver("A"));
        // DestroyWindow sends WM_DESTROY before it returns.
        x.shell.onDestroy = [&x] { x.window().onDestroy(); };
        x.ui.onMessage = [](const ShownMessage&) { return box::kIdYes; };

        // Runs the whole chain in one call: the question is answered with Yes, the shell destroys
        // the window, and onDestroy shuts everything down before closeRequested returns.
        EXPECT_TRUE(x.window().closeRequested());
        EXPECT_TRUE(x.window().closed());
        EXPECT_EQ(x.shell.killedTimers, (std::vector<std::pair<Handle, int>>{{x.window().hwnd(), 1}}));
        EXPECT_EQ(x.receiverState->stops, 1);
        EXPECT_FALSE(x.senders.last().active);
        EXPECT_FALSE(x.queue().active());
        EXPECT_EQ(x.discovery->closes, 1);
        EXPECT_EQ(x.shell.deleted, c.deleted);
        EXPECT_EQ(x.shell.quits, 1);

        // A second shutdown and a late sync must change nothing: the counts stay at 1, no handle
        // is deleted twice, and no control of the destroyed window is touched.
        x.ui.resetCalls();
        x.window().shutdown();
        x.window().sync();
        EXPECT_EQ(x.shell.killedTimers.size(), 1u);
        EXPECT_EQ(x.receiverState->stops, 1);
        EXPECT_EQ(x.discovery->closes, 1);
        EXPECT_EQ(x.shell.deleted, c.deleted);
        EXPECT_TRUE(x.ui.allCalls().empty());
    }
}

// Colours depend on the control and, for the receive status alone among these cases, on whether
// receiving is on. The progress line and the disabled name field keep the normal colour even then.
TEST_F(CommandsTest, LabelColours) {
    // Written as Windows stores colours, with blue in the highest of the three bytes and red in
    // the lowest.
    constexpr std::uint32_t kTitle = 0x4D2E14, kMuted = 0x7F6A5B, kNormal = 0x463327, kReceiving = 0x4D6813;
    struct Case {
        const char* name;
        int control;
        bool receivingOn;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"title", Window::kTitle, false, kTitle},
        {"subtitle", Window::kSubtitle, false, kMuted},
        {"footer", Window::kFooter, false, kMuted},
        {"scan status", SendPanel::kScanStatus, false, kMuted},
        {"folder note", ReceivePanel::kFolderNote, false, kMuted},
        {"menu status", MenuPanel::kMenuStatus, false, kMuted},
        {"ID line", Window::kIdText, false, kNormal},
        {"receive progress", ReceivePanel::kReceiveProgress, true, kNormal},
        {"disabled name field", ReceivePanel::kNameEdit, true, kNormal},
        {"receive status, off", ReceivePanel::kReceiveStatus, false, kNormal},
        {"receive status, on", ReceivePanel::kReceiveStatus, true, kReceiving},
    };
    for (const Case& c : cases) {
        Harness x;
        x.build();
        if (c.receivingOn) {
            x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
            // The window learns of the receiver's state on a sync, so without it the status would
            // still have the colour for off.
            x.window().sync();
        }
        EXPECT_EQ(x.window().textColour(x.handle(c.control)), c.colour) << c.name;
    }
    // Ties the notation to rgb(): 20, 46 and 77 are 0x14, 0x2E and 0x4D, which with red lowest
    // give 0x4D2E14.
    EXPECT_EQ(rgb(20, 46, 77), kTitle);
}

}  // namespace
}  // namespace ambrix::app
