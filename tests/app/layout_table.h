// Reading the window's layout as its parts declare it (Window::layout): the
// box each control takes, and the properties that both the fake-control tests
// and the real-window tests under Wine check of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/window.h"

namespace ambrix::app::testing {

inline constexpr std::uint32_t kTabStop = 0x10000;  // WS_TABSTOP

// A combo box's height is that of its drop-down list; closed, it is no taller
// than this.
inline constexpr int kClosedComboHeight = 30;

// A rectangle in 96-DPI units, right and bottom exclusive.
struct Box {
    int left, top, right, bottom;
};

// Where a row's control shows when nothing is open: a combo box at its
// closed height.
inline Box visibleBox(const ControlRow& row) {
    int height = row.className == "COMBOBOX" && row.height > kClosedComboHeight ? kClosedComboHeight : row.height;
    return {row.x, row.y, row.x + row.width, row.y + height};
}

inline bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The window at its smallest is read in five regions, in this order: the
// header across the top, the left column, the right column, then the bottom
// band of the left column (the public-networks switch and Remove) and that of
// the right one (the send buttons and the Explorer menu) (96-DPI units).
inline constexpr int kColumnsTop = 76;
inline constexpr int kRightColumnLeft = 556;
inline constexpr int kLeftBandTop = 540;
inline constexpr int kRightBandTop = 390;

// The region of a box of the window at its smallest at `dpi`: 0 to 4 in
// reading order.
inline int regionOf(const Box& box, int dpi = 96) {
    auto px = [dpi](int value) { return (value * dpi + 48) / 96; };
    if (box.top < px(kColumnsTop)) return 0;
    if (box.left < px(kRightColumnLeft)) return box.top >= px(kLeftBandTop) ? 3 : 1;
    return box.top >= px(kRightBandTop) ? 4 : 2;
}

// Reading order: the regions in turn; within one, on a shared line (vertical
// spans that overlap) left before right, otherwise top before bottom. True
// when `b` must come before `a`.
inline bool readsBefore(const Box& b, const Box& a, int dpi = 96) {
    if (int rb = regionOf(b, dpi), ra = regionOf(a, dpi); rb != ra) return rb < ra;
    bool sameLine = a.top < b.bottom && b.top < a.bottom;
    return sameLine ? b.left < a.left : b.top < a.top;
}

}  // namespace ambrix::app::testing
