// The receive button and the folder row: starting and stopping the receiver,
// typing, applying, browsing for and opening the receive folder. Folders are
// real (prepared on disk); settings saves and receiver starts are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/window.h"
#include "base/fs.h"
#include "base/path.h"
#include "fake_controls.h"
#include "storage/folder.h"
#include "support/temp_folder.h"

namespace ambrix::app {
namespace {

using namespace testing;

// Tests create their own Harness and pass it to start(), so a table of cases can run each case on
// a fresh window while sharing one temporary folder. Paths are built with inside(), which gives
// them the same cleaned form the window reports, so they can be compared as plain strings.
class ReceivingTest : public ::testing::Test {
public:  // the case tables' lambdas use these
    // `name` inside the test's folder, cleaned as PrepareFolder returns it.
    std::string inside(const std::string& name) {
        std::string joined = pathToUtf8(temp.path() / pathFromUtf8(name));
        // If the path cannot be cleaned, the joined path is returned as it is.
        return fs::cleanAbsolutePath(joined).value_or(joined);
    }
    // A harness whose folder in use is a real, existing folder.
    void start(Harness& x) {
        // The counter gives each harness its own folder (current-1, current-2 and so on), so a
        // case that damages its folder cannot affect the next one. The default has to be set
        // before the window is asked for its folder on the next line.
        x.start.defaultReceiveFolder = inside("current-" + std::to_string(++starts));
        std::filesystem::create_directories(pathFromUtf8(x.window().receive().folder()));
        x.build();
    }
    // A path that cannot become a folder: a file stands in the way.
    std::string blocked() {
        std::string file = inside("plain.txt");
        std::ofstream(pathFromUtf8(file)) << "x";
        // plain.txt is a regular file, so no folder can be created below it, whatever rights the
        // test runs with.
        return inside("plain.txt/sub");
    }
    // The user types into the folder field; Windows reports the change.
    static void type(Harness& x, const std::string& text) {
        x.ui.userType(x.handle(ReceivePanel::kFolderEdit), text);
        // The notification is sent after the text is in place, as the handler may read the field.
        // Tests that call userType() directly leave this step out.
        EXPECT_TRUE(x.window().onCommand(ReceivePanel::kFolderEdit, notify::kEnChange));
    }
    static bool isFolder(const std::string& path) { return std::filesystem::is_directory(pathFromUtf8(path)); }

