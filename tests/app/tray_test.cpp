// The notification-area icon against the fake area and the fake logon entry:
// its tip, its menu and what each item does, closing to the notification
// area, the logon entry written, updated for a moved copy and removed, the
// start in the background, and one notice per burst of files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray_panel.h"
#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

constexpr char kExe[] = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";
constexpr char kOtherExe[] = "D:\\Portable\\File sharing with Corvenna.exe";
constexpr char kPeer[] = "198.51.100.20";

class TrayTest : public ::testing::Test {
protected:
    TrayTest() { x_.start.executable = kExe; }

    // The window built and started (hidden when asked), as start-up makes it.
    void started(bool hidden = false) {
        x_.build();
        x_.window().start({}, hidden);
    }
    TrayPanel& tray() { return x_.window().tray(); }
    // What the menu shows for `item`.
    TrayMenuItem item(int id) {
        for (const TrayMenuItem& line : tray().menu()) {
            if (line.id == id) return line;
        }
        ADD_FAILURE() << "no menu item " << id;
        return {};
    }
    // The receiver reports that a file ended: saved into the receive folder
    // or failed, sent from `peer`.
    void ended(const std::string& name, bool saved, const std::string& peer = kPeer) {
        x_.fileEnded(name, saved, peer);
    }
    // Refreshes after `later`, as the timer would.
    void after(SteadyClock::duration later) {
        x_.clock += later;
        x_.window().sync();
    }
    // The refresh that sees the files end, and the one after the quiet that
    // ends their burst.
    void burstOver() {
        x_.window().sync();
        after(kBurstQuiet);
    }
    const std::vector<Notice>& notices() const { return x_.area.notices; }

    Harness x_;
};

TEST_F(TrayTest, TheIconComesWithTheWindowAndItsTipSaysWhatRuns) {
    started();
    ASSERT_TRUE(x_.area.icon);
    EXPECT_EQ(x_.area.owner, x_.window().hwnd());
    EXPECT_EQ(x_.area.tips.back(), "File sharing with Corvenna\nReceiving is off");

    x_.receiving({.active = true, .status = i18n::msg("receive.waiting"), .incoming = 1});
    x_.window().sync();
    EXPECT_EQ(x_.area.tips.back(), "File sharing with Corvenna\nReceiving files\n1 transfer running");
    x_.pending(1);
    x_.sending(receiver("Phone"));
    EXPECT_EQ(x_.area.tips.back(), "File sharing with Corvenna\nReceiving files\n2 transfers running");
    const std::size_t tips = x_.area.tips.size();
    x_.window().sync();
    EXPECT_EQ(x_.area.tips.size(), tips) << "an unchanged tip was written again";

    x_.window().setLanguage(x_.start.catalog->select("ru"));
    x_.window().relabelAll();
    EXPECT_EQ(x_.area.tips.back(), "File sharing with Corvenna\nПриём файлов включён\nИдут 2 передачи");

    x_.window().shutdown();
    EXPECT_FALSE(x_.area.icon);
    EXPECT_EQ(x_.area.removals, 1);
}

// At logon the notification area may not exist yet: the icon is tried again
// now and then, and at once when Explorer says it made the area; a notice
// waits for it.
TEST_F(TrayTest, AnIconTheSystemRefusedIsTriedAgainAndItsNoticeWaits) {
    x_.area.exists = false;
    x_.start.settings.startWithWindows = true;
    x_.startupEntry.writeError = makeError("access denied");
    started(true);
    EXPECT_FALSE(tray().iconShown());
    EXPECT_TRUE(notices().empty());
    const int tries = x_.area.adds;
    after(kIconRetry - 1ms);
    EXPECT_EQ(x_.area.adds, tries);
    after(1ms);
    EXPECT_EQ(x_.area.adds, tries + 1);

    x_.area.exists = true;
    tray().taskbarCreated();
    ASSERT_TRUE(tray().iconShown());
    ASSERT_EQ(notices().size(), 1u) << "the waiting notice";
    EXPECT_EQ(notices()[0].kind, Notice::Kind::warning);
    EXPECT_NE(notices()[0].text.find("access denied"), std::string::npos) << notices()[0].text;

    // Explorer restarted: the icon again, with the tip it had.
    x_.area.icon = false;
    tray().taskbarCreated();
    EXPECT_TRUE(x_.area.icon);
    EXPECT_EQ(x_.area.tips.back(), tray().tip());
}

