// The received files: the list in the window (newest first, sender and time,
// inert files said so, at most 500, the selection following its file), Enter,
// a double click and the context menu opening the file or showing it in its
// folder, and "Recently received" in the icon's menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window.h"
#include "base/fs.h"
#include "base/utf.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

// The default sender. No test here discovers a device at this address, so a row for it shows the
// address itself instead of a device name.
constexpr char kPeer[] = "198.51.100.20";

// Every test starts with a built window and a receiver that is already active. ended() only leaves
// an outcome with the receiver; the window learns of it at the next sync(), or the receive panel
// at its own refresh(), so each check of the list needs one of these first.
class ReceivedTest : public ::testing::Test {
protected:
    ReceivedTest() {
        h_.build();
        h_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    }
    // The receiver reports a file that ended, saved or not, from `peer`.
    void ended(const std::string& name, bool saved = true, const std::string& peer = kPeer, bool inert = false) {
        h_.fileEnded(name, saved, peer, inert);
    }
    FakeControl& list() { return h_.control(ReceivedPanel::kReceivedList); }
    // The full path the shell is expected to be handed for a received file.
    std::string pathOf(const std::string& name) { return fs::join(h_.receiveRoot.text(), name); }
    ReceivedPanel& received() { return h_.window().received(); }

    Harness h_;
};

TEST_F(ReceivedTest, SavedFilesJoinNewestFirstWithTheirSenderAndTimeAndInertOnesSaySo) {
    h_.discover({receiver("Pixel 8", 1)});
    h_.window().sync();
    // The address is read back from the discovered device, so the file's sender matches it and the
    // row can say "Pixel 8".
    const std::string pixel = h_.window().send().receiversShown()[0].ip;
    ended("photo.jpg", true, pixel);
    h_.window().sync();
    // The clock moves on after photo.jpg is already listed: its row must keep 14:05 while the next
    // file gets 14:07.
    h_.timeOfDay = "14:07";
    ended("broken.bin", false);
    ended("link.url.txt", true, kPeer, true);
    h_.window().sync();
    // Three files ended but only two rows appear: broken.bin was not saved and gets none.
    EXPECT_EQ(list().lines, (std::vector<std::string>{
                                "link.url.txt · from 198.51.100.20 · 14:07 · saved with “.txt” added: Windows would "
                                "act on the file by itself",
                                "photo.jpg · from Pixel 8 · 14:05",
                            }));
    EXPECT_EQ(h_.control(ReceivedPanel::kReceivedHeading).text, "&RECEIVED");
    // The width counts 8 for each UTF-16 unit, not each UTF-8 byte; "·" and the curly quotes take
    // several bytes and would make the row look wider than it is.
    EXPECT_EQ(list().extent, 8 * static_cast<int>(utf16Length(list().lines[0]))) << "scrolls to the longest row";
    // In Russian, rows and all.
    h_.window().setLanguage(h_.start.catalog->select("ru"));
    h_.window().applyLocale();
    EXPECT_EQ(list().lines.back(), "photo.jpg · от Pixel 8 · 14:05");
}

TEST_F(ReceivedTest, TheListKeepsTheLast500AndTheSelectionFollowsItsFile) {
    for (int i = 0; i < 520; ++i) {
        ended("f" + std::to_string(i) + ".txt");
        // 520 files in steps of 10 make 52 syncs, so the list is trimmed across many refreshes and
        // not in one go.
        if (i % 10 == 9) h_.window().sync();
    }
    h_.window().sync();
    ASSERT_EQ(list().lines.size(), kMaxReceivedRows);
    EXPECT_EQ(received().files().front().name, "f519.txt");
    // Of f0 to f519 the last 500 stay, so f0 to f19 have dropped off the end.
    EXPECT_EQ(received().files().back().name, "f20.txt");
    // Row 3 is f516.txt. Two newer files push it to row 5, and because the list is full, two old
    // rows leave the end at the same time.
    h_.ui.userSelect(h_.handle(ReceivedPanel::kReceivedList), 3);
    const std::string picked = received().files()[3].name;
    ended("new1.txt");
    ended("new2.txt");
    h_.window().sync();
    ASSERT_EQ(list().selected, 5);
    EXPECT_EQ(received().files()[5].name, picked);
}

