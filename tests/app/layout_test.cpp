// The window's controls: order, classes, ids, styles, scaled rectangles,
// fonts, captions in both built-in languages, and the language list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <map>
#include <set>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"
#include "layout_table.h"

namespace ambrix::app {
namespace {

using namespace testing;

// FontRole::none leaves the switch and gives 0, which is what a control that was given no font
// holds in the fake.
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
    // The rows can be read without building the window, so no controls are made here.
    return h.window().layout();
}

class LayoutAtDpi : public ::testing::TestWithParam<int> {};

// Every part's row becomes one control, in creation order, at the DPI, and
// the part that declared it holds its handle.
TEST_P(LayoutAtDpi, ControlsFollowTheRowsInOrder) {
    // The suite below supplies the DPI. Rows and handles are compared index by index, which holds
    // only while every control could be made.
    const int dpi = GetParam();
    Harness h(dpi);
    h.build();
    const std::vector<ControlRow> layout = h.window().layout();
    const std::vector<Handle>& made = h.ui.created();
    ASSERT_EQ(made.size(), layout.size());
    // The comparison above would still pass if a part dropped a row, since row and control would
    // vanish together. The fixed number catches that; it changes with every row added or removed.
    ASSERT_EQ(made.size(), 57u);
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const ControlRow& row = layout[i];
        const FakeControl& c = h.ui.at(made[i]);
        EXPECT_EQ(c.child.className, row.className);
        EXPECT_EQ(c.child.id, row.id);
        EXPECT_EQ(c.child.style, row.style);
        EXPECT_EQ(c.child.exStyle, row.exStyle);
        EXPECT_EQ(c.child.parent, h.window().hwnd());
        // Position and size are each rounded on their own. The right edge is therefore the sum of
        // two rounded values and can differ by a pixel from the rounded sum.
        EXPECT_EQ(c.child.x, scaled(row.x, dpi));
        EXPECT_EQ(c.child.y, scaled(row.y, dpi));
        EXPECT_EQ(c.child.width, scaled(row.width, dpi));
        EXPECT_EQ(c.child.height, scaled(row.height, dpi));
        EXPECT_EQ(c.font, fontHandle(kTestFonts, row.font));
        // Several rows may carry the id 0, so it cannot be used to look up a handle.
        if (row.id != 0) {
            EXPECT_EQ(h.window().control(row.id), made[i]);
        }
    }
}

// 96 keeps lengths as they are, 144 and 120 give halves and quarters to round, and 72 checks that
// scaling down works too.
INSTANTIATE_TEST_SUITE_P(Dpi, LayoutAtDpi, ::testing::Values(96, 144, 120, 72));

// A window of every common scale, at its smallest and larger: built at that
// size, or built at its smallest and then resized (WM_SIZE), every control
// lies inside the client area and none over another; controls keep at least
// the size their row gives them (so texts that fit at the smallest fit at
// every size), the two lists share the extra height, and the extra width
// widens the right column.
struct SizeCase {
    int dpi;
    int extraWidth, extraHeight;  // beyond the smallest, in 96-DPI units
};

// Each scale has a case with nothing extra. The odd extras matter for the lists that split the
// height: at 96 DPI one extra pixel halves to 0, so neither list grows.
const SizeCase kSizeCases[] = {
    {96, 0, 0},    {96, 0, 1},     {96, 234, 120},  {96, 788, 452},  {120, 0, 0},    {120, 1, 301},
    {144, 0, 0},   {144, 148, 64}, {144, 100, 333}, {192, 0, 0},     {192, 17, 3},   {192, 300, 200},
};

// The box a control takes in device pixels: a combo box at its closed height.
Box shownBox(const FakeControl& c, int dpi) {
    const ChildControl& at = c.child;
    // Integer form of scaled(): adding 48, half of 96, rounds halves up. At 120 DPI the closed
    // height of 30 is 37.5, and (3600 + 48) / 96 gives 38.
    const int closed = (kClosedComboHeight * dpi + 48) / 96;
    const int height = at.className == "COMBOBOX" && at.height > closed ? closed : at.height;
    return {at.x, at.y, at.x + at.width, at.y + height};
}

