// A part of the window: the controls it owns, declared as layout rows in the
// part's own file, their handles kept by control id, and the commands of its
// controls. The Window creates every part's rows in one creation order (also
// the Tab order) and routes each WM_COMMAND to the part whose row has the
// control's id. Adding a control means adding a row (and, when it is a
// command, a case of the part's command) in that part alone. GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "app/controls.h"

namespace ambrix::app {

// The four fonts of the window.
enum class FontRole { none, normal, small, title, heading };

// What a control shows when it is made: nothing yet, a fixed text, a catalogue
// key (written by applyLocale in the current language), or what its part says
// (initialText).
enum class Caption { empty, fixed, key, fromPart };

// How a part's label or text is coloured.
enum class TextStyle { normal, title, muted, receiving, warning };

// How a control follows a client area larger than the window's smallest: the
// share, in percent, of the extra width that moves its left edge and that
// widens it, and of the extra height that moves its top edge and that makes
// it taller. All 0 (a row that says nothing): the control stays where the row
// puts it, at its size, anchored at the top left.
struct Stretch {
    int moveX = 0, growX = 0, moveY = 0, growY = 0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// The common ways of following the window's size.
namespace follow {
inline constexpr Stretch kRight{100, 0, 0, 0};          // stays at the right edge
inline constexpr Stretch kWidth{0, 100, 0, 0};          // as wide as the window allows
inline constexpr Stretch kBottom{0, 0, 100, 0};         // stays at the bottom edge
inline constexpr Stretch kBottomWidth{0, 100, 100, 0};  // at the bottom, as wide as allowed
}  // namespace follow

// One control of the window: its place in the creation order, where it goes
// (at 96 DPI, in the window at its smallest), what it is, and how it starts.
struct ControlRow {
    int order = 0;  // ascending over all parts' rows: the creation and Tab order
    std::string_view className;
    int id = 0;  // 0 for a control nobody addresses again
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    FontRole font = FontRole::none;
    Caption caption = Caption::empty;
    std::string_view text;  // the fixed text or the catalogue key
    bool command = false;   // its WM_COMMAND goes to the part
    int textLimit = 0;      // an edit field's limit (EM_LIMITTEXT); 0: none
    bool headerIcon = false;  // shows the window's icon
    Stretch stretch = {};     // how it follows a larger window; none: fixed
};

// `row` following a larger window as `stretch` says.
constexpr ControlRow stretched(ControlRow row, Stretch stretch) {
    row.stretch = stretch;
    return row;
}

// Where a row's control goes in a client area `extra` device pixels wider and
// taller than the smallest (negative counts as 0), at `dpi`: its row scaled,
// then moved and grown by its shares of the extra.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};
constexpr int scaleToDpi(int value, int dpi) { return (value * dpi + 48) / 96; }
constexpr Placement placeRow(const ControlRow& row, int dpi, int extraWidth, int extraHeight) {
    const int w = extraWidth > 0 ? extraWidth : 0;
    const int h = extraHeight > 0 ? extraHeight : 0;
    const Stretch& s = row.stretch;
    return {scaleToDpi(row.x, dpi) + w * s.moveX / 100, scaleToDpi(row.y, dpi) + h * s.moveY / 100,
            scaleToDpi(row.width, dpi) + w * s.growX / 100, scaleToDpi(row.height, dpi) + h * s.growY / 100};
}

// The kinds of rows, named after how the layout describes each control.
constexpr ControlRow labelRow(int order, int id, std::string_view text, int x, int y, int width, int height,
                              FontRole font) {
    return {order, "STATIC", id, style::kSsNoPrefix, 0, x, y, width, height, font,
            text.empty() ? Caption::empty : Caption::fixed, text};
}
constexpr ControlRow keyLabelRow(int order, int id, std::string_view key, int x, int y, int width, int height,
                                 FontRole font) {
    return {order, "STATIC", id, style::kSsNoPrefix, 0, x, y, width, height, font, Caption::key, key};
}
// A label that names the input made right after it: its caption may hold an
// access key ("&Name", no SS_NOPREFIX), with which Alt moves the focus to that
// input, and a screen reader reads it as the input's name. `key` empty: its
// part writes the caption.
constexpr ControlRow fieldLabelRow(int order, int id, std::string_view key, int x, int y, int width, int height,
                                   FontRole font) {
    return {order, "STATIC", id, 0, 0, x, y, width, height, font, key.empty() ? Caption::empty : Caption::key, key};
}
constexpr ControlRow buttonRow(int order, int id, std::string_view key, int x, int y, int width, int height) {
    return {order, "BUTTON", id, style::kWsTabStop, 0, x, y, width, height, FontRole::normal,
            key.empty() ? Caption::empty : Caption::key, key, true};
}

// A part's controls: its rows, the handles they got, and its commands.
class WindowPart {
public:
    WindowPart() = default;
    WindowPart(const WindowPart&) = delete;
    WindowPart& operator=(const WindowPart&) = delete;
    virtual ~WindowPart() = default;

    // The part's controls, each with its place in the creation order.
    virtual std::span<const ControlRow> rows() const = 0;
    // The starting text of a Caption::fromPart row.
    virtual std::string initialText(const ControlRow& /*row*/) const { return {}; }
    // WM_COMMAND from a control of a row marked `command`, with its
    // notification code.
    virtual void command(int /*id*/, int /*code*/) {}
    // How a static control of the part is coloured; normal for any other.
    virtual TextStyle textStyle(Handle /*control*/) const { return TextStyle::normal; }

    // The Window hands each row's handle over once the control exists (0 when
    // it could not be made).
    void created(const ControlRow& row, Handle handle) {
        if (row.id != 0) handles_[row.id] = handle;
    }
    // The handle of the part's control `id`; 0 before it exists or when it
    // could not be made.
    Handle control(int id) const {
        auto found = handles_.find(id);
        return found == handles_.end() ? 0 : found->second;
    }

private:
    std::map<int, Handle> handles_;
};

}  // namespace ambrix::app
