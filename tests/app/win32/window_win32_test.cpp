// The real window under Wine: built by create from a real Window record, then
// read back through Windows itself — sizes, classes, styles, fonts, colours,
// captions in two languages, the window procedure and the message loop.
// Needs a display (Xvfb, 1280×1024 at 96 DPI). With AMBRIX_WINDOW_SHOT set to a
// Windows path, also saves the painted client area there as a BMP.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/controls_win32.h"
#include "app/fake_controls.h"
#include "app/win32/real_window.h"
#include "desktop/handoff_win32.h"
#include "app/layout_table.h"
#include "app/shell_win32.h"
#include "app/window.h"
#include "app/window_win32.h"
#include "i18n/catalog.h"
#include "sendqueue/manager.h"
#include "support/temp_folder.h"
#include "support/window_tree_win32.h"

namespace ambrix::app {

using namespace desktop;
namespace {

using namespace testing;

// The client area the window opens with on a screen that has room: the
// smallest width, the opening height.
Size openingClient(int dpi) { return {(kMinClientWidth * dpi + 48) / 96, (kOpenClientHeight * dpi + 48) / 96}; }

// Under Xvfb there is no taskbar: the work area is the whole screen.
TEST_F(RealWindow, SystemScreenUnderXvfbIs96DpiWithTheWholeScreenAsWorkArea) {
    Screen screen = measureScreen();
    EXPECT_EQ(screen.reportedDpi, 96);
    EXPECT_EQ(screen.workArea, (Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    // The opening client area is 1240 wide at 96 DPI (the smallest width), and the frame comes on
    // top, so a screen under 1280 × 1024 would fail here rather than with a puzzling size below.
    ASSERT_GE(screen.workArea.width(), 1280);
    ASSERT_GE(screen.workArea.height(), 1024);
    ASSERT_FALSE(screen.monitors.empty());
    EXPECT_EQ(screen.monitors.front().area, screen.workArea);
    build(screen);
    EXPECT_EQ(window().dpi(), 96);
    EXPECT_EQ(clientSize(hwnd()), openingClient(96));
}

// Compares the window with the constants it was built from: class, title, styles, menu and place.
// The pretended screen is 1280 × 1024, which is where the numbers in the centring checks come
// from.
TEST_F(RealWindow, At96DpiTheWindowOpensCentredAndEveryControlIsWhereTheLayoutSays) {
    build(kScreen96);
    EXPECT_EQ(window().dpi(), 96);
    EXPECT_EQ(clientSize(hwnd()), openingClient(96));
    expectLayout();

    EXPECT_EQ(lower(classOf(hwnd())), L"ambrixnativewindow");
    EXPECT_EQ(ownWindowText(hwnd()), L"File sharing with Corvenna");
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_STYLE));
    // Windows sets WS_CLIPSIBLINGS on a top-level window by itself, so that bit is masked out.
    // WS_VISIBLE is masked too, because it has its own check two lines on.
    EXPECT_EQ(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), static_cast<DWORD>(kWindowStyle)) << std::hex << style;
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX));
    EXPECT_EQ(style & WS_VISIBLE, 0u) << "shown only by start-up";
    // Files may be dropped on it.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_EXSTYLE)),
              static_cast<DWORD>(WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES));
    EXPECT_EQ(GetMenu(hwnd()), nullptr);

    // Centred in the work area.
    RECT outer{};
    GetWindowRect(hwnd(), &outer);
    // Both halves are whole-number divisions, so an odd remainder leaves the spare pixel on the
    // right or at the bottom; the window has to round the same way to match.
    EXPECT_EQ(outer.left, (1280 - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (1024 - (outer.bottom - outer.top)) / 2);
}

// Windows keeps a new window within the screen's size whatever it asks for,
// so this needs a real screen that large.
TEST_F(RealWindow, At144DpiEveryLengthIsOneAndAHalfTimesAsLong) {
    // GTEST_SKIP returns from the test body, so nothing after it runs on a smaller screen.
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    build(wholeScreenAt(144));
    EXPECT_EQ(window().dpi(), 144);
    // At 144 DPI the width is (1240 * 144 + 48) / 96 = 1860 and the height (760 * 144 + 48) / 96 =
    // 1140. The 48 is half of 96 and makes the division round to the nearest pixel.
    EXPECT_EQ(clientSize(hwnd()), openingClient(144));
    expectLayout();
    // 568, 160, 451 wide, 62 high, and half the extra height (1140 - 950).
    EXPECT_EQ(rectInParent(control(SendPanel::kDevicesList)), (Rect{852, 240, 852 + 677, 240 + 93 + 95}));
    // 15 * 1.5 is 22.5, rounded up to 23. A negative lfHeight asks for that character height; a
    // positive one would be the height of the whole cell, with its internal leading.
    EXPECT_EQ(fontInfo(window().look().fonts.font).lfHeight, -23);
}

// The two laptop screens: the whole window, frame included, inside the work
// area beside the taskbar, at the screen's DPI with fonts at full size, at
// least the smallest client area, and every control where the layout says.
TEST_F(RealWindow, TheWholeWindowFitsTheLaptopScreensAtFullTextSize) {
    // The 96 DPI screen comes first because a skip ends the whole test: on a display too small for
    // 144 DPI the 96 DPI checks have already run.
    for (const Screen& screen : {kLaptop96, kFullHd144}) {
        SCOPED_TRACE(::testing::Message() << screen.reportedDpi << " DPI on " << screen.workArea.width() << " x "
                                          << screen.workArea.height());
        if (!screenHolds(screen.reportedDpi)) GTEST_SKIP() << "needs a screen that holds the window";
        rebuild(screen);
        EXPECT_EQ(window().dpi(), screen.reportedDpi);
        // px scales a length to the window's DPI: 15 stays 15 at 96 and becomes 23 at 144. A
        // smaller font here would mean the window had been made to fit by shrinking its text.
        EXPECT_EQ(fontInfo(window().look().fonts.font).lfHeight, -window().px(15));
        RECT outer{};
        GetWindowRect(hwnd(), &outer);
        // These are outer edges in screen coordinates, compared with the work area and not with
        // the whole screen, so a frame reaching under the taskbar fails even when the client area
        // is clear of it.
        EXPECT_GE(outer.left, screen.workArea.left);
        EXPECT_GE(outer.top, screen.workArea.top);
        EXPECT_LE(outer.right, screen.workArea.right);
        EXPECT_LE(outer.bottom, screen.workArea.bottom);
        const Size client = clientSize(hwnd());
        EXPECT_GE(client.width, window().px(kMinClientWidth));
        EXPECT_GE(client.height, window().px(kMinClientHeight));
        // The smallest window fits too, so the user may make it smaller again.
        const Size least = minimumOuterSize(screen.reportedDpi);
        EXPECT_LE(least.height, screen.workArea.height()) << "smallest outer height " << least.height;
        EXPECT_LE(least.width, screen.workArea.width());
        // Written to the test report under a name that ends in the DPI, so the two passes keep
        // separate values.
        RecordProperty("smallestOuterHeightAt" + std::to_string(screen.reportedDpi), least.height);
        expectLayout();
    }
}

// A screen too small even for the smallest window: the text stays at full
// size (the DPI is not lowered), the window is at its smallest, in the top
// left corner of the work area.
TEST_F(RealWindow, OnATooSmallScreenTheWindowKeepsItsTextSizeAndItsSmallestSize) {
    // 800 × 600 is less than the smallest client area of 1240 × 633 in both directions, so neither
    // the width nor the height can be met.
    build(Screen{96, {0, 0, 800, 600}});
    EXPECT_EQ(window().dpi(), 96);
    EXPECT_EQ(clientSize(hwnd()), (Size{kMinClientWidth, kMinClientHeight}));
    EXPECT_EQ(fontInfo(window().look().fonts.font).lfHeight, -15);
    RECT rect{};
    GetWindowRect(hwnd(), &rect);
    // Centring would give a negative left edge here, (800 - 1240) / 2 = -220 even before the frame
    // is counted, and the caption would be partly out of reach.
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    expectLayout();
}