// Works on the places the controls have now, in device pixels, so width and height must be the
// client size in pixels too.
void expectFitsAndApart(Harness& h, int width, int height, int dpi) {
    const std::vector<Handle>& made = h.ui.created();
    std::vector<Box> boxes;
    for (Handle handle : made) boxes.push_back(shownBox(h.ui.at(handle), dpi));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "control #" << i + 1 << " (" << h.ui.at(made[i]).child.className << " "
                                          << h.ui.at(made[i]).child.id << ")");
        EXPECT_GE(boxes[i].left, 0);
        EXPECT_GE(boxes[i].top, 0);
        EXPECT_LE(boxes[i].right, width);
        EXPECT_LE(boxes[i].bottom, height);
        // Starting at i + 1 takes each pair once. Boxes that merely touch do not overlap, because
        // right and bottom are exclusive.
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            EXPECT_FALSE(overlap(boxes[i], boxes[j])) << "and #" << j + 1;
        }
    }
}

TEST(LayoutSizes, EveryControlFitsAndNoneOverlapsAtEveryScaleAndSize) {
    for (const SizeCase& c : kSizeCases) {
        // Both ways of reaching a size go through the same expectations, so a window resized to a
        // size must look like one built at it.
        for (bool resized : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.dpi << " DPI, +" << c.extraWidth << " x +" << c.extraHeight
                                              << (resized ? ", resized" : ", built so"));
            Harness h(c.dpi);
            const int width = scaled(kMinClientWidth + c.extraWidth, c.dpi);
            const int height = scaled(kMinClientHeight + c.extraHeight, c.dpi);
            // The size is set before the build in one case and passed to resize after it in the
            // other; the harness's own client size serves as the start for the latter.
            if (!resized) {
                h.clientWidth = width;
                h.clientHeight = height;
            }
            h.build();
            if (resized) h.window().resize(width, height);
            EXPECT_EQ(h.window().clientWidth(), width);
            EXPECT_EQ(h.window().clientHeight(), height);
            expectFitsAndApart(h, width, height, c.dpi);

            const std::vector<ControlRow> layout = h.window().layout();
            // The extra is the difference of two rounded sizes, not the scaled extra, as these can
            // differ. At 120 DPI, going from 1 to 2 units goes from 1 to 3 pixels, two more, while
            // scaled(1, 120) is 1.
            const int extraW = width - scaled(kMinClientWidth, c.dpi);
            const int extraH = height - scaled(kMinClientHeight, c.dpi);
            for (std::size_t i = 0; i < layout.size(); ++i) {
                const ChildControl& at = h.ui.at(h.ui.created()[i]).child;
                // The row gives the smallest size, so growth is allowed here and shrinking is not.
                EXPECT_GE(at.width, scaled(layout[i].width, c.dpi)) << "control #" << i + 1;
                EXPECT_GE(at.height, scaled(layout[i].height, c.dpi)) << "control #" << i + 1;
            }
            const ChildControl& receivers = h.control(SendPanel::kDevicesList).child;
            const ChildControl& files = h.control(SendPanel::kQueueList).child;
            // The two lists stand one above the other and take half each, rounded down. With 120
            // extra at 96 DPI they become 62 + 60 = 122 and 100 + 60 = 160 high; an odd last pixel
            // goes to neither.
            EXPECT_EQ(receivers.height, scaled(62, c.dpi) + extraH / 2);
            EXPECT_EQ(files.height, scaled(100, c.dpi) + extraH / 2);
            // Unlike the height, the extra width goes to both lists in full: with 234 extra at 96
            // DPI each is 451 + 234 = 685 wide.
            EXPECT_EQ(receivers.width, scaled(451, c.dpi) + extraW);
            EXPECT_EQ(files.width, scaled(451, c.dpi) + extraW);
            // The received files and the trusted devices beside them take the
            // extra height of the left column.
            EXPECT_EQ(h.control(ReceivedPanel::kReceivedList).child.height, scaled(58, c.dpi) + extraH);
            // These two lie side by side, so each takes the whole extra height where the lists of
            // the right column take half.
            EXPECT_EQ(h.control(TrustPanel::kTrustedList).child.height, scaled(38, c.dpi) + extraH);
            // The status areas keep their lines: as tall as at the smallest.
            for (int id : {ReceivePanel::kReceiveStatus, ReceivePanel::kReceiveProgress, SendPanel::kScanStatus,
                           SendPanel::kSendStatus, MenuPanel::kMenuStatus}) {
                // The search result is used without a check, so each id listed above must belong
                // to a row of the layout.
                EXPECT_EQ(h.control(id).child.height, h.window().px(std::find_if(layout.begin(), layout.end(),
                                                                                  [id](const ControlRow& row) {
                                                                                      return row.id == id;
                                                                                  })->height))
                    << id;
            }
            // The bottom band stays at the bottom.
            EXPECT_EQ(h.control(SendPanel::kSendButton).child.y, scaled(400, c.dpi) + extraH);
            // The bottom edge is the sum of two lengths rounded apart. At 120 DPI, 602 gives 753
            // and 30 gives 38, together 791, whereas 632 scaled at once would give 790.
            EXPECT_EQ(h.control(Window::kFooter).child.y + h.control(Window::kFooter).child.height,
                      scaled(602, c.dpi) + scaled(30, c.dpi) + extraH);
        }
    }
}

