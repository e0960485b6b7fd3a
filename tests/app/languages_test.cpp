// Switching the window's language and reloading the language files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"
#include "sendqueue/queue.h"
#include "support/temp_folder.h"

namespace ambrix::app {
namespace {

using namespace testing;

// A folder of language files for the reload button.
class LanguageFolder {
public:
    // Binary mode writes the bytes as given, with no line-end translation, and an existing file of
    // that name is replaced. The assertion returns from this helper alone: a failed write is
    // recorded as a failure, but the calling test runs on.
    void write(const std::string& name, const std::string& content) {
        std::ofstream out(folder_.path() / name, std::ios::binary);
        out << content;
        ASSERT_TRUE(out) << name;
    }
    // std::filesystem::remove returns false when there is no such file, so a step that removes a
    // file it did not write first fails here as well.
    void remove(const std::string& name) { ASSERT_TRUE(std::filesystem::remove(folder_.path() / name)) << name; }
    std::string text() const { return folder_.text(); }

private:
    testsupport::TempFolder folder_{"ambrix-languages-"};
};

// Holds the single text the reload test reads back: the receive status says "Aus" while this file
// is in use and "Receiving is off" in English.
constexpr const char* kGerman = R"({"code": "de", "name": "Deutsch", "strings": {"receive.off": "Aus"}})";

// The position in the window's own list is also the row in the combo box, so the result can go
// straight to userSelect. A code that is not listed gives -1, which userSelect takes as no
// selection.
int indexOf(Window& w, const std::string& code) {
    const std::vector<std::shared_ptr<const i18n::Language>>& listed = w.languages().languages();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i]->code == code) return static_cast<int>(i);
    }
    return -1;
}

// Loads language files as the program does, keeping the catalogue it loaded last.
CatalogLoader keepingLast(std::shared_ptr<const i18n::Catalog>& last) {
    // The lambda refers to the caller's pointer, so that variable must outlive the loader. The
    // test then inspects the very catalogue the window was given, not a second load of the same
    // folder.
    return [&last](std::string_view folder) {
        last = i18n::Catalog::load(folder);
        return last;
    };
}

TEST(Languages, ChoosingRussianRewritesTheWholeWindowAndIsSaved) {
    Harness h;
    // Two adapters: the rows name them, in the window's language.
    netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    h.discover({a, b});
    h.build();
    std::vector<std::string> files = h.pending(1);
    h.window().sync();
    h.shell.menu = {.present = true, .ours = true, .error = {}};  // the Explorer entry runs this program

    // Selecting in the fake does not tell the window: the notification is sent by hand on the next
    // line. It carries no index, so the selection has to be in place before it.
    h.ui.userSelect(h.handle(LanguagePanel::kLanguageCombo), indexOf(h.window(), "ru"));
    EXPECT_TRUE(h.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange));

    std::shared_ptr<const i18n::Language> ru = h.start.catalog->select("ru");
    // Compares addresses: the window must use the catalogue's own language object, not an equal
    // one.
    ASSERT_EQ(&h.window().currentLanguage(), ru.get());
    // Together with the check for an empty map, this keeps the loop below from proving nothing: it
    // would also pass with no keyed captions, or if both languages had the same texts.
    ASSERT_NE(ru->t("queue.add"), h.english().t("queue.add"));
    ASSERT_FALSE(h.window().texts().localized().empty());
    for (const auto& [handle, key] : h.window().texts().localized()) {
        EXPECT_EQ(h.ui.at(handle).text, ru->t(key)) << key;
    }
    // The button's text depends on state, and the ID and the list rows carry values, so the loop
    // over plain keys does not cover them.
    EXPECT_EQ(h.control(Window::kIdText).text, ru->render(i18n::msg("device.id_label", "id", "123456")));
    EXPECT_EQ(h.control(ReceivePanel::kReceiveButton).text, ru->t("receive.start"));
    // With receivers on two adapters, a row gives address and interface besides the name; with a
    // single adapter it is the name alone.
    auto row = [&ru](const netlan::Device& d) {
        return ru->render(i18n::msg("scan.device_line", "name", d.name, "ip", d.ip, "interface", d.interfaceName));
    };
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines, (std::vector<std::string>{row(a), row(b)}));
    EXPECT_EQ(h.control(SendPanel::kQueueList).lines,
              (std::vector<std::string>{ru->render(
                  i18n::msg("queue.row_pending", "name", sendqueue::fileName(files[0]), "path", files[0]))}));

    EXPECT_EQ(h.window().settings().language, "ru");
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved[0].language, "ru");
    // Saving the language writes the whole settings, so the device name must come through
    // unchanged.
    EXPECT_EQ(h.saved[0].deviceName, "Office PC");
    // The Explorer entry follows the language.
    ASSERT_EQ(h.shell.menuInstalls.size(), 1u);
    EXPECT_EQ(h.shell.menuInstalls[0].caption, ru->t("context.caption"));
    EXPECT_TRUE(h.ui.messages.empty());
}