TEST_F(TrayTest, TheMenuShowsTheSwitchesWithTheirChecksInTheWindowsLanguage) {
    started();
    const std::vector<TrayMenuItem> expected = {
        {TrayPanel::kOpen, "&Open", false, false},
        {TrayPanel::kReceive, "&Receive files", false, true},
        {TrayPanel::kOpenFolder, "Open the receive &folder", false, false},
        {TrayPanel::kRecent, "Recently re&ceived", false, false, false, {}},
        {TrayPanel::kStartWithWindows, "Start with &Windows", false, true},
        {TrayPanel::kKeepRunning, "&Keep running in the notification area when the window is closed", false, false},
        {TrayPanel::kQuit, "&Quit", false, true},
    };
    x_.area.onMenu = [](const std::vector<TrayMenuItem>&) { return 0; };
    tray().showMenu(300, 700);
    ASSERT_EQ(x_.area.menus.size(), 1u);
    EXPECT_EQ(x_.area.menus[0], expected);
    EXPECT_EQ(x_.area.points[0], (std::pair{300, 700}));

    x_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    x_.window().sync();
    EXPECT_TRUE(item(TrayPanel::kReceive).checked);
    x_.window().setLanguage(x_.start.catalog->select("ru"));
    EXPECT_EQ(item(TrayPanel::kQuit).text, "&Выход");
}

TEST_F(TrayTest, MenuItemsDoWhatTheWindowsControlsDo) {
    started();
    auto choose = [this](int id) {
        x_.area.onMenu = [id](const std::vector<TrayMenuItem>&) { return id; };
        tray().showMenu(0, 0);
    };
    choose(TrayPanel::kReceive);
    ASSERT_EQ(x_.receiverStarts.size(), 1u);
    EXPECT_EQ(x_.receiverStarts[0].name, "Office PC #123456");
    EXPECT_TRUE(item(TrayPanel::kReceive).checked);

    choose(TrayPanel::kOpenFolder);
    EXPECT_EQ(x_.shell.opened, std::vector<std::string>{fs::join(x_.receiveRoot.text(), "Ambrix")});

    choose(TrayPanel::kOpen);
    EXPECT_EQ(x_.shell.fronts, std::vector<Handle>{x_.window().hwnd()});
    tray().open();
    EXPECT_EQ(x_.shell.fronts.size(), 2u);

    choose(TrayPanel::kReceive);
    EXPECT_EQ(x_.receiverState->stops, 1);
    EXPECT_FALSE(item(TrayPanel::kReceive).checked);

    // Quit ends the program the way closing did: with its question.
    x_.pending(2);
    x_.ui.onMessage = [](const ShownMessage&) { return 7; };  // No
    choose(TrayPanel::kQuit);
    ASSERT_EQ(x_.ui.messages.size(), 1u);
    EXPECT_EQ(x_.ui.messages[0].text, x_.en(i18n::msg("app.close_pending", "count", 2)));
    EXPECT_TRUE(x_.shell.destroyed.empty());
    x_.ui.onMessage = [](const ShownMessage&) { return box::kIdYes; };
    choose(TrayPanel::kQuit);
    EXPECT_EQ(x_.shell.destroyed, std::vector<Handle>{x_.window().hwnd()});
}

TEST_F(TrayTest, StartWithWindowsWritesAndRemovesTheEntryAndSavesTheOption) {
    started();
    tray().choose(TrayPanel::kStartWithWindows);
    ASSERT_TRUE(x_.startupEntry.command);
    EXPECT_EQ(*x_.startupEntry.command, std::string("\"") + kExe + "\" --background");
    EXPECT_EQ(x_.startupEntry.clears, 1) << "a \"disabled\" of Task Manager must not keep it from running";
    ASSERT_FALSE(x_.saved.empty());
    EXPECT_TRUE(x_.saved.back().startWithWindows);
    EXPECT_TRUE(x_.window().settings().startWithWindows);
    EXPECT_TRUE(item(TrayPanel::kStartWithWindows).checked);

    tray().choose(TrayPanel::kStartWithWindows);
    EXPECT_FALSE(x_.startupEntry.command);
    EXPECT_FALSE(x_.saved.back().startWithWindows);
    EXPECT_FALSE(item(TrayPanel::kStartWithWindows).checked);

    // The registry refuses: the user is told, the option stays as it was.
    const std::size_t saves = x_.saved.size();
    x_.startupEntry.writeError = makeError("access denied");
    tray().choose(TrayPanel::kStartWithWindows);
    ASSERT_EQ(x_.ui.messages.size(), 1u);
    EXPECT_EQ(x_.ui.messages[0].flags, box::kIconError);
    EXPECT_EQ(x_.ui.messages[0].text, x_.en(i18n::msg("startup.error", "error", makeError("access denied"))));
    EXPECT_EQ(x_.saved.size(), saves);
    EXPECT_FALSE(x_.window().settings().startWithWindows);
}