// Smaller than the smallest (the frame cannot get there, but a minimised
// window reports 0): nothing moves below the smallest layout.
TEST(LayoutSizes, ASmallerOrEmptyClientKeepsTheSmallestLayout) {
    Harness h;
    h.build();
    std::vector<ChildControl> before;
    // Copies of the places as built, taken before any resize, since the fake's controls change
    // when they are moved.
    for (Handle handle : h.ui.created()) before.push_back(h.ui.at(handle).child);
    h.window().resize(0, 0);
    // The count has not been reset since the harness was made, so the build must not have moved a
    // control either.
    EXPECT_EQ(h.ui.calls("move"), 0);
    h.window().resize(500, 300);
    // For this size the places are compared instead of the calls, so moving a control to where it
    // already is would be allowed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        const ChildControl& now = h.ui.at(h.ui.created()[i]).child;
        EXPECT_EQ(std::tie(now.x, now.y, now.width, now.height),
                  std::tie(before[i].x, before[i].y, before[i].width, before[i].height))
            << "control #" << i + 1;
    }
}

// A row declared without stretching stays where it says, at every size: the
// parts that other changes add in the plain form keep their place.
TEST(LayoutSizes, ARowWithoutStretchIsFixedAtTheTopLeft) {
    // Being constexpr, the row lets the next line check at compile time that a row which says
    // nothing about stretching has the default Stretch.
    constexpr ControlRow plain = labelRow(999, 0, "", 40, 50, 100, 20, FontRole::normal);
    static_assert(plain.stretch == Stretch{});
    // The extras differ widely, but only the DPI may count: at 144 the row lands at 60, 75 with a
    // size of 150 by 30, whatever the extra.
    for (auto [dpi, extraWidth, extraHeight] : {std::tuple{96, 0, 0}, std::tuple{144, 500, 300}, std::tuple{192, 1, 1}}) {
        EXPECT_EQ(placeRow(plain, dpi, extraWidth, extraHeight),
                  (Placement{scaled(40, dpi), scaled(50, dpi), scaled(100, dpi), scaled(20, dpi)}));
    }
    // Following the right edge adds the full extra width to x, 40 + 200 = 240, and leaves the size
    // and the vertical place alone.
    constexpr ControlRow right = stretched(plain, follow::kRight);
    EXPECT_EQ(placeRow(right, 96, 200, 100), (Placement{240, 50, 100, 20}));
    // A share of 50 takes half of the extra, rounded down: 101 gives 50, so the top goes from 50
    // to 100 and the height from 20 to 70. The width has no share, so the negative extra changes
    // nothing.
    EXPECT_EQ(placeRow(stretched(plain, {0, 0, 50, 50}), 96, -10, 101), (Placement{40, 100, 100, 70}));
}

