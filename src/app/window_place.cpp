/*
 * Turns the saved place, or its absence, into an opening rectangle by integer arithmetic alone,
 * keeping no state between calls. Sizes are settled by fitLength before any position, because
 * keepWithin and centreIn both need the final size. A saved place that overlaps a monitor returns
 * early; everything else falls through to the front of the monitor list, so the order of that list
 * matters.
 */
#include "app/window_place.h"

#include <algorithm>
#include <array>

namespace ambrix::app {
namespace {

constexpr Monitor kNoMonitor{{0, 0, 1024, 768}, {0, 0, 1024, 768}, 96};

int overlapArea(const Rect& a, const Rect& b) {
    const int width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    // Both signs are tested because rectangles apart in both directions give two negative lengths
    // with a positive product: -10 by -20 would count as 200.
    return width > 0 && height > 0 ? width * height : 0;
}

// The monitor `rect` overlaps most; null when it overlaps none.
const Monitor* monitorOf(const Rect& rect, std::span<const Monitor> monitors) {
    const Monitor* best = nullptr;
    int bestArea = 0;
    for (const Monitor& monitor : monitors) {
        // The strict comparison keeps the earlier monitor on a tie and leaves the result null when
        // edges merely touch.
        if (int area = overlapArea(rect, monitor.area); area > bestArea) {
            best = &monitor;
            bestArea = area;
        }
    }
    return best;
}

// `wanted` no larger than `room` and no smaller than `minimum`; the minimum
// wins where the two disagree.
int fitLength(int wanted, int room, int minimum) { return std::max(std::min(wanted, room), minimum); }

// `start` moved so that `length` from it stays within [low, high), the low
// edge winning when it cannot.
int keepWithin(int start, int length, int low, int high) { return std::max(std::min(start, high - length), low); }

}  // namespace

Point centreIn(Rect workArea, Size window) {
    int x = workArea.left + (workArea.width() - window.width) / 2;
    int y = workArea.top + (workArea.height() - window.height) / 2;
    return {std::max(x, workArea.left), std::max(y, workArea.top)};
}

Opening chooseOpening(const std::optional<config::WindowPlace>& saved, std::span<const Monitor> monitors,
                      const SizeAtDpi& minimum, const SizeAtDpi& preferred) {
    // Declared at function scope because the span only refers to it and is read until the return.
    const std::array<Monitor, 1> none{kNoMonitor};
    if (monitors.empty()) monitors = none;
    if (saved) {
        const Rect was{saved->left, saved->top, saved->left + saved->width, saved->top + saved->height};
        if (const Monitor* monitor = monitorOf(was, monitors)) {
            const Rect& work = monitor->workArea;
            const Size least = minimum(monitor->dpi);
            const int width = fitLength(saved->width, work.width(), least.width);
            const int height = fitLength(saved->height, work.height(), least.height);
            // Takes the fitted width: in a work area from 0 to 1920, a left edge of 1800 with
            // width 800 becomes 1120.
            const int left = keepWithin(was.left, width, work.left, work.right);
            const int top = keepWithin(was.top, height, work.top, work.bottom);
            return {{left, top, left + width, top + height}, monitor->dpi, saved->maximized};
        }
    }
    const Monitor& primary = monitors.front();
    const Rect& work = primary.workArea;
    const Size least = minimum(primary.dpi);
    const Size wanted = saved ? Size{saved->width, saved->height} : preferred(primary.dpi);
    // A work area 1024 wide leaves room for 1012, which centring turns into 6 pixels on each side.
    const Size size{fitLength(wanted.width, work.width() - kFitMargin, least.width),
                    fitLength(wanted.height, work.height() - kFitMargin, least.height)};
    const Point at = centreIn(work, size);
    return {{at.x, at.y, at.x + size.width, at.y + size.height}, primary.dpi, saved && saved->maximized};
}

}  // namespace ambrix::app
