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

// The same constant is handed to the harness and compared with what the fake shell records, so a
// path that is shortened, quoted or changed on the way to the shell fails the comparison.
constexpr char kExecutable[] = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";

class MenuPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path goes into the start options before build(), and
        // ALanguageSwitchRecaptionsOnlyThisProgramsEntry keeps the same order for its own
        // harnesses.
        h_.start.executable = kExecutable;
        h_.build();
    }
    std::string status() { return h_.control(MenuPanel::kMenuStatus).text; }

    Harness h_;
};

TEST_F(MenuPanelTest, ButtonsChangeTheEntryAndSayWhatHappened) {
    struct Case {
        const char* name;
        int button;
        MenuState before;
        // An empty Error lets the fake shell's operation succeed; a filled one makes it fail with
        // that text.
        Error installError, removeError;
        const char* status;  // catalogue key shown afterwards
        std::string box;
        unsigned flags;
    };
    const Error denied = makeError("access denied");
    // In a MenuState the first flag says that an entry exists, the second that it is this
    // program's, and the third member is the error of reading it. A refused operation leaves the
    // status where it was: "add refused" starts from no entry and stays at context.off, "remove
    // refused" starts from {true, true} and stays at context.on.
    const Case cases[] = {
        {"add", MenuPanel::kMenuInstall, {}, {}, {}, "context.on", h_.english().t("context.installed"), box::kIconInformation},
        {"add over another program's entry", MenuPanel::kMenuInstall, {true, false, {}}, {}, {}, "context.on",
         h_.english().t("context.installed"), box::kIconInformation},
        {"add refused", MenuPanel::kMenuInstall, {}, denied, {}, "context.off",
         h_.en(i18n::msg("context.install_error", "error", denied)), box::kIconError},
        {"remove", MenuPanel::kMenuRemove, {true, true, {}}, {}, {}, "context.off", h_.english().t("context.removed"),
         box::kIconInformation},
        {"remove refused", MenuPanel::kMenuRemove, {true, true, {}}, {}, denied, "context.on",
         h_.en(i18n::msg("context.remove_error", "error", denied)), box::kIconError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h_.shell.menu = c.before;
        h_.shell.installError = c.installError;
        h_.shell.removeError = c.removeError;
        // One harness serves the whole table, so the records of the previous row are emptied here;
        // otherwise the counts of exactly one below would fail from the second row on.
        h_.shell.menuInstalls.clear();
        h_.ui.messages.clear();
        // The status line is up to date before the box opens.
        std::string statusInBox;
        // The fake calls this while the box is showing, which is the one moment to see what the
        // user reads behind it. It is set anew for each row because it writes to that row's own
        // statusInBox.
        h_.ui.onMessage = [&](const ShownMessage&) {
            statusInBox = status();
            return 1;
        };

        EXPECT_TRUE(h_.window().onCommand(c.button, 0));
        EXPECT_EQ(status(), h_.english().t(c.status));
        EXPECT_EQ(statusInBox, status());
        // An ASSERT, because the lines below index the first message; a missing box would
        // otherwise be read past the end of the vector.
        ASSERT_EQ(h_.ui.messages.size(), 1u);
        EXPECT_EQ(h_.ui.messages[0].text, c.box);
        EXPECT_EQ(h_.ui.messages[0].flags, c.flags);
        EXPECT_EQ(h_.ui.messages[0].owner, h_.window().hwnd());
        // The "add refused" row passes through here as well: the attempt is recorded with its path
        // and caption even though the shell turns it down.
        if (c.button == MenuPanel::kMenuInstall) {
            ASSERT_EQ(h_.shell.menuInstalls.size(), 1u);
            EXPECT_EQ(h_.shell.menuInstalls[0].executable, kExecutable);
            EXPECT_EQ(h_.shell.menuInstalls[0].caption, "Send to Corvenna");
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
    // Only an entry that exists and is this program's may be installed again under the new
    // caption. The unreadable one counts as not ours: nothing is written, but the user is warned.
    const Case cases[] = {
        {"ours", {true, true, {}}, true, "context.on", false},
        {"absent", {}, false, "context.off", false},
        {"another program's", {true, false, {}}, false, "context.other", false},
        {"unreadable", {false, false, makeError("registry unreadable")}, false, "context.status_error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each row, since the switch leaves the window in Russian and a second
        // selection of the same language would be no switch.
        Harness x;
        x.start.executable = kExecutable;
        x.build();
        // Set after build(), so the status expected below can only come from a look at the entry
        // made later than that.
        x.shell.menu = c.entry;
        // Selecting in the fake combo box only moves the selection; the notification that Windows
        // would send follows by hand in the next line.
        x.ui.userSelect(x.handle(LanguagePanel::kLanguageCombo), 1);
        EXPECT_TRUE(x.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange));

        std::shared_ptr<const i18n::Language> ru = x.start.catalog->select("ru");
        // Compares addresses, not texts: the window must use the very object the catalogue hands
        // out. It also proves that item 1 of the combo box is Russian, on which the expected texts
        // below rest.
        ASSERT_EQ(&x.window().currentLanguage(), ru.get());
        if (c.recaptioned) {
            ASSERT_EQ(x.shell.menuInstalls.size(), 1u);
            EXPECT_EQ(x.shell.menuInstalls[0].caption, ru->t("context.caption"));
        } else {
            EXPECT_TRUE(x.shell.menuInstalls.empty());
        }
        EXPECT_EQ(x.control(MenuPanel::kMenuStatus).text, ru->t(c.status));
        ASSERT_EQ(x.ui.messages.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            // A warning, where a refused button click shows an error icon: the user asked for
            // another language, and that part succeeded.
            EXPECT_EQ(x.ui.messages[0].flags, box::kIconWarning);
            EXPECT_EQ(x.ui.messages[0].text,
                      ru->render(i18n::msg("context.install_error", "error", c.entry.error)));
        }
    }
}

TEST_F(MenuPanelTest, StartUpReadsTheEntryIntoTheStatusLine) {
    h_.shell.menu = {true, false, {}};
    h_.window().menu().readState();
    h_.window().sync();
    // The whole list is compared, so this also shows that the entry was read exactly once, and for
    // this program's path.
    EXPECT_EQ(h_.shell.menuReads, std::vector<std::string>{kExecutable});
    EXPECT_EQ(status(), h_.english().t("context.other"));
}

}  // namespace
}  // namespace ambrix::app