// DPI changes (a monitor of another scale): every control gets the new fonts,
// the old ones are deleted, and the next size places every control at the
// new DPI.
TEST(LayoutSizes, ANewDpiGivesNewFontsAndPlacesEveryControlForIt) {
    Harness h(96);
    h.build();
    const Fonts bigger{0x61, 0x62, 0x63, 0x64};
    // Rescaling takes over the DPI, the fonts and the icon. The places are checked only after the
    // resize further down, which brings the client size that goes with the new DPI.
    h.window().rescale(144, bigger, 0x78);
    EXPECT_EQ(h.window().dpi(), 144);
    EXPECT_EQ(h.control(ReceivePanel::kNameEdit).font, bigger.font);
    EXPECT_EQ(h.control(SendPanel::kQueueList).font, bigger.smallFont);
    EXPECT_EQ(h.control(Window::kTitle).font, bigger.titleFont);
    EXPECT_EQ(h.ui.at(h.ui.created()[0]).icon, 0x78u);
    // Compares the whole list, so each old font is deleted once, in this order, and nothing else
    // is deleted along with them.
    EXPECT_EQ(h.shell.deleted, (std::vector<Handle>{kTestFonts.font, kTestFonts.smallFont, kTestFonts.titleFont,
                                                    kTestFonts.headingFont}));
    // At exactly the smallest size for 144 DPI there is no extra to share out, so each row is
    // expected at its plain scaled place.
    h.window().resize(scaled(kMinClientWidth, 144), scaled(kMinClientHeight, 144));
    const std::vector<ControlRow> layout = h.window().layout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const ChildControl& at = h.ui.at(h.ui.created()[i]).child;
        EXPECT_EQ(at.x, scaled(layout[i].x, 144)) << "control #" << i + 1;
        EXPECT_EQ(at.height, scaled(layout[i].height, 144)) << "control #" << i + 1;
    }
    // The fonts deleted at the end are the ones in use.
    h.window().shutdown();
    // A count of exactly one rules out both a font left behind and one deleted twice.
    EXPECT_EQ(std::count(h.shell.deleted.begin(), h.shell.deleted.end(), bigger.font), 1);
}

// The rows at the window's smallest, at 96 DPI.
TEST(LayoutProperties, EveryControlLiesInsideTheSmallestClientArea) {
    for (const ControlRow& row : rows()) {
        // Takes a combo box at its closed height; with its drop-down list counted, it could seem
        // to reach beyond the client area.
        Box box = visibleBox(row);
        EXPECT_GE(box.left, 0) << row.className << " at " << row.x << "," << row.y;
        EXPECT_GE(box.top, 0) << row.className << " at " << row.x << "," << row.y;
        EXPECT_LE(box.right, kMinClientWidth) << row.className << " at " << row.x << "," << row.y;
        EXPECT_LE(box.bottom, kMinClientHeight) << row.className << " at " << row.x << "," << row.y;
    }
}

TEST(LayoutProperties, PlacesAndIdsAreUnique) {
    std::set<int> places, ids;
    for (const ControlRow& row : rows()) {
        // insert() reports false in its second member when the value is already there, so the
        // first repeated place is named.
        EXPECT_TRUE(places.insert(row.order).second) << "place " << row.order;
        if (row.id != 0) EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        // Commands reach a part by control id, as in onCommand, so a row that takes one cannot do
        // with the 0 that plain rows share.
        if (row.command) EXPECT_NE(row.id, 0) << row.className << " at " << row.x << "," << row.y;
    }
}

TEST(LayoutProperties, TabOrderFollowsReadingOrder) {
    const std::vector<ControlRow> layout = rows();
    // Holds indexes into the layout. Controls are created in row order, and Tab moves through them
    // in that order, so these are the stops as the user meets them.
    std::vector<std::size_t> stops;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].style & kTabStop) stops.push_back(i);
    }
    // A control that lost its tab stop would drop out of the comparison below unnoticed; the fixed
    // count makes that fail.
    ASSERT_EQ(stops.size(), 29u);
    for (std::size_t a = 0; a < stops.size(); ++a) {
        // Every pair is compared, not just neighbours, because sharing a line does not carry over:
        // spans 0 to 20, 15 to 35 and 30 to 50 overlap one after the other, yet the first and the
        // last do not.
        for (std::size_t b = a + 1; b < stops.size(); ++b) {
            EXPECT_FALSE(readsBefore(visibleBox(layout[stops[b]]), visibleBox(layout[stops[a]])))
                << "control #" << stops[b] + 1 << " is reached after #" << stops[a] + 1 << " but reads before it";
        }
    }
}

