// The window's controls: order, classes, ids, styles, scaled rectangles,
// fonts, captions in both built-in languages, and the language list.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

enum class Font { none, normal, small, title, heading };

struct Row {
    const char* className;
    int id;
    std::uint32_t style;
    std::uint32_t exStyle;
    int x, y, width, height;
    Font font;
    const char* key;  // catalogue key of a fixed caption, else null
    Handle Window::*field;
};

using W = Window;
// The layout at 96 DPI, with the style values as Windows numbers.
const Row kRows[] = {
    {"STATIC", 0, 515, 0, 28, 15, 36, 36, Font::none, nullptr, nullptr},
    {"STATIC", 0, 128, 0, 76, 17, 596, 34, Font::title, nullptr, &W::title},
    {"STATIC", 0, 128, 0, 30, 53, 640, 22, Font::normal, "app.subtitle", &W::subtitle},
    {"STATIC", 0, 128, 0, 29, 88, 300, 20, Font::small, "device.name_label", nullptr},
    {"STATIC", 0, 128, 0, 335, 83, 72, 20, Font::small, "language.label", nullptr},
    {"COMBOBOX", 2007, 2162691, 0, 410, 77, 154, 220, Font::normal, nullptr, &W::languageCombo},
    {"BUTTON", 2008, 65536, 0, 574, 77, 98, 28, Font::normal, "language.reload", nullptr},
    {"EDIT", 2001, 65664, 512, 28, 108, 405, 29, Font::normal, nullptr, &W::nameEdit},
    {"STATIC", 0, 128, 0, 452, 113, 200, 24, Font::normal, nullptr, &W::idText},
    {"STATIC", 0, 16, 0, 28, 151, 644, 2, Font::none, nullptr, nullptr},
    {"STATIC", 0, 128, 0, 28, 162, 380, 21, Font::heading, "section.receiver", nullptr},
    {"STATIC", 0, 128, 0, 28, 186, 644, 25, Font::normal, nullptr, &W::receiveStatus},
    {"STATIC", 0, 128, 0, 28, 210, 644, 30, Font::small, nullptr, &W::receiveProgress},
    {"BUTTON", 2002, 65536, 0, 28, 245, 205, 34, Font::normal, nullptr, &W::receiveButton},
    {"BUTTON", 2003, 65536, 0, 245, 245, 170, 34, Font::normal, "folder.open", &W::folderButton},
    {"STATIC", 0, 128, 0, 29, 289, 640, 20, Font::small, "folder.label", nullptr},
    {"EDIT", 2009, 65664, 512, 28, 311, 428, 30, Font::normal, nullptr, &W::folderEdit},
    {"BUTTON", 2010, 65536, 0, 464, 311, 100, 30, Font::normal, "folder.browse", nullptr},
    {"BUTTON", 2011, 65536, 0, 572, 311, 100, 30, Font::normal, "folder.apply", nullptr},
    {"STATIC", 0, 128, 0, 28, 346, 644, 27, Font::small, nullptr, &W::folderNote},
    {"STATIC", 0, 16, 0, 28, 376, 644, 2, Font::none, nullptr, nullptr},
    {"STATIC", 0, 128, 0, 28, 389, 410, 23, Font::heading, "section.devices", nullptr},
    {"BUTTON", 2004, 65536, 0, 505, 384, 167, 30, Font::normal, "scan.refresh", &W::refreshButton},
    {"STATIC", 0, 128, 0, 28, 416, 644, 21, Font::small, nullptr, &W::scanStatus},
    {"LISTBOX", 2005, 3211521, 512, 28, 441, 644, 76, Font::normal, nullptr, &W::devicesList},
    {"STATIC", 2017, 128, 0, 28, 522, 420, 22, Font::heading, nullptr, &W::queueHeading},
    {"BUTTON", 2016, 65536, 0, 490, 515, 182, 27, Font::normal, nullptr, &W::queueIssuesButton},
    {"LISTBOX", 2012, 3211521, 512, 28, 548, 447, 100, Font::small, nullptr, &W::queueList},
    {"BUTTON", 2013, 65536, 0, 490, 548, 182, 29, Font::normal, "queue.add", &W::queueAdd},
    {"BUTTON", 2014, 65536, 0, 490, 583, 182, 29, Font::normal, "queue.remove", &W::queueRemove},
    {"BUTTON", 2015, 65536, 0, 490, 618, 182, 29, Font::normal, "queue.clear", &W::queueClear},
    {"BUTTON", 2019, 65536, 0, 28, 661, 177, 30, Font::normal, "context.install", &W::menuInstall},
    {"BUTTON", 2020, 65536, 0, 212, 661, 165, 30, Font::normal, "context.remove", &W::menuRemove},
    {"STATIC", 2021, 128, 0, 390, 662, 282, 38, Font::small, nullptr, &W::menuStatus},
    {"BUTTON", 2006, 65536, 0, 28, 711, 225, 36, Font::normal, nullptr, &W::sendButton},
    {"BUTTON", 2022, 65536, 0, 261, 711, 160, 36, Font::normal, "queue.cancel_batch", &W::cancelBatchButton},
    {"STATIC", 2018, 128, 0, 433, 706, 239, 60, Font::small, nullptr, &W::sendStatus},
    {"STATIC", 0, 16, 0, 28, 773, 644, 2, Font::none, nullptr, nullptr},
    {"STATIC", 0, 128, 0, 28, 781, 644, 40, Font::small, "footer", &W::footer},
};