// 400 lies above 384, the highest DPI usableDpi accepts. Such a value counts as unusable and
// becomes 96; it is not cut down to 384.
TEST_F(RealWindow, AReportedDpiOutsideTheUsableRangeBuildsAt96) {
    build(Screen{400, {0, 0, 1280, 1024}});
    EXPECT_EQ(window().dpi(), 96);
    EXPECT_EQ(clientSize(hwnd()), openingClient(96));
}

// Resizing (WM_SIZE) moves and stretches the controls as the layout says; the
// frame cannot be made smaller than the smallest client area.
TEST_F(RealWindow, AResizePlacesTheControlsAndTheSmallestSizeHolds) {
    build(kScreen96);
    setClientSize(hwnd(), {1340, 900}, {10, 10});
    EXPECT_EQ(clientSize(hwnd()), (Size{1340, 900}));
    // The window keeps its own client width for the layout. It has to follow the resize, or the
    // next placement would use the old width.
    EXPECT_EQ(window().clientWidth(), 1340);
    expectLayout();
    // 100 wider and 267 taller than the smallest: the receivers list 133
    // taller, the file list below it and 133 taller, the send button at the
    // bottom; on the left the received files and the trusted devices beside
    // them 267 taller, the switch and Remove under them at the bottom.
    EXPECT_EQ(rectInParent(control(SendPanel::kDevicesList)), (Rect{568, 160, 1119, 160 + 62 + 133}));
    // The button keeps its width of 182 and moves right by the whole extra 100. It ends at 1316,
    // which leaves a margin of 24 in a client area of 1340.
    EXPECT_EQ(rectInParent(control(SendPanel::kAddressButton)), (Rect{1134, 160, 1316, 160 + 29}));
    EXPECT_EQ(rectInParent(control(SendPanel::kQueueList)), (Rect{568, 262 + 133, 1119, 262 + 133 + 100 + 133}));
    // The extra 267 is odd. Each of the two lists takes 267 / 2 = 133, so the file list ends at
    // 628, 266 lower than before, while the button moves the full 267. The gap between them grows
    // from 38 to 39.
    EXPECT_EQ(rectInParent(control(SendPanel::kSendButton)).top, 400 + 267);
    EXPECT_EQ(rectInParent(control(ReceivedPanel::kReceivedList)), (Rect{24, 478, 274, 478 + 58 + 267}));
    EXPECT_EQ(rectInParent(control(TrustPanel::kTrustedList)), (Rect{284, 498, 544, 498 + 38 + 267}));
    EXPECT_EQ(rectInParent(control(TrustPanel::kRemoveButton)).top, 540 + 267);

    // Windows sends this message while the user drags the frame. Its limits are outer sizes, so
    // the frame has to be added to the smallest client area; without it the client area could
    // shrink below the minimum.
    MINMAXINFO limits{};
    SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, kMinClientWidth + frameSize(hwnd()).width);
    EXPECT_EQ(limits.ptMinTrackSize.y, kMinClientHeight + frameSize(hwnd()).height);
    // The same limit worked out without a window, as is needed before there is one.
    EXPECT_EQ(minimumOuterSize(96), outerSizeAround({kMinClientWidth, kMinClientHeight}, 96));
}

// Moved to a monitor of another DPI: the fonts follow (the old ones deleted),
// the window takes the rectangle Windows suggests, and every control is placed
// at the new DPI.
TEST_F(RealWindow, WmDpiChangedGivesNewFontsTheSuggestedRectangleAndAScaledLayout) {
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    build(kScreen96);
    // Only the handle's value is kept. After the change it no longer belongs to the window and
    // serves to ask Windows whether the object still exists.
    const Handle oldFont = window().look().fonts.font;
    const Size outer = outerSizeAround(openingClient(144), 144);
    RECT suggested{20, 30, 20 + outer.width, 30 + outer.height};
    // Windows would send this with the horizontal DPI in the low word, the vertical one in the
    // high word, and a pointer to the suggested outer rectangle in screen coordinates.
    SendMessageW(hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window().dpi(), 144);
    EXPECT_EQ(fontInfo(window().look().fonts.font).lfHeight, -23);
    // The edit has to be handed the new font, since a control keeps the handle it was last given
    // and would go on drawing with a deleted one.
    EXPECT_EQ(static_cast<Handle>(SendMessageW(control(ReceivePanel::kNameEdit), WM_GETFONT, 0, 0)),
              window().look().fonts.font);
    // GetObjectType gives 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(oldFont)), 0u) << "deleted";
    RECT now{};
    GetWindowRect(hwnd(), &now);
    EXPECT_EQ(now.left, 20);
    EXPECT_EQ(now.top, 30);
    EXPECT_EQ(now.right - now.left, outer.width);
    expectLayout();
    MINMAXINFO limits{};
    SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The smallest height must be scaled as well: 633 * 1.5 = 949.5 becomes 950, plus the frame as
    // it is at the new DPI.
    EXPECT_EQ(limits.ptMinTrackSize.y, window().px(kMinClientHeight) + frameSize(hwnd()).height);
}

