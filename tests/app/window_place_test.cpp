// Where the window opens: the place it had, on the monitor it was on, or
// centred on the primary monitor when that monitor is gone or nothing was
// kept; always within the work area and never below the smallest size.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/window_place.h"

namespace ambrix::app {
namespace {

// A frame-less window for the test: the smallest 1100 × 600 and the one it
// would open with 1100 × 760, both scaled by the DPI.
Size minimum(int dpi) { return {1100 * dpi / 96, 600 * dpi / 96}; }
Size preferred(int dpi) { return {1100 * dpi / 96, 760 * dpi / 96}; }

// A primary 1920 × 1080 monitor with a taskbar of 40 at the bottom, and a
// second one at 144 DPI to its left, 2560 × 1440 with no taskbar.
const std::vector<Monitor> kTwo{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
                                {{-2560, 0, 0, 1440}, {-2560, 0, 0, 1440}, 144}};

TEST(WindowOpening, RestoresOnItsMonitorOrMovesBackOntoThePrimaryOne) {
    struct Case {
        const char* what;
        std::optional<config::WindowPlace> saved;
        std::vector<Monitor> monitors;
        Opening expected;
    };
    const std::vector<Monitor> laptop{{{0, 0, 1366, 768}, {0, 0, 1366, 728}, 96}};
    const Case cases[] = {
        {"nothing kept: centred at the preferred size", std::nullopt, kTwo, {{410, 140, 1510, 900}, 96, false}},
        {"kept on the primary: as it was", config::WindowPlace{100, 50, 1200, 800, false}, kTwo,
         {{100, 50, 1300, 850}, 96, false}},
        {"kept on the second monitor: there, at its DPI", config::WindowPlace{-2400, 100, 1700, 1000, true}, kTwo,
         {{-2400, 100, -700, 1100}, 144, true}},
        {"mostly on the second monitor", config::WindowPlace{-1000, 100, 1700, 1000, false}, kTwo,
         {{-1700, 100, 0, 1100}, 144, false}},
        {"its monitor is gone: centred on the primary at its size", config::WindowPlace{-2400, 100, 1200, 800, true},
         {kTwo[0]}, {{360, 120, 1560, 920}, 96, true}},
        {"half under the taskbar: moved up into the work area", config::WindowPlace{200, 600, 1200, 800, false}, kTwo,
         {{200, 240, 1400, 1040}, 96, false}},
        {"larger than the work area: shrunk to it", config::WindowPlace{0, 0, 3000, 2000, false}, kTwo,
         {{0, 0, 1920, 1040}, 96, false}},
        {"smaller than the smallest (the scale grew): grown", config::WindowPlace{-2400, 100, 800, 500, false}, kTwo,
         {{-2400, 100, -750, 1000}, 144, false}},
        {"on a laptop: the preferred height does not fit, the work area less the margin does", std::nullopt, laptop,
         {{133, 6, 1233, 722}, 96, false}},
        {"a screen smaller than the smallest: the top left corner",
         std::nullopt, {{{0, 0, 800, 600}, {0, 0, 800, 560}, 96}}, {{0, 0, 1100, 600}, 96, false}},
        {"no monitor known: one of 1024 × 768", std::nullopt, {}, {{0, 6, 1100, 762}, 96, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseOpening(c.saved, c.monitors, minimum, preferred), c.expected) << c.what;
    }
}

TEST(WindowOpening, CentresAndSticksToTheTopLeftWhenTooLarge) {
    struct Case {
        Rect area;
        Size window;
        Point at;
    };
    for (auto [area, window, at] : {
             Case{{0, 0, 1280, 1024}, {706, 855}, {287, 84}},
             Case{{0, 0, 1280, 1024}, {707, 856}, {286, 84}},
             Case{{100, 40, 1380, 1064}, {706, 855}, {387, 124}},
             Case{{0, 0, 800, 600}, {1000, 500}, {0, 50}},
             Case{{50, 30, 850, 630}, {1000, 700}, {50, 30}},
             Case{{-1280, 0, 0, 1024}, {706, 855}, {-993, 84}},
         }) {
        EXPECT_EQ(centreIn(area, window), at) << area.left << "," << area.top << " " << window.width;
    }
}

}  // namespace
}  // namespace ambrix::app
