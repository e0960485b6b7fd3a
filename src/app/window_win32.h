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
#include <vector>

#include "app/window.h"
#include "app/window_place.h"
#include "base/error.h"

namespace ambrix::app {

// What create needs to know about the screen. measureScreen reads it from the
// system; tests hand in other screens.
struct Screen {
    int reportedDpi = 0;  // LOGPIXELSX of the screen; 0 when there is no screen DC
    Rect workArea;        // the usable part of the primary monitor
    // Every monitor, the primary first, each with its own DPI; none: one
    // monitor, the work area at the reported DPI.
    std::vector<Monitor> monitors;
};
Screen measureScreen();

// The screen's DPI as the window uses it: 96 instead of anything outside
// 72..384 (or 0, no screen DC).
int usableDpi(int reported);

// The work area: the reported one when the call succeeded and it is not empty
// (left < right and top < bottom), else the whole screen from (0, 0).
Rect chooseWorkArea(std::optional<Rect> reported, Size screen);

// The monitors as the window sees them: those of `screen`, or the one its
// work area makes, each DPI made usable.
std::vector<Monitor> monitorsOf(const Screen& screen);

// The window's style: WS_OVERLAPPEDWINDOW (a caption, a system menu, a
// sizing border, the minimise and maximise buttons).
inline constexpr unsigned long kWindowStyle = 0x00CF0000;

// The outer size of a window of kWindowStyle around a client area of
// `client` at `dpi` (AdjustWindowRectExForDpi where the system has it).
Size outerSizeAround(Size client, int dpi);
// The smallest outer size of the window at `dpi`, and the one it opens with
// when nothing was kept.
Size minimumOuterSize(int dpi);
Size preferredOuterSize(int dpi);
inline constexpr unsigned kBackgroundRgb = 0xFCF8F6;  // COLORREF of RGB(246, 248, 252)

// "Segoe UI" at `size` pixels (at 96 DPI, scaled to `dpi`) and `weight`; 0
// when the font cannot be made.
Handle makeFont(int dpi, int size, int weight);

// Builds the window: where it opens and at which DPI (chooseOpening, from
// the place kept in the settings), brush, fonts, icons, the class
// "AmbrixNativeWindow", the top-level window, then window.build().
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