// The place is kept when the window closes and restored at the next start on
// the same monitor; a place on a monitor that is gone comes back onto the
// primary one.
TEST_F(RealWindow, ThePlaceIsRememberedAndRestoredOnTheSameMonitorOrMovedBack) {
    build(kScreen96);
    // 1260 × 700 is above the smallest client area of 1240 × 633, so the size is not corrected and
    // comes back exactly as it was set.
    const Size outer = outerSizeAround({1260, 700}, 96);
    // 4, 44 is away from the centre, so a window that ignored the saved place could not end up
    // there by chance.
    SetWindowPos(hwnd(), nullptr, 4, 44, outer.width, outer.height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Sent by hand, this runs the window's own closing work, which stores the place in its
    // settings, without DestroyWindow being called.
    SendMessageW(hwnd(), WM_DESTROY, 0, 0);
    ASSERT_TRUE(window().settings().window.has_value());
    const config::WindowPlace kept = *window().settings().window;
    EXPECT_EQ(kept, (config::WindowPlace{4, 44, outer.width, outer.height, false}));

    // `saved` is the outer place the settings hold at start, as left, top, width and height;
    // `expected` is the outer rectangle the window must then have, as four edges.
    struct Case {
        config::WindowPlace saved;
        Rect expected;
    };
    // The second monitor lies to the right, from 1280 to 2560. The saved left edge of 5000 further
    // down is therefore on neither of them.
    const Screen twoMonitors{96, {0, 0, 1280, 1024}, {{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 96},
                                                      {{1280, 0, 2560, 1024}, {1280, 0, 2560, 1024}, 96}}};
    for (const Case& c : {
             Case{kept, {4, 44, 4 + outer.width, 44 + outer.height}},
             // Beyond every monitor (its monitor is gone): centred on the
             // primary one, at its size. (A place on the second monitor is
             // checked natively: Xvfb has one screen.)
             Case{{5000, 100, outer.width, outer.height, false},
                  {(1280 - outer.width) / 2, (1024 - outer.height) / 2, (1280 - outer.width) / 2 + outer.width,
                   (1024 - outer.height) / 2 + outer.height}},
         }) {
        // The settings are changed before rebuild because the place is applied while the window is
        // being created.
        start.settings.window = c.saved;
        rebuild(twoMonitors);
        RECT at{};
        GetWindowRect(hwnd(), &at);
        EXPECT_EQ((Rect{at.left, at.top, at.right, at.bottom}), c.expected)
            << c.saved.left << "," << c.saved.top;
    }
}

// Reads the objects back through GDI and the class registration instead of trusting the handles,
// so a font or brush created with wrong values is noticed even though every control uses it.
TEST_F(RealWindow, FontsBrushIconsAndClassAreTheOnesOfTheLayout) {
    build(kScreen96);
    struct FontCase {
        Handle font;
        int height;
        int weight;
    };
    // The four sizes are the lengths 15, 13, 25 and 15, negative because they are character
    // heights. The ordinary and the heading font share a size and differ in weight, 400 against
    // 700.
    for (auto [font, height, weight] : {FontCase{window().look().fonts.font, -15, 400}, FontCase{window().look().fonts.smallFont, -13, 400},
                                        FontCase{window().look().fonts.titleFont, -25, 700},
                                        FontCase{window().look().fonts.headingFont, -15, 700}}) {
        SCOPED_TRACE(height);
        ASSERT_NE(font, 0u);
        LOGFONTW info = fontInfo(font);
        EXPECT_EQ(info.lfHeight, height);
        EXPECT_EQ(info.lfWeight, weight);
        EXPECT_EQ(std::wstring(info.lfFaceName), L"Segoe UI");
        EXPECT_EQ(info.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(info.lfQuality, CLEARTYPE_QUALITY);
        EXPECT_FALSE(info.lfItalic || info.lfUnderline || info.lfStrikeOut);
    }
    // WM_GETFONT answers with the handle the control was given, so equality shows that the control
    // uses the window's own font object and not merely one that looks alike.
    auto fontOf = [](Handle control) { return static_cast<Handle>(SendMessageW(toHwnd(control), WM_GETFONT, 0, 0)); };
    EXPECT_EQ(fontOf(window().control(Window::kTitle)), window().look().fonts.titleFont);
    EXPECT_EQ(fontOf(window().control(ReceivePanel::kNameEdit)), window().look().fonts.font);
    EXPECT_EQ(fontOf(window().control(SendPanel::kQueueList)), window().look().fonts.smallFont);
    EXPECT_EQ(fontOf(window().control(SendPanel::kQueueHeading)), window().look().fonts.headingFont);

    LOGBRUSH brush{};
    // GetObjectW returns the number of bytes it filled in, and 0 when the handle is not a GDI
    // object.
    ASSERT_NE(GetObjectW(reinterpret_cast<HGDIOBJ>(window().background()), sizeof brush, &brush), 0);
    EXPECT_EQ(brush.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(brush.lbColor, RGB(246, 248, 252));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"AmbrixNativeWindow", &windowClass));
    // No class style is set, so neither CS_HREDRAW nor CS_VREDRAW makes Windows repaint the whole
    // window on a resize.
    EXPECT_EQ(windowClass.style, 0u);
    EXPECT_EQ(reinterpret_cast<Handle>(windowClass.hbrBackground), window().background());
    // LoadCursorW hands out a shared handle for a system cursor, which is why two separate calls
    // can be compared for equality.
    EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_NE(windowClass.hIcon, nullptr);
    EXPECT_NE(windowClass.hIconSm, nullptr);
    EXPECT_NE(windowClass.hIcon, LoadIconW(nullptr, IDI_APPLICATION)) << "the program's own icon";

    HWND iconLabel = childrenOf(hwnd()).front();
    ASSERT_NE(window().look().headerIcon, 0u);
    EXPECT_EQ(static_cast<Handle>(SendMessageW(iconLabel, STM_GETICON, 0, 0)), window().look().headerIcon);
}

// Captions are read from Windows and compared with the catalogue twice, before and after the
// switch. The list in texts() pairs each control with its key, so one loop covers all 28 without
// naming them.
TEST_F(RealWindow, CaptionsShowTheWindowLanguageAndFollowASwitchToRussian) {
    build(kScreen96);
    ASSERT_EQ(window().texts().localized().size(), 28u);
    auto expectCaptionsIn = [&](const i18n::Language& language) {
        for (const auto& [handle, key] : window().texts().localized()) {
            EXPECT_EQ(fromU16(ownWindowText(toHwnd(handle))), language.t(key)) << key;
        }
        // The window title is the same in both languages, so it is compared with a fixed text
        // rather than a key.
        EXPECT_EQ(ownWindowText(hwnd()), L"File sharing with Corvenna");
        EXPECT_EQ(fromU16(ownWindowText(control(ReceivePanel::kReceiveButton))), language.t("receive.start"));
        EXPECT_EQ(fromU16(ownWindowText(control(Window::kIdText))),
                  language.render(i18n::msg("device.id_label", "id", "123456")));
    };
    expectCaptionsIn(*start.catalog->select("en"));
    // The name field holds the user's own text and not a caption, so it is compared with the name
    // set up for the test.
    EXPECT_EQ(fromU16(ownWindowText(control(ReceivePanel::kNameEdit))), "Test PC");
    EXPECT_EQ(fromU16(ownWindowText(control(ReceivePanel::kFolderEdit))), window().receive().folder());

    auto russian = start.catalog->select("ru");
    ASSERT_EQ(russian->code, "ru");
    // If both languages had the same text, a switch that did nothing would pass, so they must
    // differ before the switch is made.
    ASSERT_NE(russian->t("queue.add"), start.catalog->select("en")->t("queue.add"));
    // The language is set first because the other two calls draw on it: the combo is filled again
    // and the captions are written again. Only after all three do the checks below hold.
    window().setLanguage(russian);
    window().languages().populate();
    window().applyLocale();
    expectCaptionsIn(*russian);
    // Entries are counted from 0, so 1 is the second line of the combo.
    EXPECT_EQ(SendMessageW(control(LanguagePanel::kLanguageCombo), CB_GETCURSEL, 0, 0), 1) << "English, Russian, others";
    EXPECT_EQ(ownWindowText(control(LanguagePanel::kLanguageCombo)), u16(russian->name));
}


// What the user sees at 96 and 144 DPI, measured on the real controls: every
// control inside the client area, none over another, and Tab moving in
// reading order.
TEST_F(RealWindow, ControlsStayInsideApartAndTabInReadingOrder) {
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    using testing::Box;
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(::testing::Message() << dpi << " DPI");
        rebuild(wholeScreenAt(dpi));
        // Positions are only worth checking at the DPI meant; a window that fell back to 96 would
        // pass both rounds and prove nothing for 144.
        ASSERT_EQ(window().dpi(), dpi);
        // At its smallest, where the reading regions are.
        setClientSize(hwnd(), {window().px(kMinClientWidth), window().px(kMinClientHeight)});
        RECT client{};
        GetClientRect(hwnd(), &client);
        ASSERT_EQ(client.bottom, window().px(kMinClientHeight));

        std::vector<HWND> children = childrenOf(hwnd());
        // `boxes` has the same order as `children`, and boxOf below relies on that to find a
        // control's box by its index.
        std::vector<Box> boxes;
        for (HWND child : children) {
            Rect r = rectInParent(child);
            boxes.push_back({r.left, r.top, r.right, r.bottom});
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_GE(boxes[i].left, 0) << "control #" << i + 1;
            EXPECT_GE(boxes[i].top, 0) << "control #" << i + 1;
            EXPECT_LE(boxes[i].right, client.right) << "control #" << i + 1;
            EXPECT_LE(boxes[i].bottom, client.bottom) << "control #" << i + 1;
            // Starting at i + 1 compares each pair once and keeps a control from being compared
            // with itself. The messages count from 1.
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                EXPECT_FALSE(overlap(boxes[i], boxes[j])) << "control #" << i + 1 << " and #" << j + 1;
            }
        }

        // Tab as the dialog manager moves it, from the first stop round to it;
        // disabled controls are skipped, so every control is enabled first.
        for (HWND child : children) EnableWindow(child, TRUE);
        std::vector<HWND> order;
        // With no control given, the search starts from the beginning and finds the first tab
        // stop.
        HWND first = GetNextDlgTabItem(hwnd(), nullptr, FALSE);
        ASSERT_NE(first, nullptr);
        // The walk ends when it comes back to the first stop. The size limit ends it as well if
        // the chain ever goes round without passing `first` again.
        for (HWND at = first; order.size() < children.size();) {
            order.push_back(at);
            at = GetNextDlgTabItem(hwnd(), at, FALSE);
            if (at == first || at == nullptr) break;
        }
        EXPECT_EQ(order.size(), 28u);
        // Expects a direct child of the window: for any other handle the search would give the end
        // of the list and an index past the last box.
        auto boxOf = [&](HWND control) {
            auto found = std::find(children.begin(), children.end(), control);
            return boxes[static_cast<std::size_t>(found - children.begin())];
        };
        // Every later stop is compared with every earlier one, not just with its neighbour, so a
        // stop that is far out of place is caught too.
        for (std::size_t a = 0; a < order.size(); ++a) {
            for (std::size_t b = a + 1; b < order.size(); ++b) {
                EXPECT_FALSE(readsBefore(boxOf(order[b]), boxOf(order[a]), dpi))
                    << "Tab stop " << b + 1 << " reads before stop " << a + 1;
            }
        }
    }
}

