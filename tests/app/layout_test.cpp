// The window's controls: order, classes, ids, styles, scaled rectangles,
// fonts, captions in both built-in languages, and the language list.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"
#include "layout_table.h"

namespace ambrix::app {
namespace {

using namespace testing;

Handle fontHandle(const Fonts& fonts, FontRole font) {
    switch (font) {
        case FontRole::normal: return fonts.font;
        case FontRole::small: return fonts.smallFont;
        case FontRole::title: return fonts.titleFont;
        case FontRole::heading: return fonts.headingFont;
        case FontRole::none: break;
    }
    return 0;
}

// A length at 96 DPI scaled by dpi/96 to the nearest pixel, halves up.
int scaled(int value, int dpi) { return static_cast<int>(std::lround(value * dpi / 96.0)); }

// The window's rows as its parts declare them.
std::vector<ControlRow> rows() {
    Harness h;
    return h.window().layout();
}

class LayoutAtDpi : public ::testing::TestWithParam<int> {};

// Every part's row becomes one control, in creation order, at the DPI, and
// the part that declared it holds its handle.
TEST_P(LayoutAtDpi, ControlsFollowTheRowsInOrder) {
    const int dpi = GetParam();
    Harness h(dpi);
    h.build();
    const std::vector<ControlRow> layout = h.window().layout();
    const std::vector<Handle>& made = h.ui.created();
    ASSERT_EQ(made.size(), layout.size());
    ASSERT_EQ(made.size(), 53u);
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const ControlRow& row = layout[i];
        const FakeControl& c = h.ui.at(made[i]);
        EXPECT_EQ(c.child.className, row.className);
        EXPECT_EQ(c.child.id, row.id);
        EXPECT_EQ(c.child.style, row.style);
        EXPECT_EQ(c.child.exStyle, row.exStyle);
        EXPECT_EQ(c.child.parent, h.window().hwnd());
        EXPECT_EQ(c.child.x, scaled(row.x, dpi));
        EXPECT_EQ(c.child.y, scaled(row.y, dpi));
        EXPECT_EQ(c.child.width, scaled(row.width, dpi));
        EXPECT_EQ(c.child.height, scaled(row.height, dpi));
        EXPECT_EQ(c.font, fontHandle(kTestFonts, row.font));
        if (row.id != 0) {
            EXPECT_EQ(h.window().control(row.id), made[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, LayoutAtDpi, ::testing::Values(96, 144, 120, 72));

// Properties of the rows that a wrong number would break.
TEST(LayoutProperties, EveryControlLiesInsideTheClientArea) {
    for (const ControlRow& row : rows()) {
        Box box = visibleBox(row);
        EXPECT_GE(box.left, 0) << row.className << " at " << row.x << "," << row.y;
        EXPECT_GE(box.top, 0) << row.className << " at " << row.x << "," << row.y;
        EXPECT_LE(box.right, kClientWidth) << row.className << " at " << row.x << "," << row.y;
        EXPECT_LE(box.bottom, kClientHeight) << row.className << " at " << row.x << "," << row.y;
    }
}

TEST(LayoutProperties, NoTwoControlsOverlap) {
    const std::vector<ControlRow> layout = rows();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        for (std::size_t j = i + 1; j < layout.size(); ++j) {
            EXPECT_FALSE(overlap(visibleBox(layout[i]), visibleBox(layout[j])))
                << "control #" << i + 1 << " and #" << j + 1;
        }
    }
}

// One place in the creation order per control, one control per id, and
// every control with a command has an id.
TEST(LayoutProperties, PlacesAndIdsAreUnique) {
    std::set<int> places, ids;
    for (const ControlRow& row : rows()) {
        EXPECT_TRUE(places.insert(row.order).second) << "place " << row.order;
        if (row.id != 0) EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        if (row.command) EXPECT_NE(row.id, 0) << row.className << " at " << row.x << "," << row.y;
    }
}

TEST(LayoutProperties, TabOrderFollowsReadingOrder) {
    const std::vector<ControlRow> layout = rows();
    std::vector<std::size_t> stops;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].style & kTabStop) stops.push_back(i);
    }
    ASSERT_EQ(stops.size(), 27u);
    for (std::size_t a = 0; a < stops.size(); ++a) {
        for (std::size_t b = a + 1; b < stops.size(); ++b) {
            EXPECT_FALSE(readsBefore(visibleBox(layout[stops[b]]), visibleBox(layout[stops[a]])))
                << "control #" << stops[b] + 1 << " is reached after #" << stops[a] + 1 << " but reads before it";
        }
    }
}

TEST(Layout, At144DpiEveryLengthIsOneAndAHalfTimes) {
    Harness h(144);
    h.build();
    const FakeControl& footer = h.control(Window::kFooter);
    EXPECT_EQ(footer.child.x, 42);
    EXPECT_EQ(footer.child.width, 966);
    EXPECT_EQ(footer.child.y, 1365);  // 910 * 1.5
    EXPECT_EQ(h.control(ReceivePanel::kFolderNote).child.y, 533);  // 355 * 1.5 = 532.5, halves go up
}

TEST(Layout, PixelScalingRoundsHalvesUp) {
    struct Case {
        int dpi, value, expected;
    };
    for (Case c : {Case{96, 28, 28}, Case{144, 28, 42}, Case{144, 644, 966}, Case{120, 1, 1}, Case{120, 2, 3},
                   Case{72, 3, 2}, Case{48, 1, 1}, Case{192, 0, 0}}) {
        Harness h(c.dpi);
        h.build();
        EXPECT_EQ(h.window().px(c.value), c.expected) << c.dpi << " dpi, " << c.value;
    }
}

TEST(Layout, FontsAreSetOnlyWhenTheyExist) {
    Harness h(96, Fonts{});
    h.build();
    EXPECT_EQ(h.ui.calls("setFont"), 0);
    for (Handle made : h.ui.created()) EXPECT_EQ(h.ui.at(made).font, 0u);
}

TEST(Layout, HeaderIconAndEditLimits) {
    Harness h;
    h.build();
    EXPECT_EQ(h.ui.at(h.ui.created()[0]).icon, kTestIcon);
    EXPECT_EQ(h.ui.calls("setIcon"), 1);
    EXPECT_EQ(h.control(ReceivePanel::kNameEdit).limit, 100);
    EXPECT_EQ(h.control(ReceivePanel::kFolderEdit).limit, 32000);
    EXPECT_EQ(h.ui.calls("limitText"), 2);
}

// The captions a control shows right after buildControls, other than those of
// catalogue keys and those the refresh fills.
std::map<std::size_t, std::string> fixedCaptions(Harness& h, const i18n::Language& lang) {
    return {
        {1, ""},
        {2, "File sharing with Corvenna"},
        {8, h.start.settings.deviceName},
        {9, lang.render(i18n::msg("device.id_label", "id", "123456"))},
        {10, ""},
        {13, ""},
        {19, ""},
        {23, h.window().receive().folder()},
        {29, ""},
        {48, ""},
        {52, ""},
    };
}

void expectCaptions(Harness& h, const i18n::Language& lang) {
    const std::vector<Handle>& made = h.ui.created();
    const std::vector<ControlRow> layout = h.window().layout();
    ASSERT_EQ(made.size(), layout.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (layout[i].caption != Caption::key) continue;
        EXPECT_EQ(h.ui.at(made[i]).text, lang.t(std::string(layout[i].text))) << "control #" << i + 1;
    }
    for (const auto& [number, caption] : fixedCaptions(h, lang)) {
        EXPECT_EQ(h.ui.at(made[number - 1]).text, caption) << "control #" << number;
    }
    EXPECT_EQ(h.ui.at(h.window().hwnd()).text, "File sharing with Corvenna");
    // What the window remembers is what the controls show.
    for (Handle made : made) EXPECT_EQ(h.window().texts().written().at(made), h.ui.at(made).text);
}

TEST(Layout, LocalizedCaptionsAreTwentySixAndEnglish) {
    Harness h;
    h.build();
    ASSERT_EQ(h.window().texts().localized().size(), 26u);
    const std::vector<ControlRow> layout = h.window().layout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].caption != Caption::key) continue;
        Handle made = h.ui.created()[i];
        ASSERT_TRUE(h.window().texts().localized().contains(made)) << "control #" << i + 1;
        EXPECT_EQ(h.window().texts().localized().at(made), layout[i].text);
        // Keyed captions are made empty and written in the current language.
        EXPECT_EQ(h.ui.at(made).child.text, "");
    }
    expectCaptions(h, h.english());
    EXPECT_EQ(h.control(Window::kIdText).text, "Device ID: #123456");
}

