/*
 * Carries out each control operation with one or two Win32 calls on the given handle. Outgoing
 * text passes through u16 and text read back passes through fromU16, so callers deal in UTF-8
 * only. Operations that are window messages go through send, which ignores the handle 0; those
 * that call a window function directly test for 0 themselves. The object holds nothing but the
 * module handle, so the controls themselves keep all texts, selections and positions.
 */
#include "app/controls_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/utf.h"

namespace ambrix::app {
namespace {

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

// SendMessageW on a control; nothing at all for the handle 0.
LRESULT send(Handle control, UINT message, WPARAM wParam, LPARAM lParam) {
    if (control == 0) return 0;
    return SendMessageW(toHwnd(control), message, wParam, lParam);
}

// The result borrows the string's buffer, so callers keep the string in a named local until send
// returns. SendMessageW returns only after the control has handled the message.
LPARAM textParam(const std::wstring& text) { return reinterpret_cast<LPARAM>(text.c_str()); }

}  // namespace

std::wstring u16(std::string_view text) {
    std::string withoutNul;
    withoutNul.reserve(text.size());
    // Dropping single bytes cannot split a character, because a zero byte never occurs inside a
    // multi-byte UTF-8 sequence.
    std::ranges::copy_if(text, std::back_inserter(withoutNul), [](char c) { return c != '\0'; });
    return toWide(withoutNul);
}

std::string fromU16(std::wstring_view text) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find(L'\0'));
    return fromWide(text);
}

Handle Win32Controls::create(const ChildControl& child) {
    std::wstring className = u16(child.className);
    std::wstring text = u16(child.text);
    // For a child window the menu parameter carries the control's id, which WM_COMMAND later
    // reports. A failed creation gives a null HWND, hence the handle 0.
    HWND control = CreateWindowExW(child.exStyle, className.c_str(), text.c_str(),
                                   child.style | WS_CHILD | WS_VISIBLE, child.x, child.y, child.width, child.height,
                                   toHwnd(child.parent), reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.id)),
                                   reinterpret_cast<HINSTANCE>(instance_), nullptr);
    return reinterpret_cast<Handle>(control);
}

void Win32Controls::setText(Handle control, std::string_view text) {
    if (control == 0) return;
    SetWindowTextW(toHwnd(control), u16(text).c_str());
}

std::string Win32Controls::text(Handle control) {
    if (control == 0) return {};
    int length = GetWindowTextLengthW(toHwnd(control));
    if (length <= 0) return {};
    // One unit more than the text, for the terminator: a length of 40000 gives a buffer of 32001,
    // of which at most 32000 hold text.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(std::min(length, kMaxReadText)) + 1, L'\0');
    GetWindowTextW(toHwnd(control), buffer.data(), static_cast<int>(buffer.size()));
    // The buffer started out zeroed and fromU16 stops at the first NUL, so a text shorter than the
    // announced length comes out right without the returned count.
    return fromU16(std::wstring_view(buffer.data(), buffer.size()));
}

void Win32Controls::enable(Handle control, bool enabled) {
    if (control != 0) EnableWindow(toHwnd(control), enabled ? TRUE : FALSE);
}

void Win32Controls::show(Handle control, bool shown) {
    if (control != 0) ShowWindow(toHwnd(control), shown ? SW_SHOWNA : SW_HIDE);
}

void Win32Controls::invalidate(Handle control) {
    if (control != 0) InvalidateRect(toHwnd(control), nullptr, TRUE);
}

void Win32Controls::setFont(Handle control, Handle font) { send(control, WM_SETFONT, font, TRUE); }

void Win32Controls::setIcon(Handle control, Handle icon) {
    send(control, STM_SETIMAGE, IMAGE_ICON, static_cast<LPARAM>(icon));
}

void Win32Controls::move(Handle control, int x, int y, int width, int height) {
    if (control != 0) SetWindowPos(toHwnd(control), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Controls::limitText(Handle edit, int limit) { send(edit, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0); }

void Win32Controls::listReset(Handle list) { send(list, LB_RESETCONTENT, 0, 0); }

void Win32Controls::listAdd(Handle list, std::string_view line) {
    if (list == 0) return;
    std::wstring wide = u16(line);
    send(list, LB_ADDSTRING, 0, textParam(wide));
}

void Win32Controls::listSelect(Handle list, int index) {
    // An index of -1 clears the selection.
    send(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32Controls::listSelected(Handle list) {
    // The 0 that send gives for no control would read as the first row.
    if (list == 0) return -1;
    return static_cast<int>(send(list, LB_GETCURSEL, 0, 0));
}

void Win32Controls::listSetExtent(Handle list, int pixels) {
    send(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(pixels), 0);
}

void Win32Controls::listInsert(Handle list, int index, std::string_view line) {
    if (list == 0) return;
    std::wstring wide = u16(line);
    send(list, LB_INSERTSTRING, static_cast<WPARAM>(index), textParam(wide));
}

void Win32Controls::listDelete(Handle list, int index) { send(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0); }

int Win32Controls::listTop(Handle list) {
    if (list == 0) return 0;
    return static_cast<int>(send(list, LB_GETTOPINDEX, 0, 0));
}

void Win32Controls::listSetTop(Handle list, int index) { send(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0); }

void Win32Controls::setRedraw(Handle control, bool redraw) {
    if (control == 0) return;
    // Drawing must be back on before the repaint below is requested, or the request would have no
    // effect.
    send(control, WM_SETREDRAW, redraw ? TRUE : FALSE, 0);
    // Resuming does not repaint by itself.
    if (redraw) RedrawWindow(toHwnd(control), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Win32Controls::setProgress(Handle bar, int position, int range) {
    // The range goes first because the bar clamps a position to its current range: going from 100
    // to 500, a position of 300 set first would stop at 100.
    send(bar, PBM_SETRANGE32, 0, range);
    send(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32Controls::comboReset(Handle combo) { send(combo, CB_RESETCONTENT, 0, 0); }

void Win32Controls::comboAdd(Handle combo, std::string_view entry) {
    if (combo == 0) return;
    std::wstring wide = u16(entry);
    send(combo, CB_ADDSTRING, 0, textParam(wide));
}

void Win32Controls::comboSelect(Handle combo, int index) {
    send(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32Controls::comboSelected(Handle combo) {
    if (combo == 0) return -1;
    return static_cast<int>(send(combo, CB_GETCURSEL, 0, 0));
}

int Win32Controls::message(Handle owner, std::string_view text, std::string_view caption, unsigned flags) {
    // Both converted strings live until the box is closed. Its modal loop dispatches messages
    // meanwhile, so other window code can run before this returns.
    return MessageBoxW(toHwnd(owner), u16(text).c_str(), u16(caption).c_str(), flags);
}

}  // namespace ambrix::app