// Answers every run with exit code 0, and the firewall lets phones through
// from then on.
class AllowingLauncher final : public desktop::ElevatedLauncher {
public:
    desktop::Elevation elevation() override { return desktop::Elevation::administrator; }
    // Stands in for the elevated program: notes what was asked and by which window, and clears
    // `blocks`, which the test's firewall check reads. That is how the next refresh comes to see
    // the firewall open.
    desktop::ElevatedRun run(std::string_view, const std::vector<std::string>& arguments, std::uintptr_t owner) override {
        runs.push_back(arguments);
        owners.push_back(owner);
        blocks = false;
        return {desktop::ElevatedRun::Ended::exited, 0, {}};
    }
    bool blocks = true;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::uintptr_t> owners;
};

// Follows the button through one full round: the firewall check reports a block, a refresh shows
// the button, the click runs the launcher, and a later refresh finds no block and hides it again.
// The launcher and the check are in place before the window is built.
TEST_F(RealWindow, AllowShowsWhileTheFirewallBlocksIsReachedWithTabAndStartsTheFix) {
    AllowingLauncher fix;
    launcher = &fix;
    // The answer depends on `blocks`, so it changes by itself once the launcher has run. The
    // network's name is a message inside the message, and both are put into words only when shown.
    checkFirewall = [&fix](bool) -> std::optional<FirewallBlock> {
        if (!fix.blocks) return std::nullopt;
        return FirewallBlock{"firewall.private Home", i18n::msg("receive.firewall_blocks", "network",
                                                                i18n::msg("firewall.network_private", "name", "Home"))};
    };
    build(kScreen96);
    HWND allow = control(ReceivePanel::kAllowButton);
    ASSERT_NE(allow, nullptr);
    EXPECT_FALSE(IsWindowVisible(allow)) << "receiving is off";
    // IsWindowVisible is true only if the parent is visible as well, so the window has to be shown
    // before a visible button can be seen as one.
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    receive();
    receiverState->state.status = i18n::msg("receive.on", "name", "Test PC #123456", "port", 33821);
    receiverState->state.addresses = {"192.168.1.23"};
    // Changing the receiver's state writes nothing to the controls. The refresh on this timer
    // message picks up the status and asks about the firewall.
    SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    EXPECT_EQ(fromU16(ownWindowText(control(ReceivePanel::kReceiveStatus))),
              "Windows Firewall blocks phones from reaching this PC on \"Home\" (private network).");
    ASSERT_TRUE(IsWindowVisible(allow));
    EXPECT_TRUE(IsWindowEnabled(allow));
    EXPECT_EQ(fromU16(ownWindowText(allow)), "Allow…");
    // Tab reaches it between the name field (disabled while receiving) and
    // the receive button.
    EXPECT_EQ(GetNextDlgTabItem(hwnd(), allow, FALSE), control(ReceivePanel::kReceiveButton));
    // TRUE asks for the previous stop, so this is Shift+Tab from the receive button back to Allow.
    EXPECT_EQ(GetNextDlgTabItem(hwnd(), control(ReceivePanel::kReceiveButton), TRUE), allow);

    // The click is sent, but work it leaves in the message queue is done only by drainMessages.
    // The refresh comes after both, so it already sees the outcome.
    SendMessageW(allow, BM_CLICK, 0, 0);
    drainMessages();
    SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    ASSERT_EQ(fix.runs.size(), 1u);
    EXPECT_EQ(fix.runs[0], desktop::allowFirewallArguments(false));
    // The owner is this window, so that a prompt can belong to it.
    EXPECT_EQ(fix.owners[0], window().hwnd());
    EXPECT_EQ(fromU16(ownWindowText(control(ReceivePanel::kReceiveStatus))),
              "Phones can find this PC as \"Test PC #123456\" at 192.168.1.23");
    EXPECT_FALSE(IsWindowVisible(allow));
}

// Asks the window procedure for colours as a static control does before it paints: it gets a
// device context, sets the text colour and background mode on it, and returns the brush.
TEST_F(RealWindow, LabelsGetTheirColoursOnTheBackgroundBrush) {
    build(kScreen96);
    // A memory device context is enough, since only its settings are read back and nothing is
    // painted.
    HDC dc = CreateCompatibleDC(nullptr);
    struct ColourCase {
        int id;
        bool receiving;
        COLORREF colour;
    };
    const COLORREF normal = RGB(39, 51, 70), muted = RGB(91, 106, 127);
    // Rows that need receiving stand last, because receiving is switched on once and stays on.
    // kReceiveStatus comes twice: in the normal colour while off and in green while on.
    for (auto [id, receiving, colour] : {
             ColourCase{Window::kTitle, false, RGB(20, 46, 77)},
             ColourCase{Window::kSubtitle, false, muted},
             ColourCase{Window::kFooter, false, muted},
             ColourCase{SendPanel::kScanStatus, false, muted},
             ColourCase{ReceivePanel::kFolderNote, false, muted},
             ColourCase{MenuPanel::kMenuStatus, false, muted},
             ColourCase{Window::kIdText, false, normal},
             ColourCase{SendPanel::kSendStatus, false, normal},
             ColourCase{ReceivePanel::kReceiveStatus, false, normal},
             // Receiving from here on.
             ColourCase{ReceivePanel::kReceiveStatus, true, RGB(19, 104, 77)},
             ColourCase{ReceivePanel::kReceiveProgress, true, normal},
         }) {
        SCOPED_TRACE(::testing::Message() << "control " << id << " receiving " << receiving);
        if (receiving && !receiverState) receive();
        const Handle control = window().control(id);
        ASSERT_NE(control, 0u);
        // Values the handler would not leave behind: if it failed to set the colour or the mode,
        // the checks below would find these instead.
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkMode(dc, OPAQUE);
        LRESULT brush = SendMessageW(hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), control);
        EXPECT_EQ(static_cast<Handle>(brush), window().background());
        EXPECT_EQ(GetTextColor(dc), colour);
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    }
    DeleteDC(dc);
}

// Discovery starts with one status and reports another once it is asked. The label therefore shows
// whether a refresh took place: timer 2 must leave "scan.starting", and the refresh timer must
// bring "scan.on".
TEST_F(RealWindow, OnlyTimerOneRefreshesTheWindow) {
    build(kScreen96);
    const i18n::Language& english = window().currentLanguage();
    discover();
    EXPECT_EQ(SendMessageW(hwnd(), WM_TIMER, 2, 0), 0);
    auto summary = [&](const char* status) {
        return english.render(i18n::msg("scan.summary", "status", i18n::msg(status), "count", 0));
    };
    EXPECT_EQ(fromU16(ownWindowText(control(SendPanel::kScanStatus))), summary("scan.starting"));
    EXPECT_EQ(SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0), 0);
    EXPECT_EQ(fromU16(ownWindowText(control(SendPanel::kScanStatus))), summary("scan.on"));
}