TEST(Layout, SwitchingToRussianRewritesEveryCaptionAndBothLists) {
    Harness h;
    netlan::Device phone = receiver("Pixel", 1);
    h.discover({phone});
    h.build();
    std::vector<std::string> paths = h.pending(1);
    h.window().sync();

    auto russian = h.start.catalog->select("ru");
    ASSERT_EQ(russian->code, "ru");
    h.ui.userSelect(h.handle(LanguagePanel::kLanguageCombo), 1);
    ASSERT_TRUE(h.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange));

    expectCaptions(h, *russian);
    const std::vector<ControlRow> layout = h.window().layout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].caption != Caption::key) continue;
        EXPECT_NE(h.ui.at(h.ui.created()[i]).text, h.english().t(std::string(layout[i].text)))
            << "untranslated #" << i + 1;
    }
    EXPECT_EQ(h.control(Window::kIdText).text, "ID устройства: #123456");
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines, std::vector<std::string>{"Pixel"});
    EXPECT_EQ(h.control(SendPanel::kQueueList).lines,
              std::vector<std::string>{sendqueue::fileName(paths[0]) + " · Не назначен — " + paths[0]});
    EXPECT_EQ(h.control(ReceivePanel::kReceiveButton).text, "&Включить приём");
    EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).selected, 1);
}

