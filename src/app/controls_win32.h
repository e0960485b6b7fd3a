// The control operations of the window, carried out with Win32 on the GUI
// thread. Handles are the HWND values of the controls, 0 meaning none.
#pragma once

#include <string>
#include <string_view>

#include "app/controls.h"

namespace ambrix::app {

// Any text for Windows: UTF-8 to UTF-16 with every embedded NUL removed first,
// so the conversion cannot fail and no text is cut short at a NUL. Invalid
// UTF-8 bytes become U+FFFD. c_str() of the result is NUL-terminated.
std::wstring u16(std::string_view text);

// The inverse, for texts read back from Windows: decodes up to the first NUL.
std::string fromU16(std::wstring_view text);

// Longest text read back from a control, in UTF-16 units.
inline constexpr int kMaxReadText = 32000;

class Win32Controls final : public Controls {
public:
    // `instance` is the module that owns the controls (GetModuleHandleW(nullptr)
    // for the program).
    explicit Win32Controls(Handle instance) : instance_(instance) {}

    Handle create(const ChildControl& child) override;
    void setText(Handle control, std::string_view text) override;
    std::string text(Handle control) override;
    void enable(Handle control, bool enabled) override;
    void show(Handle control, bool shown) override;
    void invalidate(Handle control) override;
    void setFont(Handle control, Handle font) override;
    void setIcon(Handle control, Handle icon) override;
    void limitText(Handle edit, int limit) override;
    void move(Handle control, int x, int y, int width, int height) override;

    void listReset(Handle list) override;
    void listInsert(Handle list, int index, std::string_view line) override;
    void listDelete(Handle list, int index) override;
    int listTop(Handle list) override;
    void listSetTop(Handle list, int index) override;
    void setRedraw(Handle control, bool redraw) override;
    void setProgress(Handle bar, int position, int range) override;
    void listAdd(Handle list, std::string_view line) override;
    void listSelect(Handle list, int index) override;
    int listSelected(Handle list) override;
    void listSetExtent(Handle list, int pixels) override;

    void comboReset(Handle combo) override;
    void comboAdd(Handle combo, std::string_view entry) override;
    void comboSelect(Handle combo, int index) override;
    int comboSelected(Handle combo) override;

    int message(Handle owner, std::string_view text, std::string_view caption, unsigned flags) override;

private:
    Handle instance_;
};

}  // namespace ambrix::app