// A burst of small files far faster than the refresh: every file that ended
// between two refreshes reaches the window, read on from the last one taken;
// beyond what the receiver keeps, the counts still count every file.
TEST_F(ReceivedTest, TenThousandFilesEndingBetweenTwoRefreshesAllReachTheWindow) {
    ended("first.txt");
    h_.window().sync();
    ReceivePanel& panel = h_.window().receive();
    (void)panel.takeEnded();
    constexpr int kBurst = 10'000;
    // Every thousandth file fails (i = 999, 1999, up to 9999): 10 failures and 9,990 saved.
    for (int i = 0; i < kBurst; ++i) ended("f" + std::to_string(i) + ".txt", i % 1000 != 999);
    const std::size_t readsBefore = h_.receiverState->reads.size();
    // The panel is refreshed directly because a sync() would pass the outcomes on to the list,
    // leaving nothing for takeEnded() to return.
    panel.refresh(*h_.window().heldLanguage());
    ASSERT_EQ(h_.receiverState->reads.size(), readsBefore + 1);
    // first.txt has serial 1, so the single read asks for what came after 1.
    EXPECT_EQ(h_.receiverState->reads.back(), 1u) << "read on from the last file taken";
    ReceivePanel::Ended seen = panel.takeEnded();
    EXPECT_EQ(seen.saved, static_cast<std::uint64_t>(kBurst - 10));
    EXPECT_EQ(seen.failed, 10u);
    ASSERT_EQ(seen.files.size(), static_cast<std::size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) {
        // Serials run on without gaps: f0 is 2 because first.txt took 1.
        ASSERT_EQ(seen.files[i].serial, static_cast<std::uint64_t>(i) + 2);
        ASSERT_EQ(seen.files[i].name, "f" + std::to_string(i) + ".txt");
    }

    // More than the receiver keeps: the latest ones, and every file counted.
    const int beyond = static_cast<int>(netlan::kKeptOutcomes) + 500;
    for (int i = 0; i < beyond; ++i) ended("g" + std::to_string(i) + ".txt");
    h_.window().sync();
    ASSERT_EQ(list().lines.size(), kMaxReceivedRows);
    EXPECT_EQ(received().files().front().name, "g" + std::to_string(beyond - 1) + ".txt");
    // With 500 rows kept, the oldest one shown is 499 places before the last file.
    EXPECT_EQ(received().files().back().name, "g" + std::to_string(beyond - 500) + ".txt");
    ended("last.txt", false);
    panel.refresh(*h_.window().heldLanguage());
    seen = panel.takeEnded();
    // Only the new file comes back, so nothing from the overflowing burst is delivered twice. A
    // failed file is among the outcomes even though the list gives it no row.
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_EQ(seen.files[0].name, "last.txt");
    EXPECT_EQ(seen.failed, 1u);
}

TEST_F(ReceivedTest, EnterADoubleClickAndTheContextMenuOpenOrShowTheSelectedFile) {
    ended("a.txt");
    ended("b.txt");
    h_.window().sync();
    EXPECT_TRUE(received().menu().empty()) << "nothing selected";
    // Enter with no selection must be harmless: no file is opened.
    h_.window().onCommand(ReceivedPanel::kReceivedList, notify::kListEnter);
    EXPECT_TRUE(h_.shell.openedFiles.empty());

    h_.ui.userSelect(h_.handle(ReceivedPanel::kReceivedList), 1);  // a.txt, the older
    h_.window().onCommand(ReceivedPanel::kReceivedList, notify::kListEnter);
    h_.window().onCommand(ReceivedPanel::kReceivedList, 2);  // LBN_DBLCLK
    // One entry comes from Enter and one from the double click.
    EXPECT_EQ(h_.shell.openedFiles, (std::vector<std::string>{pathOf("a.txt"), pathOf("a.txt")}));
    EXPECT_EQ(h_.shell.explorerOwners.back(), h_.window().hwnd());

    EXPECT_EQ(received().menu(), (std::vector<MenuChoice>{{ReceivedPanel::kOpen, "&Open"},
                                                         {ReceivedPanel::kShowInFolder, "&Show in folder"}}));
    received().choose(ReceivedPanel::kShowInFolder);
    EXPECT_EQ(h_.shell.shownInFolder, std::vector<std::string>{pathOf("a.txt")});

    // A file that moved away meanwhile: the box names it.
    h_.shell.filesOpen = false;
    // The choice acts on the selection, which is still a.txt.
    received().choose(ReceivedPanel::kOpen);
    ASSERT_EQ(h_.ui.messages.size(), 1u);
    EXPECT_NE(h_.ui.messages[0].text.find(pathOf("a.txt")), std::string::npos);
    EXPECT_EQ(h_.ui.messages[0].flags, box::kIconError);
}

TEST_F(ReceivedTest, TheIconsMenuOffersTheLastFiveNewestFirst) {
    // Fetches the menu anew on each call, so it shows the state after the latest sync(). A missing
    // entry yields an empty item, which the check of the text would catch.
    auto recent = [this] {
        for (const TrayMenuItem& item : h_.window().tray().menu()) {
            if (item.id == TrayPanel::kRecent) return item;
        }
        return TrayMenuItem{};
    };
    EXPECT_EQ(recent().text, "Recently re&ceived");
    EXPECT_FALSE(recent().enabled) << "nothing received yet";
    EXPECT_TRUE(recent().submenu.empty());
    // Six files for five places: 1.txt, the oldest, must be left out.
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "Tom & Jerry.txt"}) ended(name);
    h_.window().sync();
    const TrayMenuItem item = recent();
    EXPECT_TRUE(item.enabled);
    std::vector<std::string> names;
    for (const TrayMenuItem& file : item.submenu) names.push_back(file.text);
    // A single & in a Windows menu marks the access key, so one in a file name has to be doubled
    // to be shown.
    EXPECT_EQ(names, (std::vector<std::string>{"Tom && Jerry.txt", "5.txt", "4.txt", "3.txt", "2.txt"}));
    // The id is kRecentFirst plus the place in the submenu, counted from the newest: 5.txt is
    // second, hence + 1.
    EXPECT_EQ(item.submenu[1].id, TrayPanel::kRecentFirst + 1);
    h_.window().tray().choose(TrayPanel::kRecentFirst + 1);
    EXPECT_EQ(h_.shell.openedFiles, std::vector<std::string>{pathOf("5.txt")});
}

}  // namespace
}  // namespace ambrix::app