Handle fontHandle(const Fonts& fonts, Font font) {
    switch (font) {
        case Font::normal: return fonts.font;
        case Font::small: return fonts.smallFont;
        case Font::title: return fonts.titleFont;
        case Font::heading: return fonts.headingFont;
        case Font::none: break;
    }
    return 0;
}

// A length at 96 DPI scaled by dpi/96 to the nearest pixel, halves up.
int scaled(int value, int dpi) { return static_cast<int>(std::lround(value * dpi / 96.0)); }

class LayoutAtDpi : public ::testing::TestWithParam<int> {};

TEST_P(LayoutAtDpi, ControlsFollowTheTableInOrder) {
    const int dpi = GetParam();
    Harness h(dpi);
    h.build();
    const std::vector<Handle>& made = h.ui.created();
    ASSERT_EQ(made.size(), std::size(kRows));
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const Row& row = kRows[i];
        const FakeControl& c = h.control(made[i]);
        EXPECT_EQ(c.child.className, row.className);
        EXPECT_EQ(c.child.id, row.id);
        EXPECT_EQ(c.child.style, row.style);
        EXPECT_EQ(c.child.exStyle, row.exStyle);
        EXPECT_EQ(c.child.parent, h.window.hwnd);
        EXPECT_EQ(c.child.x, scaled(row.x, dpi));
        EXPECT_EQ(c.child.y, scaled(row.y, dpi));
        EXPECT_EQ(c.child.width, scaled(row.width, dpi));
        EXPECT_EQ(c.child.height, scaled(row.height, dpi));
        EXPECT_EQ(c.font, fontHandle(kTestFonts, row.font));
        if (row.field != nullptr) {
            EXPECT_EQ(h.window.*row.field, made[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, LayoutAtDpi, ::testing::Values(96, 144, 120, 72));

TEST(Layout, At144DpiEveryLengthIsOneAndAHalfTimes) {
    Harness h(144);
    h.build();
    const FakeControl& footer = h.control(h.window.footer);
    EXPECT_EQ(footer.child.x, 42);
    EXPECT_EQ(footer.child.width, 966);
    EXPECT_EQ(footer.child.y, 1172);  // 781 * 1.5 = 1171.5, halves go up
}

TEST(Layout, PixelScalingRoundsHalvesUp) {
    struct Case {
        int dpi, value, expected;
    };
    for (Case c : {Case{96, 28, 28}, Case{144, 28, 42}, Case{144, 644, 966}, Case{120, 1, 1}, Case{120, 2, 3},
                   Case{72, 3, 2}, Case{48, 1, 1}, Case{192, 0, 0}}) {
        Harness h(c.dpi);
        EXPECT_EQ(h.window.px(c.value), c.expected) << c.dpi << " dpi, " << c.value;
    }
}

TEST(Layout, FontsAreSetOnlyWhenTheyExist) {
    Harness h(96, Fonts{});
    h.build();
    EXPECT_EQ(h.ui.calls("setFont"), 0);
    for (Handle made : h.ui.created()) EXPECT_EQ(h.control(made).font, 0u);
}

TEST(Layout, HeaderIconAndEditLimits) {
    Harness h;
    h.build();
    EXPECT_EQ(h.control(h.ui.created()[0]).icon, kTestIcon);
    EXPECT_EQ(h.ui.calls("setIcon"), 1);
    EXPECT_EQ(h.control(h.window.nameEdit).limit, 100);
    EXPECT_EQ(h.control(h.window.folderEdit).limit, 32000);
    EXPECT_EQ(h.ui.calls("limitText"), 2);
}

// The captions a control shows right after buildControls, other than those of
// catalogue keys and those the refresh fills.
std::map<std::size_t, std::string> fixedCaptions(const Harness& h, const i18n::Language& lang) {
    return {
        {1, ""},
        {2, "File sharing with Corvenna"},
        {8, h.window.cfg.DeviceName},
        {9, lang.Render(i18n::M("device.id_label", "id", "123456"))},
        {10, ""},
        {17, h.window.folder},
        {21, ""},
        {38, ""},
    };
}

void expectCaptions(Harness& h, const i18n::Language& lang) {
    const std::vector<Handle>& made = h.ui.created();
    ASSERT_EQ(made.size(), std::size(kRows));
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (kRows[i].key == nullptr) continue;
        EXPECT_EQ(h.control(made[i]).text, lang.T(kRows[i].key)) << "control #" << i + 1;
    }
    for (const auto& [number, caption] : fixedCaptions(h, lang)) {
        EXPECT_EQ(h.control(made[number - 1]).text, caption) << "control #" << number;
    }
    EXPECT_EQ(h.control(h.window.hwnd).text, "File sharing with Corvenna");
    // What the window remembers is what the controls show.
    for (Handle made : made) EXPECT_EQ(h.window.texts.at(made), h.control(made).text);
}

TEST(Layout, LocalizedCaptionsAreEighteenAndEnglish) {
    Harness h;
    h.build();
    ASSERT_EQ(h.window.localized.size(), 18u);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].key == nullptr) continue;
        Handle made = h.ui.created()[i];
        ASSERT_TRUE(h.window.localized.contains(made)) << "control #" << i + 1;
        EXPECT_EQ(h.window.localized.at(made), kRows[i].key);
        // Keyed captions are made empty and written in the current language.
        EXPECT_EQ(h.control(made).child.text, "");
    }
    expectCaptions(h, h.english());
    EXPECT_EQ(h.control(h.window.idText).text, "Device ID: #123456");
}