// Every message that changes what a control shows, sent anywhere on this thread.
int controlWrites = 0;
// A WH_CALLWNDPROC hook is called before a sent message reaches its window. It only counts and
// passes every call on, so the controls behave as they do without it. For codes other than
// HC_ACTION lParam is not looked at.
LRESULT CALLBACK countControlWrites(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        switch (reinterpret_cast<const CWPSTRUCT*>(lParam)->message) {
            case WM_SETTEXT:
            case WM_ENABLE:
            case LB_RESETCONTENT:
            case LB_ADDSTRING:
            case LB_SETCURSEL:
            case LB_SETHORIZONTALEXTENT:
            case CB_RESETCONTENT:
            case CB_ADDSTRING:
            case CB_SETCURSEL:
                ++controlWrites;
                break;
            default:
                break;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The refresh runs again and again on a timer, so writing unchanged values would make the lists
// flicker and lose their scroll position. The count must be 0 when nothing changed.
TEST_F(RealWindow, ARefreshWithNothingChangedWritesNothingToWindows) {
    build(kScreen96);
    discover({{.key = "3/192.168.1.5", .id = "phone-1", .name = "Pixel", .ip = "192.168.1.20", .port = 39472,
               .localIp = "192.168.1.5", .interfaceIndex = 3, .interfaceName = "Wi-Fi"}});
    // This refresh brings the phone into the list. Without it the counted one would have real work
    // to do, and its writes would be correct.
    SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    ASSERT_EQ(SendMessageW(control(SendPanel::kDevicesList), LB_GETCOUNT, 0, 0), 1);

    // The hook is limited to this thread, so no module handle is needed for the procedure.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, countControlWrites, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    controlWrites = 0;
    SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    int unchanged = controlWrites;

    // The hook does see writes: a new discovery status is exactly one.
    discovery->snapshot.status = i18n::msg("scan.refreshing");
    controlWrites = 0;
    SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    int oneChange = controlWrites;
    // The hook is removed before the counts are compared, so it is gone whether or not they are
    // right.
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(oneChange, 1);
}

// An exception must not leave the window procedure, because its caller is Windows, not C++ code.
// The timer message has to answer 0 as usual, and the window has to stay.
TEST_F(RealWindow, AFailingRefreshDoesNotUnwindIntoWindows) {
    build(kScreen96);
    discoveryFails = true;
    discover();
    EXPECT_EQ(SendMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0), 0);
    EXPECT_TRUE(IsWindow(hwnd()));
    // Even a failing shutdown ends the message loop.
    SendMessageW(hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd()));
    // Discovery was told to close although it fails, so an error on the way does not cut the
    // shutdown short.
    EXPECT_EQ(discovery->closes, 1);
    // drainMessages returns true when it meets WM_QUIT.
    EXPECT_TRUE(drainMessages());
}


// With receiving on, WM_CLOSE is only a question. After No, the window, discovery and the receiver
// must be as they were, which the count of 0 stops shows for the receiver.
TEST_F(RealWindow, ClosingWhileReceivingAsksAndNoKeepsTheWindow) {
    build(kScreen96);
    discover();
    receive();
    // Has to exist before WM_CLOSE is sent: the message box keeps SendMessageW from returning
    // until somebody answers it.
    BoxAnswerer no(IDNO);
    EXPECT_EQ(SendMessageW(hwnd(), WM_CLOSE, 0, 0), 0);
    EXPECT_NE(no.text().find(u16(window().currentLanguage().t("app.close_receiving"))), std::wstring::npos);
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_FALSE(window().closed());
    EXPECT_EQ(receiverState->stops, 0);
}

TEST_F(RealWindow, ClosingDestroysTheWindowStopsEverythingOnceAndEndsTheLoop) {
    build(kScreen96);
    discover();
    receive();
    // Copies of the handles, because the window sets its own to 0 when it closes and they could
    // not be asked about afterwards.
    Fonts fonts = window().look().fonts;
    Handle brush = window().background();
    // Shows that the font exists now, so that a 0 from the same call after closing means it was
    // deleted.
    ASSERT_NE(GetObjectType(reinterpret_cast<HGDIOBJ>(fonts.font)), 0u);

    // Receiving is on, so closing asks first; the answer is yes.
    BoxAnswerer yes(IDYES);
    EXPECT_EQ(SendMessageW(hwnd(), WM_CLOSE, 0, 0), 0);
    EXPECT_NE(yes.text().find(u16(window().currentLanguage().t("app.close_receiving"))), std::wstring::npos);
    EXPECT_FALSE(IsWindow(hwnd()));
    EXPECT_TRUE(window().closed());
    EXPECT_EQ(discovery->closes, 1);
    EXPECT_EQ(receiverState->stops, 1);
    for (Handle object : {fonts.font, fonts.smallFont, fonts.titleFont, fonts.headingFont, brush}) {
        EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(object)), 0u) << "deleted";
    }
    EXPECT_EQ(window().look().fonts.font, 0u);
    EXPECT_EQ(window().background(), 0u);
    // Starts at a value the loop would not give, so the 0 below must have come from the quit
    // message itself.
    WPARAM code = 99;
    EXPECT_TRUE(drainMessages(&code));
    EXPECT_EQ(code, 0u);

    // A second shutdown must find nothing left to do: the counts of closes and stops stay at 1.
    window().shutdown();
    EXPECT_EQ(discovery->closes, 1) << "once only";
    EXPECT_EQ(receiverState->stops, 1);
}

TEST_F(RealWindow, TheMessageLoopDispatchesUntilQuit) {
    build(kScreen96);
    discover();
    PostMessageW(hwnd(), WM_TIMER, kRefreshTimerId, 0);
    // PostQuitMessage only sets a flag, and Windows delivers WM_QUIT once no posted message is
    // left. The timer message is therefore handled first, and then the loop returns. The tests
    // below use the same trick to run the loop for a fixed set of messages.
    PostQuitMessage(0);
    runMessageLoop(window().hwnd());
    EXPECT_EQ(fromU16(ownWindowText(control(SendPanel::kScanStatus))),
              window().currentLanguage().render(i18n::msg("scan.summary", "status", i18n::msg("scan.on"), "count", 0)));
}

TEST_F(RealWindow, TheMessageLoopMovesTheFocusWithTab) {
    build(kScreen96);
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    SetForegroundWindow(hwnd());
    SetFocus(control(ReceivePanel::kNameEdit));
    ASSERT_EQ(GetFocus(), control(ReceivePanel::kNameEdit));
    // The key is posted, not sent, because moving the focus is the loop's work: a key sent
    // straight to the edit would pass the loop by.
    PostMessageW(control(ReceivePanel::kNameEdit), WM_KEYDOWN, VK_TAB, 0);
    PostQuitMessage(0);
    runMessageLoop(window().hwnd());
    // The ID line is no tab stop: the receive button comes next.
    EXPECT_EQ(GetFocus(), control(ReceivePanel::kReceiveButton));
}