TEST(Layout, At144DpiEveryLengthIsOneAndAHalfTimes) {
    Harness h(144);
    h.build();
    // The expected pixels are written out instead of taken from scaled(), so a mistake in that
    // helper cannot hide one in the window. The footer's 852 and 972 are 568 and 648 units.
    const FakeControl& footer = h.control(Window::kFooter);
    EXPECT_EQ(footer.child.x, 852);
    EXPECT_EQ(footer.child.width, 972);
    EXPECT_EQ(footer.child.y, 903);  // 602 * 1.5
    EXPECT_EQ(h.control(SendPanel::kQueueIssuesButton).child.y, 344);  // 229 * 1.5 = 343.5, halves go up
}

TEST(Layout, PixelScalingRoundsHalvesUp) {
    struct Case {
        int dpi, value, expected;
    };
    // The cases around a half: at 120 DPI, 1 is 1.25 and gives 1, while 2 is 2.5 and gives 3; at
    // 48 DPI, 1 is 0.5 and gives 1. At 72 DPI, 3 is 2.25 and gives 2.
    for (Case c : {Case{96, 28, 28}, Case{144, 28, 42}, Case{144, 644, 966}, Case{120, 1, 1}, Case{120, 2, 3},
                   Case{72, 3, 2}, Case{48, 1, 1}, Case{192, 0, 0}}) {
        Harness h(c.dpi);
        h.build();
        EXPECT_EQ(h.window().px(c.value), c.expected) << c.dpi << " dpi, " << c.value;
    }
}

TEST(Layout, FontsAreSetOnlyWhenTheyExist) {
    // Empty Fonts have 0 for every handle, and the window must then leave out the call instead of
    // passing 0 on.
    Harness h(96, Fonts{});
    h.build();
    EXPECT_EQ(h.ui.calls("setFont"), 0);
    for (Handle made : h.ui.created()) EXPECT_EQ(h.ui.at(made).font, 0u);
}

TEST(Layout, HeaderIconAndEditLimits) {
    Harness h;
    h.build();
    EXPECT_EQ(h.ui.at(h.ui.created()[0]).icon, kTestIcon);
    // One call in all: no control besides the first is given an icon.
    EXPECT_EQ(h.ui.calls("setIcon"), 1);
    EXPECT_EQ(h.control(ReceivePanel::kNameEdit).limit, 100);
    EXPECT_EQ(h.control(ReceivePanel::kFolderEdit).limit, 32000);
    // Just the two fields that take typed text are limited, so a limit on another control would
    // show here.
    EXPECT_EQ(h.ui.calls("limitText"), 2);
}

// The captions a control shows right after buildControls, other than those of
// catalogue keys and those the refresh fills.
std::map<std::size_t, std::string> fixedCaptions(Harness& h, const i18n::Language& lang) {
    // Keys are control numbers counted from one in creation order, so a row added or removed
    // earlier in the layout shifts those after it. The name and folder come from the harness, and
    // the ID line alone depends on the language.
    return {
        {1, ""},
        {2, "File sharing with Corvenna"},
        {8, h.start.settings.deviceName},
        {9, lang.render(i18n::msg("device.id_label", "id", "123456"))},
        {10, ""},
        {19, ""},
        {24, h.window().receive().folder()},
        {31, ""},
        {45, ""},
        {53, ""},
    };
}

void expectCaptions(Harness& h, const i18n::Language& lang) {
    const std::vector<Handle>& made = h.ui.created();
    const std::vector<ControlRow> layout = h.window().layout();
    // Captions are matched to rows by index, so this helper is usable only when every control
    // could be made.
    ASSERT_EQ(made.size(), layout.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Other captions are written by the parts; those with a known text at this point are
        // checked by number below.
        if (layout[i].caption != Caption::key) continue;
        EXPECT_EQ(h.ui.at(made[i]).text, lang.t(std::string(layout[i].text))) << "control #" << i + 1;
    }
    for (const auto& [number, caption] : fixedCaptions(h, lang)) {
        EXPECT_EQ(h.ui.at(made[number - 1]).text, caption) << "control #" << number;
    }
    // The window's title is the same in both languages, so it is compared with a literal and not
    // looked up in the catalogue.
    EXPECT_EQ(h.ui.at(h.window().hwnd()).text, "File sharing with Corvenna");
    // What the window remembers is what the controls show.
    for (Handle made : made) EXPECT_EQ(h.window().texts().written().at(made), h.ui.at(made).text);
}