TEST_F(TrayTest, AnOptionThatCannotBeSavedHoldsForThisRunAndTheUserIsTold) {
    started();
    x_.saveError = makeError("disk full");
    tray().choose(TrayPanel::kKeepRunning);
    EXPECT_TRUE(x_.window().settings().keepRunningWhenClosed);
    EXPECT_TRUE(item(TrayPanel::kKeepRunning).checked);
    ASSERT_EQ(x_.ui.messages.size(), 1u);
    EXPECT_EQ(x_.ui.messages[0].flags, box::kIconWarning);
    EXPECT_EQ(x_.ui.messages[0].text, x_.en(i18n::msg("tray.save_error", "error", makeError("disk full"))));
}

// With "start with Windows" on, the entry runs the copy that runs now: a
// missing one is written, one of another copy (or of this one before it
// moved) rewritten, this copy's left alone. With the option off nothing is
// touched.
TEST_F(TrayTest, AtStartTheEntryFollowsThisCopyWhileTheOptionIsOn) {
    struct Case {
        const char* what;
        bool option;
        std::optional<std::string> stored;
        std::optional<std::string> after;
        std::size_t writes;
    };
    const std::string ours = std::string("\"") + kExe + "\" --background";
    const std::string other = std::string("\"") + kOtherExe + "\" --background";
    std::string upper = ours;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"missing", true, std::nullopt, ours, 1},
        {"moved copy", true, other, ours, 1},
        {"this copy", true, ours, ours, 0},
        {"this copy in capitals", true, upper, upper, 0},
        {"option off, another copy", false, other, other, 0},
        {"option off, none", false, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness x;
        x.start.executable = kExe;
        x.start.settings.startWithWindows = c.option;
        x.startupEntry.command = c.stored;
        x.build();
        x.window().start({});
        EXPECT_EQ(x.startupEntry.command, c.after);
        EXPECT_EQ(x.startupEntry.installs.size(), c.writes);
        EXPECT_EQ(x.startupEntry.clears, 0) << "only the user's own choice clears a \"disabled\"";
        EXPECT_TRUE(x.area.notices.empty());
        EXPECT_TRUE(x.ui.messages.empty());
    }

    // A failure is a notice, never a box.
    Harness x;
    x.start.executable = kExe;
    x.start.settings.startWithWindows = true;
    x.startupEntry.readError = makeError("registry unreadable");
    x.build();
    x.window().start({});
    ASSERT_EQ(x.area.notices.size(), 1u);
    EXPECT_EQ(x.area.notices[0].text,
              x.en(i18n::msg("startup.update_error", "error", makeError("registry unreadable"))));
    EXPECT_TRUE(x.ui.messages.empty());
}

// A batch that stops while the window is hidden: no box (it would belong to
// a hidden window), but a notice with the box's own text, once; a click on
// it shows the window, and then the box opens, owned by the shown window.
TEST_F(TrayTest, ABatchThatStopsWhileHiddenIsToldByANoticeAndTheBoxFollowsTheClick) {
    x_.start.settings.keepRunningWhenClosed = true;
    started();
    x_.pending(1);
    x_.sending(receiver("Pixel 8"));
    ASSERT_FALSE(x_.window().closeRequested());
    ASSERT_FALSE(x_.shell.shown);
    const std::size_t before = notices().size();  // where the program went
    x_.senders.last().fail("refused");
    for (int refresh = 0; refresh < 5; ++refresh) after(1s);
    EXPECT_TRUE(x_.ui.messages.empty()) << "no box while hidden";
    ASSERT_EQ(notices().size(), before + 1) << "one notice, however many refreshes";
    const Notice& told = notices().back();
    EXPECT_EQ(told.kind, Notice::Kind::warning);
    EXPECT_EQ(told.title, "Sending stopped");
    EXPECT_NE(told.text.find("Stopped on"), std::string::npos) << told.text;

    std::size_t frontsAtBox = 0;
    x_.ui.onMessage = [this, &frontsAtBox](const ShownMessage&) {
        frontsAtBox = x_.shell.fronts.size();
        return 1;
    };
    tray().noticeClicked();
    ASSERT_EQ(x_.ui.messages.size(), 1u);
    EXPECT_EQ(frontsAtBox, 1u) << "the window shows before the box";
    EXPECT_EQ(x_.ui.messages[0].text, told.text);
    EXPECT_EQ(x_.ui.messages[0].owner, x_.window().hwnd());
    EXPECT_EQ(x_.ui.messages[0].flags, box::kIconError);
    after(1s);
    EXPECT_EQ(x_.ui.messages.size(), 1u) << "told once";
}

