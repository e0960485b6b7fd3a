// The Explorer-menu row: what the add and remove buttons and a language switch
// do with the entry, and what the status line and the boxes then say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

constexpr char kExecutable[] = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";

class MenuPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before build and handed to the shell unchanged: the tests below expect this very
        // path when the entry is read or installed.
        h.window.menu.executable = kExecutable;
        h.build();
    }
    std::string status() { return h.control(h.window.menu.menuStatus).text; }

    Harness h;
};

TEST_F(MenuPanelTest, ButtonsChangeTheEntryAndSayWhatHappened) {
    // MenuState is filled in the order present, ours, error, so {true, false, {}} is an entry that
    // belongs to another program and {} is no entry at all.
    struct Case {
        const char* name;
        int button;
        MenuState before;
        Error installError, removeError;
        const char* status;  // catalogue key shown afterwards
        std::string box;
        unsigned flags;
    };
    const Error denied = makeError("access denied");
    // The add button takes over another program's entry, unlike a language switch. When the shell
    // refuses, the status keeps describing the entry as it was: off after a failed add, on after a
    // failed removal.
    const Case cases[] = {
        {"add", id::menuInstall, {}, {}, {}, "context.on", h.english().T("context.installed"), box::iconInformation},
        {"add over another program's entry", id::menuInstall, {true, false, {}}, {}, {}, "context.on",
         h.english().T("context.installed"), box::iconInformation},
        {"add refused", id::menuInstall, {}, denied, {}, "context.off",
         h.en(i18n::M("context.install_error", "error", denied)), box::iconError},
        {"remove", id::menuRemove, {true, true, {}}, {}, {}, "context.off", h.english().T("context.removed"),
         box::iconInformation},
        {"remove refused", id::menuRemove, {true, true, {}}, {}, denied, "context.on",
         h.en(i18n::M("context.remove_error", "error", denied)), box::iconError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one window, so the fake's entry, both errors and the records are set
        // afresh; an error left from the case before would make the next one fail.
        h.shell.menu = c.before;
        h.shell.installError = c.installError;
        h.shell.removeError = c.removeError;
        h.shell.menuInstalls.clear();
        h.ui.messages.clear();
        // The status line is up to date before the box opens.
        std::string statusInBox;
        // Runs while the box is open, and so catches a status line that is updated only after the
        // user closes the box. It is assigned anew for each case because it refers to that case's
        // statusInBox.
        h.ui.onMessage = [&](const ShownMessage&) {
            statusInBox = status();
            return 1;
        };

        EXPECT_TRUE(h.window.onCommand(c.button, 0));
        EXPECT_EQ(status(), h.english().T(c.status));
        EXPECT_EQ(statusInBox, status());
        ASSERT_EQ(h.ui.messages.size(), 1u);
        EXPECT_EQ(h.ui.messages[0].text, c.box);
        EXPECT_EQ(h.ui.messages[0].flags, c.flags);
        EXPECT_EQ(h.ui.messages[0].owner, h.window.hwnd);
        if (c.button == id::menuInstall) {
            // The fake records the attempt even when it is refused, so "add refused" expects one
            // install as well.
            ASSERT_EQ(h.shell.menuInstalls.size(), 1u);
            EXPECT_EQ(h.shell.menuInstalls[0].executable, kExecutable);
            EXPECT_EQ(h.shell.menuInstalls[0].caption, "Send to Corvenna");
        }
    }
}

TEST_F(MenuPanelTest, ALanguageSwitchRecaptionsOnlyThisProgramsEntry) {
    struct Case {
        const char* name;
        MenuState entry;
        bool recaptioned;
        const char* status;
        bool warned;
    };
    const Case cases[] = {
        {"ours", {true, true, {}}, true, "context.on", false},
        {"absent", {}, false, "context.off", false},
        {"another program's", {true, false, {}}, false, "context.other", false},
        {"unreadable", {false, false, makeError("registry unreadable")}, false, "context.status_error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, because the switch leaves the window in Russian and each
        // case has to start in English.
        Harness x;
        x.window.menu.executable = kExecutable;
        x.build();
        // The entry changes after build, so the expected status can only come from a read made
        // during the switch.
        x.shell.menu = c.entry;
        // Row 1 is Russian, behind English.
        x.ui.userSelect(x.window.languages.languageCombo, 1);
        EXPECT_TRUE(x.window.onCommand(id::languageCombo, notify::cbnSelChange));

        std::shared_ptr<const i18n::Language> ru = x.window.languages.catalog->Select("ru");
        ASSERT_EQ(x.window.language, ru);
        if (c.recaptioned) {
            ASSERT_EQ(x.shell.menuInstalls.size(), 1u);
            EXPECT_EQ(x.shell.menuInstalls[0].caption, ru->T("context.caption"));
        } else {
            EXPECT_TRUE(x.shell.menuInstalls.empty());
        }
        EXPECT_EQ(x.control(x.window.menu.menuStatus).text, ru->T(c.status));
        // Only the unreadable entry opens a box. An absent entry or another program's is passed
        // over without a word, and a successful new caption is not reported either.
        ASSERT_EQ(x.ui.messages.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(x.ui.messages[0].flags, box::iconWarning);
            // The warning uses the text for a failed install although no install was tried, and it
            // is already in the new language.
            EXPECT_EQ(x.ui.messages[0].text,
                      ru->Render(i18n::M("context.install_error", "error", c.entry.error)));
        }
    }
}

TEST_F(MenuPanelTest, StartUpReadsTheEntryIntoTheStatusLine) {
    h.shell.menu = {true, false, {}};
    // Building the window does not read the entry; readState fetches it and sync then writes the
    // status line.
    h.window.menu.readState();
    h.window.sync();
    // Comparing the whole list shows that there was exactly one read, made with this program's
    // path.
    EXPECT_EQ(h.shell.menuReads, std::vector<std::string>{kExecutable});
    EXPECT_EQ(status(), h.english().T("context.other"));
}

}  // namespace
}  // namespace ambrix::app