// Arrow keys in the receivers list, through the real message loop, only
// select; Enter sends to the receiver reached; a click sends at once.
TEST_F(RealWindow, ArrowKeysInTheReceiversListOnlySelectEnterAndClicksSend) {
    testsupport::TempFolder files("ambrix-keys-");
    // Writes a small file and returns its full path. The stream is a temporary and closes at the
    // end of its statement, so the file is complete before anyone reads it.
    auto make = [&](const char* name) {
        std::ofstream(files.path() / name) << name;
        return files.text() + "\\" + name;
    };
    build(kScreen96);
    discover(phones(3));
    // No receiver is chosen yet, so the file waits as pending. pendingLen falling from 1 to 0 is
    // the sign that it was given to a receiver.
    ASSERT_EQ(queue().addPending({make("one.txt")}, SteadyClock::now()).added, 1);
    window().sync();
    HWND list = control(SendPanel::kDevicesList);
    ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    SetForegroundWindow(hwnd());
    SetFocus(list);
    ASSERT_EQ(GetFocus(), list);

    // Down to the third receiver, passing the first two.
    for (int press = 0; press < 3; ++press) PostMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    PostQuitMessage(0);
    runMessageLoop(window().hwnd());
    // Nothing is selected at first, so the three presses go to rows 0, 1 and 2.
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(selectedKey(), "key-2");
    EXPECT_EQ(queue().pendingLen(), 1) << "the arrow keys sent the files";

    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    PostQuitMessage(0);
    runMessageLoop(window().hwnd());
    EXPECT_EQ(queue().pendingLen(), 0) << "Enter did not send";
    std::vector<sendqueue::Entry> entries = queue().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].device.key, "key-2");

    // A click on the first receiver sends the next file there at once.
    ASSERT_EQ(queue().addPending({make("two.txt")}, SteadyClock::now()).added, 1);
    RECT row{};
    ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)), LB_ERR);
    // Five pixels in from the left and halfway down the row, in the list's own client coordinates
    // as mouse messages carry them.
    const LPARAM at = MAKELPARAM(row.left + 5, (row.top + row.bottom) / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    PostQuitMessage(0);
    runMessageLoop(window().hwnd());
    // The selection was on "key-2", so the click both moved it and sent the file.
    EXPECT_EQ(selectedKey(), "key-0");
    EXPECT_EQ(queue().pendingLen(), 0) << "the click did not send";
}

// A drop as Explorer makes it: DROPFILES and the wide paths, each ended by a
// NUL and the list by one more, at `point` in the window's client area. The
// window frees it (DragFinish).
HGLOBAL makeDrop(const std::vector<std::wstring>& paths, POINT point) {
    std::wstring list;
    for (const std::wstring& path : paths) list += path + L'\0';
    list += L'\0';
    // GHND gives movable memory filled with zeros; it has to be locked to get a pointer. For the
    // paths "a" and "bc" the list is a, NUL, b, c, NUL, NUL: 6 units or 12 bytes after the header.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The paths are found by their distance in bytes from the start of the structure, so this must
    // be the header's size, matching the copy to `drop + 1` below.
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = point;
    // FALSE means that the point is in client coordinates; TRUE would mean screen coordinates.
    drop->fNC = FALSE;
    drop->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(drop + 1));
    GlobalUnlock(memory);
    return memory;
}

// The place of the drop decides what happens: on a receiver's row the files go to that receiver,
// on the file list they join the list. The point therefore has to be converted to the window's
// client area each time.
TEST_F(RealWindow, FilesDroppedOnAReceiverGoThereAndElsewhereJoinTheList) {
    testsupport::TempFolder files("ambrix-drop-");
    auto make = [&](const char* name) {
        std::ofstream(files.path() / name) << name;
        return u16(files.text() + "\\" + name);
    };
    build(kScreen96);
    discover(phones(2));
    window().sync();
    EXPECT_NE(GetWindowLongW(hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "the window takes no drops";

    // Onto the second receiver's row, in the window's client coordinates.
    HWND list = control(SendPanel::kDevicesList);
    RECT row{};
    ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row)), LB_ERR);
    // LB_GETITEMRECT answers in the list's coordinates. MapWindowPoints moves the point into the
    // window's, which is what the drop must carry.
    POINT onRow{row.left + 5, (row.top + row.bottom) / 2};
    MapWindowPoints(list, hwnd(), &onRow, 1);
    SendMessageW(hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({make("one.txt"), make("two.txt")}, onRow)), 0);
    EXPECT_EQ(selectedKey(), "key-1");
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    std::vector<sendqueue::Entry> entries = queue().entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const sendqueue::Entry& entry : entries) EXPECT_EQ(entry.device.key, "key-1");

    // Onto the file list: the files join as handed-over files do, a folder is refused.
    RECT queueRect{};
    GetWindowRect(control(SendPanel::kQueueList), &queueRect);
    // GetWindowRect answers in screen coordinates, so the middle of the list is converted by
    // ScreenToClient before use.
    POINT onQueue{(queueRect.left + queueRect.right) / 2, (queueRect.top + queueRect.bottom) / 2};
    ScreenToClient(hwnd(), &onQueue);
    const int issuesBefore = window().send().issueCount();
    SendMessageW(hwnd(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(makeDrop({make("three.txt"), u16(files.text())}, onQueue)), 0);
    // The earlier drop left two entries in the queue, so the new file is looked for by name and
    // not by its position.
    bool listed = false;
    for (const sendqueue::Entry& entry : queue().entries()) {
        listed = listed || entry.path.ends_with("three.txt");
    }
    EXPECT_TRUE(listed) << "the dropped file is not in the list";
    // Two paths were dropped and the count goes up by one: the file was taken, the folder was not.
    EXPECT_EQ(window().send().issueCount(), issuesBefore + 1) << "the folder was not refused";
}

// Xvfb has no taskbar, so there is no picture to compare. What counts is that each mode, and the
// flashing, can be asked for and the window is still there afterwards.
TEST_F(RealWindow, TaskbarProgressAndFlashingWorkWithOrWithoutATaskbar) {
    build(kScreen96);
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    Shell& shell = win32Shell();
    using Mode = TaskbarProgress::Mode;
    // The last entry is the default value, so the sequence ends with the progress cleared.
    for (const TaskbarProgress& progress : {TaskbarProgress{Mode::normal, 5, 10}, TaskbarProgress{Mode::indeterminate, 0, 0},
                                            TaskbarProgress{Mode::error, 1, 1}, TaskbarProgress{}}) {
        shell.showTaskbarProgress(window().hwnd(), progress);
    }
    shell.flashUntilActive(window().hwnd());
    // The taskbar's own message reaches the window's part and refreshes.
    SendMessageW(hwnd(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_EQ(window().taskbar().shown(), TaskbarProgress{});
}

// The test takes the class name first, so the window's own registration must fail. create has to
// return the localized error with the Windows code inside it and leave no window or control
// behind.
TEST_F(RealWindow, ASecondRegistrationFailsWithTheLocalizedErrorAndBuildsNothing) {
    WNDCLASSEXW taken{};
    taken.cbSize = sizeof taken;
    taken.lpfnWndProc = DefWindowProcW;
    taken.hInstance = GetModuleHandleW(nullptr);
    taken.lpszClassName = L"AmbrixNativeWindow";
    ASSERT_NE(RegisterClassExW(&taken), 0);
    // create is called directly because this test needs the error it returns.
    Error error = create(window(), kScreen96);
    EXPECT_EQ(i18n::errorKey(error), "error.register_window");
    ASSERT_NE(error.cause().find<SystemErrorNode>(), nullptr);
    EXPECT_EQ(error.cause().find<SystemErrorNode>()->code(), static_cast<long>(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_EQ(window().hwnd(), 0u);
    EXPECT_TRUE(window().texts().written().empty()) << "no control made";
}

// Paints the shown window and checks the background; saves the picture when
// AMBRIX_WINDOW_SHOT names a file.
TEST_F(RealWindow, PaintsOnTheBackgroundColour) {
    build(kScreen96);
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    UpdateWindow(hwnd());
    // Erases and paints the window and its children before the call returns, so the picture taken
    // below is finished and does not depend on later paint messages.
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    drainMessages();
    Size size = clientSize(hwnd());
    std::vector<std::uint32_t> pixels = capture(size);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size.width * size.height));
    // Pixels lie row after row from the top, so (5, 5) is at 5 * width + 5. The mask drops the
    // highest byte, which holds no colour.
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * size.width + x)] & 0xFFFFFF; };
    const std::uint32_t background = 0xF6F8FC;  // BGRA in memory: red in the high byte here
    EXPECT_EQ(at(5, 5), background);
    EXPECT_EQ(at(size.width - 5, size.height - 5), background);
    EXPECT_EQ(at(350, 158), background) << "between the first separator and the receiver heading";
    // The title label draws dark text on it.
    int dark = 0;
    // Looks at the title's area only, 34 rows of 324 pixels. The low byte is blue: the title
    // colour has 77 there and the background 252, so 0x80 separates text from ground, smoothed
    // edges included.
    for (int y = 17; y < 51; ++y) {
        for (int x = 76; x < 400; ++x) dark += (at(x, y) & 0xFF) < 0x80 ? 1 : 0;
    }
    EXPECT_GT(dark, 50) << "title text drawn";

    // _wgetenv gives a null pointer when the variable is not set, and then nothing is saved.
    if (const wchar_t* file = _wgetenv(L"AMBRIX_WINDOW_SHOT")) EXPECT_TRUE(saveBitmap(file, pixels, size));
}