TEST(Layout, SwitchingToRussianRewritesEveryCaptionAndBothLists) {
    Harness h;
    netlan::Device phone = receiver("Pixel", 1);
    h.discover({phone});
    h.build();
    std::vector<std::string> paths = h.pending(1);
    h.window.sync();

    auto russian = h.window.catalog->Select("ru");
    ASSERT_EQ(russian->Code, "ru");
    h.window.language = russian;
    h.window.cfg.Language = "ru";
    h.window.populateLanguages();
    h.window.applyLocale();

    expectCaptions(h, *russian);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].key == nullptr) continue;
        EXPECT_NE(h.control(h.ui.created()[i]).text, h.english().T(kRows[i].key)) << "untranslated #" << i + 1;
    }
    EXPECT_EQ(h.control(h.window.idText).text, "ID устройства: #123456");
    EXPECT_EQ(h.control(h.window.devicesList).lines,
              std::vector<std::string>{"Pixel  ·  192.0.2.101  —  через eth1 (192.0.2.1)"});
    EXPECT_EQ(h.control(h.window.queueList).lines,
              std::vector<std::string>{"Не назначен · " + sendqueue::fileName(paths[0]) + " — " + paths[0]});
    EXPECT_EQ(h.control(h.window.receiveButton).text, "Включить приём");
    EXPECT_EQ(h.control(h.window.languageCombo).selected, 1);
}