// A batch that sends its last file while the window is hidden says how many
// files went where; one that finishes while the user looks says nothing.
TEST_F(TrayTest, ABatchThatFinishesWhileHiddenSaysHowManyFilesWentWhere) {
    struct Case {
        int files;
        bool hidden;
        std::string text;  // empty: no notice
    };
    for (const Case& c : {Case{1, true, "One file sent to Pixel 8"}, Case{3, true, "3 files sent to Pixel 8"},
                          Case{3, false, ""}}) {
        SCOPED_TRACE(c.text);
        Harness x;
        x.start.executable = kExe;
        x.start.settings.keepRunningWhenClosed = true;
        x.build();
        x.window().start({}, false);
        x.pending(c.files);
        x.sending(receiver("Pixel 8"));
        if (c.hidden) ASSERT_FALSE(x.window().closeRequested());
        const std::size_t before = x.area.notices.size();
        for (std::size_t i = 0; i < x.senders.count(); ++i) x.senders.at(i).succeed();
        for (int refresh = 0; refresh < 4; ++refresh) {
            x.clock += 1s;
            x.window().sync();
        }
        ASSERT_FALSE(x.queue().active()) << "the batch finished";
        if (c.text.empty()) {
            EXPECT_EQ(x.area.notices.size(), before);
            continue;
        }
        ASSERT_EQ(x.area.notices.size(), before + 1);
        EXPECT_EQ(x.area.notices.back().title, "Files sent");
        EXPECT_EQ(x.area.notices.back().text, c.text);
        EXPECT_EQ(x.area.notices.back().kind, Notice::Kind::info);
    }
}

TEST_F(TrayTest, ClosingHidesTheWindowOnlyWithTheOptionOnAndReceivingGoesOn) {
    started();
    x_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    x_.ui.onMessage = [](const ShownMessage&) { return 7; };  // No
    EXPECT_FALSE(x_.window().closeRequested());
    ASSERT_EQ(x_.ui.messages.size(), 1u) << "with the option off, closing asks as it did";
    EXPECT_TRUE(x_.area.hidden.empty());

    tray().choose(TrayPanel::kKeepRunning);
    ASSERT_TRUE(x_.saved.back().keepRunningWhenClosed);
    for (int close = 0; close < 2; ++close) {
        EXPECT_FALSE(x_.window().closeRequested());
    }
    EXPECT_EQ(x_.ui.messages.size(), 1u) << "hiding asks nothing";
    EXPECT_EQ(x_.area.hidden, (std::vector<Handle>{x_.window().hwnd(), x_.window().hwnd()}));
    EXPECT_TRUE(x_.shell.destroyed.empty());
    EXPECT_EQ(x_.receiverState->stops, 0);
    EXPECT_FALSE(x_.window().closed());
    ASSERT_EQ(notices().size(), 1u) << "only the first hide says where the program went";
    EXPECT_EQ(notices()[0].title, "Still running");
    tray().noticeClicked();
    EXPECT_EQ(x_.shell.fronts, std::vector<Handle>{x_.window().hwnd()});

    // Quit still ends it, after its question, which names what stops; asked
    // while the window is hidden, the box has no owner.
    x_.area.onHide();
    x_.ui.onMessage = [](const ShownMessage&) { return box::kIdYes; };
    tray().choose(TrayPanel::kQuit);
    ASSERT_EQ(x_.ui.messages.size(), 2u);
    EXPECT_EQ(x_.ui.messages[1].text, x_.en(i18n::msg("app.close_receiving")));
    EXPECT_EQ(x_.ui.messages[1].owner, 0u);
    EXPECT_EQ(x_.ui.messages[0].owner, x_.window().hwnd()) << "asked while shown: owned";
    EXPECT_EQ(x_.shell.destroyed, std::vector<Handle>{x_.window().hwnd()});
}

TEST_F(TrayTest, TheEndOfTheSessionDestroysTheWindowWithoutAQuestion) {
    x_.start.settings.keepRunningWhenClosed = true;
    started();
    x_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    x_.window().endSession();
    EXPECT_TRUE(x_.ui.messages.empty());
    EXPECT_EQ(x_.shell.destroyed, std::vector<Handle>{x_.window().hwnd()});
}

