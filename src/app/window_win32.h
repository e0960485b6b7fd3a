// The Win32 side of the application window: measuring the screen, the fonts,
// icons and brush, the window class, the top-level window itself, its window
// procedure and the message loop. The controls and everything they show are
// the portable Window's (window.h); this layer builds the frame around them and
// routes Windows messages to it. GUI thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/window.h"
#include "base/error.h"

namespace ambrix::app {

// Pixel rectangle and size, as Windows reports them.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// What create needs to know about the screen. measureScreen reads it from the
// system; tests hand in other screens.
struct Screen {
    int reportedDpi = 0;  // LOGPIXELSX of the screen; 0 when there is no screen DC
    Rect workArea;        // the usable part of the desktop
};
Screen measureScreen();

// The screen's DPI as the window uses it: 96 instead of anything outside
// 72..384 (or 0, no screen DC).
int usableDpi(int reported);

// The work area: the reported one when the call succeeded and it is not empty
// (left < right and top < bottom), else the whole screen from (0, 0).
Rect chooseWorkArea(std::optional<Rect> reported, Size screen);

// Margin the outer window keeps to the work area's width and height.
inline constexpr int kFitMargin = 12;
// The DPI is never lowered below this to make the window fit.
inline constexpr int kMinFitDpi = 48;

// The DPI at which the window fits the work area: starting at `dpi`, lowered by
// 1 while the outer size at that DPI exceeds the work area less kFitMargin in
// either direction, never below kMinFitDpi (then the window may be too large).
int fitDpi(int dpi, Size workArea, const std::function<Size(int dpi)>& outerSizeAt);

// Top-left corner that centres `window` in `workArea` (integer halves towards
// zero), pushed right or down onto the work area's left or top edge, so a
// window too large for it sticks to its top-left corner.
Point centreIn(Rect workArea, Size window);

// The window's style: WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX.
inline constexpr unsigned long kWindowStyle = 0x00CA0000;
inline constexpr unsigned kBackgroundRgb = 0xFCF8F6;  // COLORREF of RGB(246, 248, 252)

// "Segoe UI" at `size` pixels (at 96 DPI, scaled to `dpi`) and `weight`; 0
// when the font cannot be made.
Handle makeFont(int dpi, int size, int weight);

// Builds the window: DPI and fitting, brush, fonts, icons, the class
// "AmbrixNativeWindow", the centred top-level window, then window.build().
// Fails with the LocalErrors error.register_window or error.create_window
// wrapping the system's error; nothing further is built then. Call once per
// process (the class stays registered); set the process window first so the
// window procedure finds the record while the window is being created.
Error create(Window& window);
Error create(Window& window, const Screen& screen);

// The record the window procedure works on; null sends every message to
// DefWindowProcW.
void setProcessWindow(Window* window);
Window* processWindow();

// Posted by a transfer's task when it ends (WM_APP + 42): Window::onWake.
inline constexpr unsigned kWakeMessage = 0x8000 + 42;

// The window's wake: posts kWakeMessage to the window that `target` holds;
// nothing while it holds 0 (before the window exists, after it is gone).
std::shared_ptr<CoalescedWake> windowWake(std::shared_ptr<std::atomic<Handle>> target);

// Runs the message loop until WM_QUIT (or a failing GetMessageW), giving the
// window's controls the dialog keyboard interface (Tab between them).
void runMessageLoop(Handle window);

// The user's Downloads folder: the known folder FOLDERID_Downloads, else
// %USERPROFILE%\Downloads, else the relative path "Downloads". Never fails.
std::string downloadsDirectory();

// The choice downloadsDirectory makes, given the known folder's path and the
// home folder (each empty when unknown).
std::string downloadsDirectoryFrom(std::string_view knownFolder, std::string_view home);

}  // namespace ambrix::app