TEST(Layout, LocalizedCaptionsAreTwentyEightAndEnglish) {
    Harness h;
    h.build();
    ASSERT_EQ(h.window().texts().localized().size(), 28u);
    const std::vector<ControlRow> layout = h.window().layout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].caption != Caption::key) continue;
        Handle made = h.ui.created()[i];
        // A missing entry would make at() on the next line throw, so the test stops here with the
        // control's number.
        ASSERT_TRUE(h.window().texts().localized().contains(made)) << "control #" << i + 1;
        EXPECT_EQ(h.window().texts().localized().at(made), layout[i].text);
        // Keyed captions are made empty and written in the current language.
        EXPECT_EQ(h.ui.at(made).child.text, "");
    }
    expectCaptions(h, h.english());
    // A literal beside the rendered comparison in expectCaptions: it shows that the ID value was
    // really filled in.
    EXPECT_EQ(h.control(Window::kIdText).text, "Device ID: #123456");
}

TEST(Layout, SwitchingToRussianRewritesEveryCaptionAndBothLists) {
    Harness h;
    netlan::Device phone = receiver("Pixel", 1);
    // The receiver and the pending file give both lists a row, so the switch has something to
    // rewrite in each.
    h.discover({phone});
    h.build();
    std::vector<std::string> paths = h.pending(1);
    h.window().sync();

    auto russian = h.start.catalog->select("ru");
    ASSERT_EQ(russian->code, "ru");
    // Row 1 is Russian, after English at 0. As the selection alone sends nothing, the command
    // follows.
    h.ui.userSelect(h.handle(LanguagePanel::kLanguageCombo), 1);
    ASSERT_TRUE(h.window().onCommand(LanguagePanel::kLanguageCombo, notify::kCbnSelChange));

    expectCaptions(h, *russian);
    const std::vector<ControlRow> layout = h.window().layout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].caption != Caption::key) continue;
        // Finds texts that stayed English, whether the catalogue lacks a translation or repeats
        // the English one; expectCaptions alone would accept both.
        EXPECT_NE(h.ui.at(h.ui.created()[i]).text, h.english().t(std::string(layout[i].text)))
            << "untranslated #" << i + 1;
    }
    EXPECT_EQ(h.control(Window::kIdText).text, "ID устройства: #123456");
    // Literal texts, so they do not depend on the catalogue's own rendering. With one adapter the
    // receiver's row is its name alone.
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines, std::vector<std::string>{"Pixel"});
    EXPECT_EQ(h.control(SendPanel::kQueueList).lines,
              std::vector<std::string>{sendqueue::fileName(paths[0]) + " · Не назначен"});
    EXPECT_EQ(h.control(ReceivePanel::kReceiveButton).text, "&Включить приём");
    EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).selected, 1);
}

TEST(Layout, LanguageListShowsTheCatalogueAndMarksTheLanguageInUse) {
    struct Case {
        std::string code;
        int selected;
    };
    // The starting language is set before the build, so this checks the first filling of the list,
    // without a choice by the user.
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
    // Made by hand and not taken from the catalogue, with no texts of its own and the built-in
    // English ones beside them. Its code matches no row of the list.
    h.start.language = std::make_shared<i18n::Language>("xx", "Other", std::make_shared<i18n::TextMap>(),
                                                         std::make_shared<i18n::TextMap>(i18n::builtinEnglishTexts()));
    h.build();
    // The list shows its first row instead of an empty selection.
    EXPECT_EQ(h.control(LanguagePanel::kLanguageCombo).selected, 0);
}