    testsupport::TempFolder temp{"ambrix-receiving-"};
    int starts = 0;
};

// Each case fails at a later step: preparing the folder, saving the settings, then telling the
// running receiver. Whatever the step, the folder in use and the settings stay as they were, and
// the typed text stays in the field with the note still saying it is unsaved.
TEST_F(ReceivingTest, FailedApplyChangesNothing) {
    struct Case {
        const char* name;
        std::function<std::string(ReceivingTest&, Harness&)> setUp;  // returns the typed path
        std::string box;                                              // the start of the box text
        // Counts attempts to save, failed ones included: 0 when the folder is refused before
        // saving, 1 when the save itself fails, 2 when the receiver refuses and the old settings
        // are written back.
        int saves;
    };
    const std::string unusable = "This folder cannot be used for received files.\n\n";
    const Case cases[] = {
        {"cannot be created", [](ReceivingTest& t, Harness&) { return t.blocked(); }, unusable, 0},
        {"not absolute", [](ReceivingTest&, Harness&) { return std::string("relative/folder"); },
         unusable + "The folder must be a full path", 0},
        {"settings not saved",
         [](ReceivingTest& t, Harness& x) {
             // The folder itself is usable here, so the save is the first step that can fail.
             x.saveError = makeError("disk full");
             return t.inside("new");
         },
         "The folder was not applied because the settings could not be saved.\n\ndisk full", 1},
        {"refused by the running receiver",
         [](ReceivingTest& t, Harness& x) {
             // The receiver has to be active, or it would not be asked to take the new folder and
             // its error would never come up.
             x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
             x.receiverState->setFolderError = makeError("no such folder");
             return t.inside("new");
         },
         unusable + "no such folder", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        start(x);
        std::string typed = c.setUp(*this, x);
        // Taken after setUp and before typing, so it is the state the failed apply must return to.
        config::Config before = x.window().settings();
        std::string folderBefore = x.window().receive().folder();
        type(x, typed);

        EXPECT_TRUE(x.window().onCommand(ReceivePanel::kFolderApply, 0));
        ASSERT_EQ(x.ui.messages.size(), 1u);
        // rfind with position 0 matches only at the start, so this is a prefix check. The rest of
        // the text may be a reason from the system, which differs between platforms.
        EXPECT_EQ(x.ui.messages[0].text.rfind(c.box, 0), 0u) << x.ui.messages[0].text;
        EXPECT_EQ(x.ui.messages[0].flags, box::kIconError);
        EXPECT_EQ(x.window().receive().folder(), folderBefore);
        EXPECT_EQ(x.window().settings(), before);
        EXPECT_EQ(x.control(ReceivePanel::kFolderEdit).text, typed);
        EXPECT_EQ(x.control(ReceivePanel::kFolderNote).text, x.en(i18n::msg("folder.unsaved")));
        ASSERT_EQ(x.saved.size(), static_cast<std::size_t>(c.saves));
        // What the settings file holds last is the folder still in use.
        if (c.saves > 1) {
            EXPECT_EQ(x.saved.back(), before);
        }
    }
}

TEST_F(ReceivingTest, AppliedFolderIsPreparedSavedAndUsedByTheReceiver) {
    Harness h;
    start(h);
    h.receiving({true, i18n::msg("receive.waiting"), {}, 0});
    // Windows reports the program's own writes into the field too.
    int ownWrites = 0;
    std::vector<std::string> notes;  // every text the note shows
    // Acts as Windows does and sends a change notification for each write the program makes into
    // the field. The window has to tell these from the user's typing; if it did not, the note
    // would turn to "unsaved" during an apply, and the recorded texts would show it.
    h.ui.onSetText = [&h, &ownWrites, &notes](Handle control) {
        if (control == h.handle(ReceivePanel::kFolderNote)) notes.push_back(h.ui.at(control).text);
        if (control != h.handle(ReceivePanel::kFolderEdit)) return;
        ++ownWrites;
        h.window().onCommand(ReceivePanel::kFolderEdit, notify::kEnChange);
    };
    std::string wanted = inside("new/inner");
    // Blanks around the path and the slash at its end must be dropped. Neither "new" nor "inner"
    // exists yet, so both levels have to be created.
    type(h, "  " + wanted + "/  ");
    EXPECT_EQ(notes, (std::vector<std::string>{h.english().t("folder.unsaved")}));

    notes.clear();
    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kFolderApply, 0));
    // Exactly one text: the note goes to "applied" without passing through another state.
    EXPECT_EQ(notes, (std::vector<std::string>{h.english().t("folder.applied")}));
    EXPECT_TRUE(h.ui.messages.empty());
    EXPECT_TRUE(isFolder(wanted));
    EXPECT_EQ(h.window().receive().folder(), wanted);
    EXPECT_EQ(h.window().settings().receiveFolder, wanted);
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved[0], h.window().settings());
    EXPECT_EQ(h.receiverState->folders, (std::vector<std::string>{wanted}));
    EXPECT_EQ(h.control(ReceivePanel::kFolderEdit).text, wanted);
    // The one write replaces the typed text with the cleaned path.
    EXPECT_EQ(ownWrites, 1);
    EXPECT_EQ(h.control(ReceivePanel::kFolderNote).text, h.english().t("folder.applied"));

    // A folder chosen in the dialog is written into the field by the
    // program: the note goes straight on saying that the folder is applied.
    std::string chosen = inside("chosen");
    h.shell.onChooseFolder = [chosen]() -> Result<std::string> { return chosen; };
    notes.clear();
    // Browsing applies the chosen folder at once; the Apply button is not pressed.
    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kFolderBrowse, 0));
    EXPECT_EQ(h.window().receive().folder(), chosen);
    EXPECT_EQ(h.control(ReceivePanel::kFolderEdit).text, chosen);
    EXPECT_EQ(ownWrites, 2);
    // The note already says "applied", so it is not written again. The streamed message is
    // evaluated only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(notes.empty()) << notes.front();

    // Typing again is the user's change.
    type(h, wanted + "x");
    EXPECT_EQ(h.control(ReceivePanel::kFolderNote).text, h.english().t("folder.unsaved"));
}

TEST_F(ReceivingTest, ApplyingTheFolderInUseSavesAgainAndLeavesTheField) {
    Harness h;
    start(h);
    // Drops the calls made while the window was built, so the count at the end covers the apply
    // alone.
    h.ui.resetCalls();
    EXPECT_TRUE(h.window().receive().applyFolder(h.window().receive().folder()));
    // Applying an unchanged folder still saves; it is not skipped as a change of nothing.
    EXPECT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.control(ReceivePanel::kFolderNote).text, h.english().t("folder.applied"));
    EXPECT_EQ(h.control(ReceivePanel::kFolderEdit).text, h.window().receive().folder());
    // The refresh writes the note and the button states; the field is not touched.
    EXPECT_EQ(h.ui.calls("setText"), 1);
}