TEST(Layout, LanguageListShowsTheCatalogueAndMarksTheLanguageInUse) {
    struct Case {
        std::string code;
        int selected;
    };
    for (const Case& c : {Case{"en", 0}, Case{"ru", 1}}) {
        Harness h;
        h.start.language = h.start.catalog->select(c.code);
        h.build();
        const FakeControl& combo = h.control(LanguagePanel::kLanguageCombo);
        EXPECT_EQ(combo.lines, (std::vector<std::string>{"English", "Русский"}));
        EXPECT_EQ(combo.selected, c.selected) << c.code;
        ASSERT_EQ(h.window().languages().languages().size(), 2u);
        EXPECT_EQ(h.window().languages().languages()[1]->code, "ru");
    }
}

TEST(Layout, LanguageOutsideTheCatalogueSelectsTheFirstEntry) {
    Harness h;
    h.start.language = std::make_shared<i18n::Language>("xx", "Other", std::make_shared<i18n::TextMap>(),
                                                         std::make_shared<i18n::TextMap>(i18n::builtinEnglishTexts()));
    h.build();
    EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).selected, 0);
}

TEST(Layout, ControlsThatCannotBeMadeAreSkippedQuietly) {
    Harness h;
    h.ui.failAt = {32, 33};  // the "receivers" heading and the receivers list
    h.discover({receiver("Pixel")});
    h.build();
    EXPECT_EQ(h.ui.created().size(), h.window().layout().size() - 2);
    EXPECT_EQ(h.handle(SendPanel::kDevicesList), 0u);
    EXPECT_EQ(h.window().texts().localized().size(), 26u);  // 25 made, and the one under the handle 0
    EXPECT_EQ(h.window().texts().localized().at(0), "section.devices");
    EXPECT_TRUE(h.window().texts().written().contains(0));
    // The controls after the failed ones are still made, in order.
    EXPECT_EQ(h.ui.at(h.ui.created()[32]).child.id, SendPanel::kAddressButton);
    EXPECT_EQ(h.control(SendPanel::kQueueList).child.id, 2012);
    EXPECT_EQ(h.control(SendPanel::kScanStatus).text, "Searching the network · found: 1");
    h.window().sync();
}

TEST(Layout, SetTextWritesOnlyChanges) {
    Harness h;
    h.build();
    Handle status = h.handle(SendPanel::kSendStatus);
    struct Step {
        Handle control;
        std::string text;
        int calls;  // expected setText calls reaching the controls
    };
    for (const Step& step : {Step{status, "one", 1}, Step{status, "one", 0}, Step{status, "two", 1},
                             Step{0, "anything", 0}, Step{h.window().hwnd(), "File sharing with Corvenna", 0}}) {
        h.ui.resetCalls();
        h.window().texts().set(step.control, step.text);
        EXPECT_EQ(h.ui.calls("setText"), step.calls) << step.text;
        if (step.control != 0) {
            EXPECT_EQ(h.ui.at(step.control).text, step.text);
        }
    }
    EXPECT_EQ(h.window().texts().written().at(status), "two");
}

TEST(Layout, MessagesCarryTheProductCaption) {
    Harness h;
    h.ui.onMessage = [](const ShownMessage&) { return box::kIdYes; };
    EXPECT_EQ(h.window().message("Close?", box::kYesNoQuestion), box::kIdYes);
    EXPECT_EQ(message(h.ui, 0, "Before the window", box::kIconError), box::kIdYes);
    ASSERT_EQ(h.ui.messages.size(), 2u);
    EXPECT_EQ(h.ui.messages[0].owner, h.window().hwnd());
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
    h.control(ReceivePanel::kNameEdit).text = "Typed by the user";
    EXPECT_EQ(h.window().texts().read(h.handle(ReceivePanel::kNameEdit)), "Typed by the user");
    EXPECT_EQ(h.window().texts().written().at(h.handle(ReceivePanel::kNameEdit)), "Office PC");
}

}  // namespace
}  // namespace ambrix::app