TEST(Languages, UnsavedChoiceHoldsForThisRun) {
    Harness h;
    h.build();
    h.saveError = makeError("disk full");
    h.ui.userSelect(h.handle(LanguagePanel::kLanguageCombo), indexOf(h.window(), "ru"));
    h.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange);

    // A failed save does not undo the choice: both the language in use and the settings in memory
    // are Russian already, and the warning is written in that new language.
    EXPECT_EQ(h.window().currentLanguage().code, "ru");
    EXPECT_EQ(h.window().settings().language, "ru");
    ASSERT_EQ(h.ui.messages.size(), 1u);
    EXPECT_EQ(h.ui.messages[0].flags, box::kIconWarning);
    EXPECT_EQ(h.ui.messages[0].text,
              h.window().currentLanguage().render(i18n::msg("language.save_error", "error", makeError("disk full"))));
    // The comparison above renders the same message on both sides, so it would hold even if the
    // text dropped its "error" value. This line makes sure that the reason reaches the user.
    EXPECT_NE(h.ui.messages[0].text.find("disk full"), std::string::npos);
}

TEST(Languages, NoValidChoiceChangesNothing) {
    Harness h;
    h.build();
    // -1 is an empty selection. The calls are reset after it, so the count of setText below covers
    // the command alone.
    h.ui.userSelect(h.handle(LanguagePanel::kLanguageCombo), -1);
    h.ui.resetCalls();
    h.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange);
    EXPECT_EQ(h.window().currentLanguage().code, "en");
    EXPECT_TRUE(h.saved.empty());
    // Nothing resets this list, so neither building the window nor the refused choice may have
    // looked at the Explorer entry.
    EXPECT_TRUE(h.shell.menuReads.empty());
    EXPECT_EQ(h.ui.calls("setText"), 0);
}

TEST(Languages, ReloadListsTheFirstEightOfTwelveWarnings) {
    LanguageFolder folder;
    // Numbers from 10 to 21 all have two digits, so the files sort by name as they do by number:
    // the eighth of the twelve is bad17.
    for (int i = 10; i < 22; ++i) {
        std::string name = "bad";  // appended: GCC 12 warns falsely (-Wrestrict) on "bad" + std::string
        name += std::to_string(i);
        folder.write(name + ".json", "not a language");
    }
    Harness h;
    std::shared_ptr<const i18n::Catalog> loaded;
    h.start.languageFolder = folder.text();
    h.loadCatalog = keepingLast(loaded);
    h.build();

    EXPECT_TRUE(h.window().onCommand(LanguagePanel::kLanguageReload, 0));
    // The pointer is null until the window loads through the loader set above.
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->warnings().size(), 12u);
    ASSERT_EQ(h.ui.messages.size(), 1u);
    const ShownMessage& box = h.ui.messages[0];
    EXPECT_EQ(box.flags, box::kIconWarning);
    EXPECT_EQ(box.owner, h.window().hwnd());
    // The two available languages are the built-in ones: a file that cannot be read adds a warning
    // but no language.
    const std::string heading = "Languages reloaded: 2 available.\nTranslation issues: 12\n\n";
    ASSERT_EQ(box.text.rfind(heading, 0), 0u) << box.text;
    std::string details = box.text.substr(heading.size());
    std::vector<std::string> lines;
    // Splits at line ends: "a\nb" gives "a" from 0 to 1, then "b" from 2 to the end. A line end
    // after the last warning would add an empty ninth entry and fail the count below.
    for (std::size_t start = 0;;) {
        std::size_t end = details.find('\n', start);
        lines.push_back(details.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 8u) << details;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], loaded->warnings()[i]);
    EXPECT_EQ(lines.back().rfind("bad17.json: ", 0), 0u) << lines.back();
    EXPECT_FALSE(h.shell.menuReads.empty());  // the Explorer entry's caption was looked at
}

TEST(Languages, ReloadFollowsTheFilesOfTheChosenLanguage) {
    LanguageFolder folder;
    folder.write("de.json", kGerman);
    Harness h;
    h.start.languageFolder = folder.text();
    h.start.settings.language = "de";
    // Settings, catalogue and language are set to agree before the build, as in a run that starts
    // in German; the file has to be written before this load.
    h.start.catalog = i18n::Catalog::load(folder.text());
    h.start.language = h.start.catalog->select("de");
    h.build();
    ASSERT_EQ(h.control(ReceivePanel::kReceiveStatus).text, "Aus");

    struct Step {
        const char* name;
        std::function<void()> change;
        std::string code, status, report;
        int selected;
    };
    // Both steps act on one window, so the second starts from the English fallback the first
    // leaves behind. German is row 2 when it is back, after the two built-in languages.
    const Step steps[] = {
        {"file removed", [&folder] { folder.remove("de.json"); }, "en", "Receiving is off",
         "Languages reloaded: 2 available.", 0},
        {"file restored", [&folder] { folder.write("de.json", kGerman); }, "de", "Aus",
         "Languages reloaded: 3 available.", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Clearing first lets the count of one below stand for this step's report alone.
        h.ui.messages.clear();
        EXPECT_TRUE(h.window().onCommand(LanguagePanel::kLanguageReload, 0));
        EXPECT_EQ(h.window().currentLanguage().code, step.code);
        EXPECT_EQ(h.window().settings().language, "de");  // the settings keep the choice
        EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text, step.status);
        EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).selected, step.selected);
        // Equal counts show that the list was refilled and not added to: no rows of the earlier
        // load remain.
        EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).lines.size(), h.window().languages().languages().size());
        ASSERT_EQ(h.ui.messages.size(), 1u);
        EXPECT_EQ(h.ui.messages[0].flags, box::kIconInformation);
        EXPECT_EQ(h.ui.messages[0].text.rfind(step.report, 0), 0u) << h.ui.messages[0].text;
    }
    // Falling back to English must not be saved, or the user's choice of German would be lost when
    // the file comes back.
    EXPECT_TRUE(h.saved.empty());
}

}  // namespace
}  // namespace ambrix::app