TEST_F(ReceivingTest, StartingAppliesTheTypedFolderAndAnnouncesTheCleanedName) {
    Harness h;
    start(h);
    std::string wanted = inside("incoming");
    // Only the text is set, without the notification type() sends, so the start has to read the
    // field itself.
    h.ui.userType(h.handle(ReceivePanel::kFolderEdit), wanted);
    // The outer blanks go and the tab becomes a space, giving "Kitchen PC".
    h.ui.userType(h.handle(ReceivePanel::kNameEdit), "  Kitchen\tPC  ");

    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    EXPECT_TRUE(h.ui.messages.empty());
    ASSERT_EQ(h.receiverStarts.size(), 1u);
    EXPECT_EQ(h.receiverStarts[0].id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    // The suffix belongs to the announced name only; the field and the settings below hold the
    // name without it.
    EXPECT_EQ(h.receiverStarts[0].name, "Kitchen PC #123456");
    EXPECT_EQ(h.receiverStarts[0].folder, wanted);
    EXPECT_TRUE(isFolder(wanted));

    EXPECT_EQ(h.control(ReceivePanel::kNameEdit).text, "Kitchen PC");
    EXPECT_EQ(h.window().settings().deviceName, "Kitchen PC");
    // Two separate saves: the first still carries the old device name, the second holds both
    // changes.
    ASSERT_EQ(h.saved.size(), 2u);
    EXPECT_EQ(h.saved[0].receiveFolder, wanted);  // the folder first
    EXPECT_EQ(h.saved[0].deviceName, "Office PC");
    EXPECT_EQ(h.saved[1], h.window().settings());  // then the name with it

    EXPECT_TRUE(h.window().receive().active());
    EXPECT_EQ(h.control(ReceivePanel::kReceiveButton).text, "S&top receiving");
    // The name cannot be edited while it is being announced.
    EXPECT_FALSE(h.control(ReceivePanel::kNameEdit).enabled);
}

// The settings' choice of the mark on received files reaches the receiver,
// and the settings saved on the way keep it.
TEST_F(ReceivingTest, TheMarkSettingReachesTheReceiverAndStaysSaved) {
    // Both values are tried, since a receiver that ignored the setting would still pass with one
    // of them.
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        Harness h;
        // Set before start(), because the window is built from these settings.
        h.start.settings.markReceivedFiles = marked;
        start(h);
        // A new folder makes the start save the folder as well as the name, so more than one save
        // has to keep the mark.
        h.ui.userType(h.handle(ReceivePanel::kFolderEdit), inside(marked ? "on" : "off"));
        EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
        ASSERT_EQ(h.receiverStarts.size(), 1u);
        EXPECT_EQ(h.receiverStarts[0].marked, marked);
        // Without this the loop below would pass when nothing was saved.
        ASSERT_FALSE(h.saved.empty());
        for (const config::Config& saved : h.saved) EXPECT_EQ(saved.markReceivedFiles, marked);
    }
}

TEST_F(ReceivingTest, StoppingLeavesTheSettingsAlone) {
    Harness h;
    start(h);
    // Once the blanks and the tab are trimmed, this is the folder already in use, so starting does
    // not save it again.
    h.ui.userType(h.handle(ReceivePanel::kFolderEdit), "  " + h.window().receive().folder() + "\t");  // the folder in use
    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    ASSERT_TRUE(h.window().receive().active());
    EXPECT_EQ(h.saved.size(), 1u);  // the name only
    // Holding the state here keeps it readable after the receiver has been stopped.
    std::shared_ptr<ReceivingState> state = h.receiverState;

    // The same button stops a running receiver. The counts below stay at one save and one start,
    // so stopping neither writes settings nor starts anything.
    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    EXPECT_EQ(state->stops, 1);
    EXPECT_FALSE(h.window().receive().active());
    EXPECT_EQ(h.saved.size(), 1u);
    EXPECT_FALSE(h.window().receive().active());
    EXPECT_TRUE(h.control(ReceivePanel::kNameEdit).enabled);
    EXPECT_EQ(h.control(ReceivePanel::kReceiveButton).text, "S&tart receiving");
    EXPECT_EQ(h.receiverStarts.size(), 1u);
}