TEST(Layout, LanguageListShowsTheCatalogueAndMarksTheLanguageInUse) {
    struct Case {
        std::string code;
        int selected;
    };
    for (const Case& c : {Case{"en", 0}, Case{"ru", 1}}) {
        Harness h;
        h.window.language = h.window.catalog->Select(c.code);
        h.build();
        const FakeControl& combo = h.control(h.window.languageCombo);
        EXPECT_EQ(combo.lines, (std::vector<std::string>{"English", "Русский"}));
        EXPECT_EQ(combo.selected, c.selected) << c.code;
        ASSERT_EQ(h.window.languages.size(), 2u);
        EXPECT_EQ(h.window.languages[1]->Code, "ru");
    }
}

TEST(Layout, LanguageOutsideTheCatalogueSelectsTheFirstEntry) {
    Harness h;
    h.window.language = std::make_shared<i18n::Language>("xx", "Other", std::make_shared<i18n::TextMap>(),
                                                         std::make_shared<i18n::TextMap>(i18n::builtinEnglishTexts()));
    h.build();
    EXPECT_EQ(h.control(h.window.languageCombo).selected, 0);
}

TEST(Layout, ControlsThatCannotBeMadeAreSkippedQuietly) {
    Harness h;
    h.ui.failAt = {21, 24};  // the "receivers" heading and the receivers list
    h.discover({receiver("Pixel")});
    h.build();
    EXPECT_EQ(h.ui.created().size(), std::size(kRows) - 2);
    EXPECT_EQ(h.window.devicesList, 0u);
    EXPECT_EQ(h.window.localized.size(), 18u);  // 17 made, and the one under the handle 0
    EXPECT_EQ(h.window.localized.at(0), "section.devices");
    EXPECT_TRUE(h.window.texts.contains(0));
    // The controls after the failed ones are still made, in order.
    EXPECT_EQ(h.control(h.ui.created()[21]).child.id, 2004);
    EXPECT_EQ(h.control(h.window.queueList).child.id, 2012);
    EXPECT_EQ(h.control(h.window.scanStatus).text, "Searching the network · found: 1");
    h.window.sync();
}

TEST(Layout, SetTextWritesOnlyChanges) {
    Harness h;
    h.build();
    Handle status = h.window.sendStatus;
    struct Step {
        Handle control;
        std::string text;
        int calls;  // expected setText calls reaching the controls
    };
    for (const Step& step : {Step{status, "one", 1}, Step{status, "one", 0}, Step{status, "two", 1},
                             Step{0, "anything", 0}, Step{h.window.hwnd, "File sharing with Corvenna", 0}}) {
        h.ui.resetCalls();
        h.window.setText(step.control, step.text);
        EXPECT_EQ(h.ui.calls("setText"), step.calls) << step.text;
        if (step.control != 0) {
            EXPECT_EQ(h.control(step.control).text, step.text);
        }
    }
    EXPECT_EQ(h.window.texts.at(status), "two");
}

TEST(Layout, MessagesCarryTheProductCaption) {
    Harness h;
    h.ui.onMessage = [](const ShownMessage&) { return box::idYes; };
    EXPECT_EQ(h.window.message(h.window.hwnd, "Close?", box::yesNoQuestion), box::idYes);
    EXPECT_EQ(message(h.ui, 0, "Before the window", box::iconError), box::idYes);
    ASSERT_EQ(h.ui.messages.size(), 2u);
    EXPECT_EQ(h.ui.messages[0].owner, h.window.hwnd);
    EXPECT_EQ(h.ui.messages[0].text, "Close?");
    EXPECT_EQ(h.ui.messages[0].caption, "File sharing with Corvenna");
    EXPECT_EQ(h.ui.messages[0].flags, 36u);
    EXPECT_EQ(h.ui.messages[1].owner, 0u);
    EXPECT_EQ(h.ui.messages[1].caption, "File sharing with Corvenna");
    EXPECT_EQ(h.ui.messages[1].flags, 16u);
}

TEST(Layout, TextReadsTheControlAsTheUserLeftIt) {
    Harness h;
    h.build();
    h.control(h.window.nameEdit).text = "Typed by the user";
    EXPECT_EQ(h.window.text(h.window.nameEdit), "Typed by the user");
    EXPECT_EQ(h.window.texts.at(h.window.nameEdit), "Office PC");
}

}  // namespace
}  // namespace ambrix::app
