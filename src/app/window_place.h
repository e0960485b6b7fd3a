// Where the window opens: the place it had when it last closed, on the
// monitor it was on, or, when that monitor is gone or nothing was kept,
// centred on the primary monitor at a size that fits. Portable: the Win32
// layer measures the monitors and the frame, this decides.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "config/config.h"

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

// One monitor: all of it, the part not covered by the taskbar, and its DPI.
struct Monitor {
    Rect area;
    Rect workArea;
    int dpi = 96;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Margin the outer window keeps to the work area's width and height when it
// opens at a size of its own choosing.
inline constexpr int kFitMargin = 12;

// Top-left corner that centres `window` in `workArea` (integer halves towards
// zero), pushed right or down onto the work area's left or top edge, so a
// window too large for it sticks to its top-left corner.
Point centreIn(Rect workArea, Size window);

// How the window opens: its outer rectangle in screen pixels, the DPI of the
// monitor it opens on, and whether it opens maximised.
struct Opening {
    Rect rect;
    int dpi = 96;
    bool maximized = false;
    friend bool operator==(const Opening&, const Opening&) = default;
};

// The outer size of the window at a DPI: the smallest it may be, and the one
// it would like to open with.
using SizeAtDpi = std::function<Size(int dpi)>;

// Where the window opens, given the monitors (the first is the primary; none
// counts as a 1024 × 768 one at 96 DPI):
// - with a `saved` place that overlaps a monitor: on the monitor it overlaps
//   most, at its saved size, moved (and, if larger, shrunk) so that it lies
//   within that monitor's work area, never smaller than `minimum` at that
//   monitor's DPI; maximised as it was;
// - otherwise (nothing saved, or its monitor is gone): on the primary
//   monitor, centred, at the saved size or else `preferred`, kept within the
//   work area less kFitMargin and never smaller than `minimum`.
// A window whose minimum exceeds the work area sticks to its top-left corner.
Opening chooseOpening(const std::optional<config::WindowPlace>& saved, std::span<const Monitor> monitors,
                      const SizeAtDpi& minimum, const SizeAtDpi& preferred);

}  // namespace ambrix::app