TEST_F(ReceivingTest, TheFolderIsPreparedOncePerChange) {
    Harness h;
    start(h);
    std::vector<std::string> prepared;
    // Records each path and then does the real work, so the folders exist on disk and the starts
    // can succeed.
    h.prepareFolder = [&prepared](std::string_view path) {
        prepared.emplace_back(path);
        return storage::prepareFolder(path);
    };
    const std::string first = h.window().receive().folder();
    // Starting, stopping and starting again: prepared at the first start only.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    EXPECT_EQ(prepared, std::vector<std::string>{first});
    ASSERT_EQ(h.receiverStarts.size(), 2u);

    // A new folder is prepared when applied, and not again when it is used.
    EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    const std::string second = inside("second");
    EXPECT_TRUE(h.window().receive().applyFolder(second));
    // Start and stop once more. The third start uses the folder prepared by applyFolder(), so the
    // list of prepared paths does not grow.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(h.window().onCommand(ReceivePanel::kReceiveButton, 0));
    EXPECT_EQ(prepared, (std::vector<std::string>{first, second}));
    ASSERT_EQ(h.receiverStarts.size(), 3u);
    EXPECT_EQ(h.receiverStarts[2].folder, second);
}

// Only a failed save of the name lets receiving go on, with a warning; the other failures show an
// error and leave the button offering to start.
TEST_F(ReceivingTest, StartingWhenSomethingFails) {
    struct Case {
        const char* name;
        std::function<void(ReceivingTest&, Harness&)> setUp;
        std::string box;
        unsigned flags;
        bool receiving;
        // Counts attempts to start the receiver. One that fails is still counted, while an
        // unusable folder stops the start before the receiver is tried.
        std::size_t starts;
    };
    const Case cases[] = {
        {"name not saved", [](ReceivingTest&, Harness& x) { x.saveError = makeError("disk full"); },
         "The device name could not be saved. It is used until the program closes.\n\ndisk full", box::kIconWarning,
         true, 1},
        {"receiver not started",
         [](ReceivingTest&, Harness& x) { x.receiverStartError = makeError("no adapter"); },
         "Could not start receiving.\n\nno adapter", box::kIconError, false, 1},
        {"folder in use unusable",
         [](ReceivingTest&, Harness& x) {
             // The folder in use became a file meanwhile.
             const std::filesystem::path current = pathFromUtf8(x.window().receive().folder());
             // The folder made by start() must be gone before a file can take its name.
             std::filesystem::remove_all(current);
             std::ofstream(current) << "x";
         },
         "Could not start receiving.\n\n", box::kIconError, false, 0},
        {"typed folder unusable",
         [](ReceivingTest& t, Harness& x) { x.ui.userType(x.handle(ReceivePanel::kFolderEdit), t.blocked()); },
         "This folder cannot be used for received files.\n\n", box::kIconError, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        start(x);
        // Runs after start(), because some cases change the folder or the fields of a window that
        // already exists.
        c.setUp(*this, x);
        EXPECT_TRUE(x.window().onCommand(ReceivePanel::kReceiveButton, 0));
        ASSERT_EQ(x.ui.messages.size(), 1u);
        // For the two folder cases only the beginning is given, as the reason that follows comes
        // from the system.
        EXPECT_EQ(x.ui.messages[0].text.rfind(c.box, 0), 0u) << x.ui.messages[0].text;
        EXPECT_EQ(x.ui.messages[0].flags, c.flags);
        EXPECT_EQ(x.receiverStarts.size(), c.starts);
        EXPECT_EQ(x.window().receive().active(), c.receiving);
        EXPECT_EQ(x.window().receive().active(), c.receiving);
        EXPECT_EQ(x.control(ReceivePanel::kReceiveButton).text, c.receiving ? "S&top receiving" : "S&tart receiving");
    }
}

TEST_F(ReceivingTest, OpenFolder) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        // "made" is whether the folder is on disk afterwards, "opened" whether the shell was asked
        // to show it. They are independent: when Explorer does not start, the request is still
        // recorded, and no real folder appears because only the first case creates one on disk.
        bool made, opened;
        std::function<std::string(Harness&)> box;  // empty text: none
    };
    const Case cases[] = {
        {"missing folder is made and shown",
         [](Harness& x) {
             // Puts real folder creation in place for this case, so the result can be checked on
             // disk.
             x.createFolder = [](const std::string& path) {
                 return fs::createFolders(path, fs::Access::everyone);
             };
         }, true, true,
         [](Harness&) { return std::string(); }},
        {"folder cannot be made", [](Harness& x) { x.createFolderError = makeError("mkdir x: Permission denied"); },
         false, false,
         [](Harness&) { return std::string("Could not open the folder.\n\nmkdir x: Permission denied"); }},
        {"Explorer does not start", [](Harness& x) { x.shell.explorerStarts = false; }, false, true,
         [](Harness& x) { return "Could not open the folder.\n\n" + x.window().receive().folder(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        // start() is not used here because it would create the folder, and these cases need it
        // missing. The case name makes each path distinct.
        x.start.defaultReceiveFolder = inside(std::string("open/") + c.name);
        x.build();
        c.setUp(x);
        EXPECT_TRUE(x.window().onCommand(ReceivePanel::kFolderButton, 0));
        EXPECT_EQ(isFolder(x.window().receive().folder()), c.made);
        // If the folder cannot be made, the shell is not asked at all.
        EXPECT_EQ(x.shell.opened, c.opened ? std::vector<std::string>{x.window().receive().folder()} : std::vector<std::string>{});
        if (c.opened) {
            EXPECT_EQ(x.shell.explorerOwners[0], x.window().hwnd());
        }
        // Worked out only now because one case puts the window's own folder into the text.
        std::string box = c.box(x);
        ASSERT_EQ(x.ui.messages.size(), box.empty() ? 0u : 1u);
        if (!box.empty()) {
            EXPECT_EQ(x.ui.messages[0].text, box);
            EXPECT_EQ(x.ui.messages[0].flags, box::kIconError);
        }
    }
}

// A folder far beyond 260 characters chosen in the dialog is prepared, saved
// and received into; on Windows the test program refuses any such path that
// reaches the system without the extended form.
TEST_F(ReceivingTest, LongChosenFolderIsPreparedAndUsed) {
    Harness x;
    start(x);
    // With an active receiver the long path has to pass through every step: preparing, saving and
    // handing over.
    x.receiving({true, i18n::msg("receive.waiting"), {}, 0});
    const std::string chosen = testsupport::longFolderIn(inside("parent"));
    x.shell.onChooseFolder = [chosen]() -> Result<std::string> { return chosen; };
    EXPECT_TRUE(x.window().onCommand(ReceivePanel::kFolderBrowse, 0));
    // Stops the test at the first box and prints its text, which tells which step refused the
    // path.
    ASSERT_TRUE(x.ui.messages.empty()) << x.ui.messages.front().text;
    EXPECT_EQ(x.window().receive().folder(), chosen);
    EXPECT_EQ(x.window().settings().receiveFolder, chosen);
    EXPECT_EQ(x.receiverState->folders, std::vector<std::string>{chosen});
}

TEST_F(ReceivingTest, BrowseFolder) {
    struct Case {
        const char* name;
        // The dialog has three outcomes: a path, an empty string when the user cancels, and an
        // error.
        std::function<Result<std::string>(ReceivingTest&)> answer;
        bool applied;
        std::string box;
    };
    const Case cases[] = {
        {"chosen", [](ReceivingTest& t) -> Result<std::string> { return t.inside("chosen"); }, true, ""},
        {"cancelled", [](ReceivingTest&) -> Result<std::string> { return std::string(); }, false, ""},
        {"no folder on disk", [](ReceivingTest&) -> Result<std::string> { return i18n::newError("folder.dialog_error"); },
         false, "The selected item is not a folder on disk. Choose a regular folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        start(x);
        std::string before = x.window().receive().folder();
        // The references stay valid because the dialog is opened and answered inside the
        // onCommand() call of the same round.
        x.shell.onChooseFolder = [this, &c] { return c.answer(*this); };
        EXPECT_TRUE(x.window().onCommand(ReceivePanel::kFolderBrowse, 0));
        ASSERT_EQ(x.shell.folderDialogs.size(), 1u);
        EXPECT_EQ(x.shell.folderDialogs[0].owner, x.window().hwnd());
        // The dialog is given the folder in use, so browsing starts from there.
        EXPECT_EQ(x.shell.folderDialogs[0].current, before);
        EXPECT_EQ(x.shell.folderDialogs[0].language, "en");
        EXPECT_EQ(x.window().receive().folder(), c.applied ? inside("chosen") : before);
        // A cancelled dialog and a failed one save nothing; only the failed one shows a box.
        EXPECT_EQ(x.saved.size(), c.applied ? 1u : 0u);
        ASSERT_EQ(x.ui.messages.size(), c.box.empty() ? 0u : 1u);
        if (!c.box.empty()) {
            // The whole text is compared: the dialog's error stands alone, without the opening
            // sentence that a refused folder gets.
            EXPECT_EQ(x.ui.messages[0].text, c.box);
            EXPECT_EQ(x.ui.messages[0].flags, box::kIconError);
        }
    }
}

}  // namespace
}  // namespace ambrix::app