// --- Pure parts of the construction ---------------------------------------------

TEST(WindowFitting, UsableDpiReplacesValuesOutside72To384With96) {
    struct Case {
        int reported, usable;
    };
    // Both ends belong to the range: 72 and 384 stay, 71 and 385 become 96. A value outside is
    // replaced, not moved to the nearer end.
    for (auto [reported, usable] : {Case{0, 96}, Case{60, 96}, Case{71, 96}, Case{72, 72}, Case{96, 96},
                                    Case{144, 144}, Case{384, 384}, Case{385, 96}, Case{400, 96}, Case{-5, 96}}) {
        EXPECT_EQ(usableDpi(reported), usable) << reported;
    }
}

// A work area counts only if it has both width and height. Otherwise the whole screen is used,
// starting at 0, 0, even when the bad rectangle began elsewhere, as the one at 50 does.
TEST(WindowFitting, WorkAreaFallsBackToTheScreenWhenMissingOrEmpty) {
    const Size screen{1024, 768};
    EXPECT_EQ(chooseWorkArea(Rect{10, 20, 1000, 700}, screen), (Rect{10, 20, 1000, 700}));
    EXPECT_EQ(chooseWorkArea(std::nullopt, screen), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(chooseWorkArea(Rect{0, 0, 0, 700}, screen), (Rect{0, 0, 1024, 768})) << "no width";
    EXPECT_EQ(chooseWorkArea(Rect{0, 50, 800, 50}, screen), (Rect{0, 0, 1024, 768})) << "no height";
    EXPECT_EQ(chooseWorkArea(Rect{800, 0, 0, 600}, screen), (Rect{0, 0, 1024, 768})) << "reversed";
}

TEST(DownloadsFolder, FallsBackToTheHomeFolderThenToTheRelativeName) {
    // The known folder wins whenever there is one, even on another drive than the home folder.
    EXPECT_EQ(downloadsDirectoryFrom("D:\\Mine\\Downloads", "C:\\Users\\me"), "D:\\Mine\\Downloads");
    EXPECT_EQ(downloadsDirectoryFrom("", "C:\\Users\\me"), "C:\\Users\\me\\Downloads");
    // The home folder already ends in a backslash, and no second one may be added.
    EXPECT_EQ(downloadsDirectoryFrom("", "C:\\Users\\Иван\\"), "C:\\Users\\Иван\\Downloads");
    EXPECT_EQ(downloadsDirectoryFrom("", ""), "Downloads");
}

TEST(DownloadsFolder, IsTheKnownFolderOfThisUser) {
    std::string folder = downloadsDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.ends_with("\\Downloads")) << folder;
    EXPECT_NE(folder.find(':'), std::string::npos) << "absolute: " << folder;
}

// --- Control operations ------------------------------------------------------------

TEST(Utf16ForWindows, DropsNulsAndReplacesInvalidBytes) {
    // The length is given because the text holds NULs: built from the pointer alone, the string
    // would end after "a".
    EXPECT_EQ(u16(std::string("a\0b\0", 4)), L"ab");
    EXPECT_EQ(u16("Привет"), L"Привет");
    // U+1F4C1 is above 0xFFFF and needs two units: less 0x10000 it is 0xF4C1, whose upper ten bits
    // 0x3D give D83D and whose lower ten bits 0xC1 give DCC1.
    EXPECT_EQ(u16("\xF0\x9F\x93\x81"), std::wstring(L"\xD83D\xDCC1"));
    // The byte FF does not occur in UTF-8, so it becomes U+FFFD and the text before it is kept.
    EXPECT_EQ(u16("a\xFF"), std::wstring(L"a\xFFFD"));
    EXPECT_EQ(u16(""), L"");
    // The way back differs: the text ends at the first NUL, where u16 skips it and goes on.
    EXPECT_EQ(fromU16(std::wstring(L"ab\0cd", 5)), "ab");
}