// Started hidden, the program receives at once; a failure is a notice and a
// line in the window, never a box.
TEST_F(TrayTest, StartedHiddenItReceivesAndTellsAFailureByANotice) {
    started(true);
    ASSERT_EQ(x_.receiverStarts.size(), 1u);
    EXPECT_EQ(x_.receiverStarts[0].folder, fs::join(x_.receiveRoot.text(), "Ambrix"));
    EXPECT_TRUE(x_.window().receive().active());
    EXPECT_TRUE(notices().empty());

    Harness x;
    x.receiverStartError = makeError("no port");
    x.build();
    x.window().start({}, true);
    EXPECT_TRUE(x.ui.messages.empty());
    ASSERT_EQ(x.area.notices.size(), 1u);
    const std::string told = x.en(i18n::msg("tray.start_error", "error", makeError("no port")));
    EXPECT_EQ(x.area.notices[0].text, told);
    EXPECT_EQ(x.area.notices[0].kind, Notice::Kind::warning);
    EXPECT_EQ(x.control(ReceivePanel::kFolderNote).text, told);
}

TEST_F(TrayTest, AStartThatIsNotHiddenSwitchesNothingOn) {
    started();
    EXPECT_TRUE(x_.receiverStarts.empty());
}

// Files that arrive while the user looks elsewhere get one notice per burst,
// once nothing came in for a while, naming the sender as discovery knows it.
TEST_F(TrayTest, ABurstOfFilesGetsOneNoticeOnceItIsOver) {
    started(true);
    netlan::Device phone = receiver("Pixel");
    phone.ip = kPeer;
    x_.discover({phone});
    x_.window().sync();
    x_.receiverState->state.incoming = 1;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        ended(name, true);
        after(kBurstQuiet);
    }
    EXPECT_TRUE(notices().empty()) << "a file still comes in";
    x_.receiverState->state.incoming = 0;
    after(kBurstQuiet - 1ms);
    EXPECT_TRUE(notices().empty()) << "the burst is not over yet";
    after(1ms);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], (Notice{Notice::Kind::info, "Files received", "3 files received from Pixel"}));
    after(kBurstQuiet * 3);
    EXPECT_EQ(notices().size(), 1u);

    tray().noticeClicked();
    EXPECT_EQ(x_.area.selected, std::vector<std::string>{fs::join(x_.receiveRoot.text(), "c.jpg")});
    EXPECT_TRUE(x_.shell.fronts.empty());
    // The file went meanwhile: the window instead.
    x_.area.folderShows = false;
    tray().noticeClicked();
    EXPECT_EQ(x_.shell.fronts.size(), 1u);
}

TEST_F(TrayTest, NoticesNameOneFileTheSendersAndFailuresOnTheirOwn) {
    started(true);
    ended("report.pdf", true, "203.0.113.9");
    burstOver();
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, "report.pdf received from 203.0.113.9") << "a sender discovery does not list";
    EXPECT_EQ(notices()[0].title, "File received");

    ended("a.txt", true, "203.0.113.9");
    ended("b.txt", true, "203.0.113.10");
    ended("bad.bin", false, "203.0.113.9");
    burstOver();
    ASSERT_EQ(notices().size(), 3u);
    EXPECT_EQ(notices()[1].text, "2 files received");
    const std::string reason = x_.english().formatError(i18n::newError("error.hash"));
    EXPECT_EQ(notices()[2], (Notice{Notice::Kind::warning, "A file was not received",
                                    "bad.bin from 203.0.113.9 was not received: " + reason}));
    tray().noticeClicked();
    EXPECT_TRUE(x_.area.selected.empty()) << "a failure has no file to show";
    EXPECT_EQ(x_.shell.fronts.size(), 1u);

    // Twenty files end between two refreshes: all are counted.
    for (int i = 0; i < 20; ++i) ended("f" + std::to_string(i), false);
    burstOver();
    ASSERT_EQ(notices().size(), 4u);
    EXPECT_EQ(notices()[3], (Notice{Notice::Kind::warning, "Files were not received",
                                    "20 files from 198.51.100.20 were not received. The last: " + reason}));
}

TEST_F(TrayTest, FilesTheUserSeesArriveInTheWindowNeedNoNotice) {
    started();
    x_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    tray().activated(true);
    ended("seen.txt", true);
    burstOver();
    EXPECT_TRUE(notices().empty());

    // Away, then back before the burst is over: the user saw it.
    tray().activated(false);
    ended("later.txt", true);
    x_.window().sync();
    tray().activated(true);
    after(kBurstQuiet);
    EXPECT_TRUE(notices().empty());

    tray().activated(false);
    ended("away.txt", true);
    burstOver();
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, "away.txt received from 198.51.100.20");
}

}  // namespace
}  // namespace ambrix::app