TEST(Layout, ControlsThatCannotBeMadeAreSkippedQuietly) {
    Harness h;
    h.ui.failAt = {35, 36};  // the "receivers" heading and the receivers list
    h.discover({receiver("Pixel")});
    h.build();
    EXPECT_EQ(h.ui.created().size(), h.window().layout().size() - 2);
    // A control that could not be made keeps the handle 0, and the code that writes to it has to
    // cope with that.
    EXPECT_EQ(h.handle(SendPanel::kDevicesList), 0u);
    EXPECT_EQ(h.window().texts().localized().size(), 28u);  // 27 made, and the one under the handle 0
    // The map is keyed by handle, so the heading's key ends up under 0. A second keyed control
    // that failed would share that entry, and the size above would be smaller.
    EXPECT_EQ(h.window().texts().localized().at(0), "section.devices");
    EXPECT_TRUE(h.window().texts().written().contains(0));
    // The controls after the failed ones are still made, in order.
    EXPECT_EQ(h.ui.at(h.ui.created()[35]).child.id, SendPanel::kAddressButton);
    EXPECT_EQ(h.control(SendPanel::kQueueList).child.id, 2012);
    // The count comes from the search itself, so the receiver is reported as found although there
    // is no list to show it in.
    EXPECT_EQ(h.control(SendPanel::kScanStatus).text, "Searching the network · found: 1");
    // Has no expectation of its own: refreshing must simply run through with the receivers list
    // missing.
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
    // The steps build on one another: the second "one" is held back because the first wrote it.
    // Handle 0 gets no call, and neither does the window's title, which the build has already
    // written.
    for (const Step& step : {Step{status, "one", 1}, Step{status, "one", 0}, Step{status, "two", 1},
                             Step{0, "anything", 0}, Step{h.window().hwnd(), "File sharing with Corvenna", 0}}) {
        // Resetting for each step makes the expected number that of this one set().
        h.ui.resetCalls();
        h.window().texts().set(step.control, step.text);
        EXPECT_EQ(h.ui.calls("setText"), step.calls) << step.text;
        if (step.control != 0) {
            EXPECT_EQ(h.ui.at(step.control).text, step.text);
        }
    }
    // The remembered text follows the last real change, which is what later writes to this control
    // depend on.
    EXPECT_EQ(h.window().texts().written().at(status), "two");
}

TEST(Layout, MessagesCarryTheProductCaption) {
    Harness h;
    // Every message box is answered with Yes, so both calls below must hand that answer back to
    // the caller.
    h.ui.onMessage = [](const ShownMessage&) { return box::kIdYes; };
    EXPECT_EQ(h.window().message("Close?", box::kYesNoQuestion), box::kIdYes);
    // The free function serves messages shown before there is a window, which is why the owner is
    // 0.
    EXPECT_EQ(message(h.ui, 0, "Before the window", box::kIconError), box::kIdYes);
    ASSERT_EQ(h.ui.messages.size(), 2u);
    EXPECT_EQ(h.ui.messages[0].owner, h.window().hwnd());
    EXPECT_EQ(h.ui.messages[0].text, "Close?");
    EXPECT_EQ(h.ui.messages[0].caption, "File sharing with Corvenna");
    // 36 is MB_YESNO (4) with MB_ICONQUESTION (32), and the 16 below is MB_ICONERROR: the numbers
    // check the program's own constants against the values Windows uses.
    EXPECT_EQ(h.ui.messages[0].flags, 36u);
    EXPECT_EQ(h.ui.messages[1].owner, 0u);
    EXPECT_EQ(h.ui.messages[1].caption, "File sharing with Corvenna");
    EXPECT_EQ(h.ui.messages[1].flags, 16u);
}

TEST(Layout, TextReadsTheControlAsTheUserLeftIt) {
    Harness h;
    h.build();
    // Changes the fake directly, as typing does, without passing through texts().set().
    h.control(ReceivePanel::kNameEdit).text = "Typed by the user";
    EXPECT_EQ(h.window().texts().read(h.handle(ReceivePanel::kNameEdit)), "Typed by the user");
    // What the program last wrote stays on record beside the user's text, so written() cannot
    // stand in for read() on a field the user can edit.
    EXPECT_EQ(h.window().texts().written().at(h.handle(ReceivePanel::kNameEdit)), "Office PC");
}

}  // namespace
}  // namespace ambrix::app