// Gives each test a hidden popup as the parent for real controls, so Win32Controls can be checked
// without the application's window. Results are read back with plain Windows calls where possible,
// so that a pair of matching mistakes in the class does not go unnoticed.
class ControlsOnAParent : public ::testing::Test {
protected:
    ControlsOnAParent() : controls(thisModule()) {
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~ControlsOnAParent() override {
        // Destroying the parent destroys its children too, so the tests need not remove the
        // controls they make. Messages left over are drained so that they do not reach the next
        // test.
        DestroyWindow(parent);
        drainMessages();
    }
    // Every control gets the same place and id: 200 × 100 at 5, 6 makes the rectangle 5, 6, 205,
    // 106, and the id is 77.
    Handle make(std::string className, std::uint32_t style = 0, std::string text = "") {
        return controls.create({.className = std::move(className), .text = std::move(text), .style = style,
                                .x = 5, .y = 6, .width = 200, .height = 100, .id = 77, .parent = toHandle(parent)});
    }
    Win32Controls controls;
    HWND parent = nullptr;
};

TEST_F(ControlsOnAParent, CreateMakesAVisibleChildWithTheGivenIdAndText) {
    Handle label = make("STATIC", SS_NOPREFIX, "Größe & Σ");
    ASSERT_NE(label, 0u);
    EXPECT_EQ(GetParent(toHwnd(label)), parent);
    EXPECT_EQ(GetDlgCtrlID(toHwnd(label)), 77);
    // Only SS_NOPREFIX was asked for; WS_CHILD and WS_VISIBLE are added by create.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(toHwnd(label), GWL_STYLE)), WS_CHILD | WS_VISIBLE | SS_NOPREFIX);
    EXPECT_EQ(rectInParent(toHwnd(label)), (Rect{5, 6, 205, 106}));
    EXPECT_EQ(controls.text(label), "Größe & Σ");
    // A class Windows does not know gives handle 0, not an exception.
    EXPECT_EQ(make("NoSuchClass"), 0u);
}

TEST_F(ControlsOnAParent, TextIsReadUpTo32000Units) {
    Handle label = make("STATIC");
    controls.setText(label, std::string(40000, 'x'));
    // Windows holds all 40000 units. The limit applies to reading, which cuts off the rest without
    // an error.
    EXPECT_EQ(GetWindowTextLengthW(toHwnd(label)), 40000);
    EXPECT_EQ(controls.text(label), std::string(32000, 'x'));
    // The length of 9 counts the NUL between the two words of 4 letters. setText drops it, so
    // "drei" is not lost.
    controls.setText(label, std::string("zwei\0drei", 9));
    EXPECT_EQ(controls.text(label), "zweidrei");
    controls.setText(label, "");
    EXPECT_EQ(controls.text(label), "");
}

TEST_F(ControlsOnAParent, ListBoxOperations) {
    // Without LBS_SORT the lines stay in the order they were added, so the index 2 below is
    // "three".
    Handle list = make("LISTBOX", LBS_NOTIFY | WS_VSCROLL);
    for (const char* line : {"один", "two", "three"}) controls.listAdd(list, line);
    EXPECT_EQ(SendMessageW(toHwnd(list), LB_GETCOUNT, 0, 0), 3);
    wchar_t first[16]{};
    SendMessageW(toHwnd(list), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_EQ(std::wstring(first), L"один");
    EXPECT_EQ(controls.listSelected(list), -1);
    controls.listSelect(list, 2);
    EXPECT_EQ(controls.listSelected(list), 2);
    // -1 takes the selection away, and the same value is returned when nothing is selected.
    controls.listSelect(list, -1);
    EXPECT_EQ(controls.listSelected(list), -1);
    controls.listSetExtent(list, 640);
    EXPECT_EQ(SendMessageW(toHwnd(list), LB_GETHORIZONTALEXTENT, 0, 0), 640);
    controls.listReset(list);
    EXPECT_EQ(SendMessageW(toHwnd(list), LB_GETCOUNT, 0, 0), 0);
}

TEST_F(ControlsOnAParent, ComboBoxOperations) {
    Handle combo = make("COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL);
    for (const char* entry : {"English", "Русский"}) controls.comboAdd(combo, entry);
    EXPECT_EQ(SendMessageW(toHwnd(combo), CB_GETCOUNT, 0, 0), 2);
    controls.comboSelect(combo, 1);
    EXPECT_EQ(controls.comboSelected(combo), 1);
    // In a CBS_DROPDOWNLIST combo the window text is the selected entry, so reading the text shows
    // the selection as well.
    EXPECT_EQ(controls.text(combo), "Русский");
    controls.comboReset(combo);
    EXPECT_EQ(SendMessageW(toHwnd(combo), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(controls.comboSelected(combo), -1);
}

TEST_F(ControlsOnAParent, EnableFontIconLimitAndRepaint) {
    Handle edit = make("EDIT", ES_AUTOHSCROLL);
    controls.enable(edit, false);
    EXPECT_FALSE(IsWindowEnabled(toHwnd(edit)));
    controls.enable(edit, true);
    EXPECT_TRUE(IsWindowEnabled(toHwnd(edit)));

    controls.limitText(edit, 100);
    EXPECT_EQ(SendMessageW(toHwnd(edit), EM_GETLIMITTEXT, 0, 0), 100);

    HFONT font = CreateFontW(-13, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe UI");
    controls.setFont(edit, reinterpret_cast<Handle>(font));
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(toHwnd(edit), WM_GETFONT, 0, 0)), font);

    Handle icon = make("STATIC", SS_ICON);
    HICON image = LoadIconW(nullptr, IDI_APPLICATION);
    controls.setIcon(icon, reinterpret_cast<Handle>(image));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(toHwnd(icon), STM_GETICON, 0, 0)), image);

    // A hidden window collects no update region, so the parent is shown first, without taking the
    // activation.
    ShowWindow(parent, SW_SHOWNA);
    UpdateWindow(parent);
    // Clears whatever showing the window left to be painted, so the region found below comes from
    // invalidate alone.
    ValidateRect(toHwnd(edit), nullptr);
    controls.invalidate(edit);
    RECT update{}, client{};
    EXPECT_TRUE(GetUpdateRect(toHwnd(edit), &update, FALSE));
    GetClientRect(toHwnd(edit), &client);
    EXPECT_TRUE(EqualRect(&update, &client)) << "the whole control";
    // The edit goes first because it still uses the font, which belongs to the test and is deleted
    // here by hand.
    DestroyWindow(toHwnd(edit));
    DeleteObject(font);
}

// Handle 0 stands for a control that was not made. Writing to it must have no effect, and reading
// gives the empty text or -1, as from an empty control, so callers need no check of their own.
TEST(Win32ControlsNone, EveryOperationOnHandleZeroDoesNothing) {
    Win32Controls controls(thisModule());
    controls.setText(0, "x");
    controls.enable(0, false);
    controls.invalidate(0);
    controls.setFont(0, 1);
    controls.setIcon(0, 1);
    controls.limitText(0, 5);
    controls.listReset(0);
    controls.listAdd(0, "x");
    controls.listSelect(0, 1);
    controls.listSetExtent(0, 5);
    controls.comboReset(0);
    controls.comboAdd(0, "x");
    controls.comboSelect(0, 1);
    EXPECT_EQ(controls.text(0), "");
    EXPECT_EQ(controls.listSelected(0), -1);
    EXPECT_EQ(controls.comboSelected(0), -1);
}

// The box shows the UTF-8 text and caption, and its answer comes back.
TEST(Win32ControlsMessage, ShowsTextAndCaptionAndReturnsTheAnswer) {
    Win32Controls controls(thisModule());
    std::atomic<bool> found = false;
    std::wstring shown;
    // message returns only after the box is answered, so a second thread has to find and answer
    // it. It looks every 25 ms, up to 400 times, which makes 10 seconds.
    std::thread answer([&] {
        for (int attempt = 0; attempt < 400 && !found; ++attempt) {
            HWND box = FindWindowW(L"#32770", L"Заголовок ✓");
            if (box != nullptr) {
                for (HWND child : childrenOf(box)) {
                    if (lower(classOf(child)) == L"static") shown += ownWindowText(child);
                }
                found = true;
                // The box handles this as a press of No and closes, which lets message return
                // IDNO.
                PostMessageW(box, WM_COMMAND, IDNO, 0);
                return;
            }
            Sleep(25);
        }
    });
    // sizeof counts the NUL at the end, which is taken off, while the one inside stays. The box
    // must show the text beyond it, with the NUL dropped.
    constexpr char text[] = "Текст\0 сообщения";
    int result = controls.message(0, std::string(text, sizeof text - 1), "Заголовок ✓", MB_YESNO | MB_ICONQUESTION);
    // `shown` is written by the other thread without a lock, so it may be read only after the
    // join.
    answer.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(result, IDNO);
    EXPECT_NE(shown.find(L"Текст сообщения"), std::wstring::npos);
}

// --- Start-up: the instance mutex -----------------------------------------------------

TEST(SingleInstance, TheFirstStartHoldsTheMutexAndASecondOneIsRefused) {
    // The mutex's handle marks the first start and is held until it is closed. A later start gets
    // 0 and tries to hand its files to the window of the first; here that fails, and the error
    // says that nobody confirmed.
    Acquired first = acquireOrForward({});
    ASSERT_FALSE(first.error) << first.error.text();
    ASSERT_NE(first.mutex, 0u);
    EXPECT_FALSE(first.forwarded);
    // No window answers here: a short deadline instead of the real 25 s.
    Acquired second = acquireOrForward({"a.txt"}, ForwardTiming{std::chrono::milliseconds(300),
                                                                std::chrono::milliseconds(50), 200});
    EXPECT_EQ(second.mutex, 0u);
    EXPECT_FALSE(second.forwarded) << "nothing was handed over";
    EXPECT_EQ(i18n::errorKey(second.error), "ipc.no_confirmation");
    // A named mutex is gone once its last handle is closed, so the next start counts as the first
    // again.
    CloseHandle(reinterpret_cast<HANDLE>(first.mutex));
    Acquired again = acquireOrForward({});
    EXPECT_FALSE(again.error);
    EXPECT_NE(again.mutex, 0u);
    CloseHandle(reinterpret_cast<HANDLE>(again.mutex));
}

}  // namespace
}  // namespace ambrix::app
