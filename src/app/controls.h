// The control operations that the window logic needs, behind a narrow
// interface: the program implements them with Win32 (controls_win32.cpp), tests
// with an in-memory fake that records every call. Nothing here includes
// <windows.h>; handles are pointer-sized numbers, 0 meaning none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrix::app {

using Handle = std::uintptr_t;

// Window styles and messages the portable logic names; the values are Win32's.
namespace style {
inline constexpr std::uint32_t kSsNoPrefix = 0x80;              // SS_NOPREFIX
inline constexpr std::uint32_t kSsIconCentered = 0x3 | 0x200;   // SS_ICON | SS_CENTERIMAGE
inline constexpr std::uint32_t kSsEtchedHorz = 0x10;            // SS_ETCHEDHORZ
inline constexpr std::uint32_t kSsPathEllipsis = 0x8000;        // SS_PATHELLIPSIS
inline constexpr std::uint32_t kWsTabStop = 0x10000;            // WS_TABSTOP
inline constexpr std::uint32_t kWsVScroll = 0x200000;           // WS_VSCROLL
inline constexpr std::uint32_t kWsHScroll = 0x100000;           // WS_HSCROLL
inline constexpr std::uint32_t kEsAutoHScroll = 0x80;           // ES_AUTOHSCROLL
inline constexpr std::uint32_t kCbsDropDownList = 0x3;          // CBS_DROPDOWNLIST
inline constexpr std::uint32_t kLbsNotify = 0x1;                // LBS_NOTIFY
inline constexpr std::uint32_t kLbsNoIntegralHeight = 0x100;    // LBS_NOINTEGRALHEIGHT
inline constexpr std::uint32_t kWsExClientEdge = 0x200;         // WS_EX_CLIENTEDGE
}  // namespace style

// MessageBoxW flags and answers used by the program.
namespace box {
inline constexpr unsigned kIconError = 0x10;        // MB_ICONERROR
inline constexpr unsigned kIconWarning = 0x30;      // MB_ICONWARNING
inline constexpr unsigned kIconInformation = 0x40;  // MB_ICONINFORMATION
inline constexpr unsigned kYesNoQuestion = 0x4 | 0x20;  // MB_YESNO | MB_ICONQUESTION
inline constexpr int kIdYes = 6;                    // IDYES
}  // namespace box

// Notification codes of WM_COMMAND (the high word of wParam) that commands
// react to; the values are Win32's.
namespace notify {
inline constexpr int kLbnSelChange = 1;    // LBN_SELCHANGE
inline constexpr int kCbnSelChange = 1;    // CBN_SELCHANGE
inline constexpr int kEnChange = 0x300;    // EN_CHANGE
// Not Win32's: the platform layer reports a selection change of a list box
// made with the keyboard (arrows, letters) under kLbnKeySelChange, and Enter
// pressed in it under kListEnter.
inline constexpr int kLbnKeySelChange = 0x7001;
inline constexpr int kListEnter = 0x7002;
}  // namespace notify

// One child control to create. Position and size are in device pixels
// (already scaled); `style` excludes WS_CHILD | WS_VISIBLE, which every child gets.
struct ChildControl {
    std::string className;  // "STATIC", "BUTTON", "EDIT", "COMBOBOX", "LISTBOX"
    std::string text;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int id = 0;
    Handle parent = 0;
};

// Every operation on the handle 0 does nothing (reads give empty text, -1).
// All texts are UTF-8; the Win32 layer converts them with u16, which drops
// embedded NUL characters.
class Controls {
public:
    virtual ~Controls() = default;

    // CreateWindowExW of a child control; 0 when it cannot be made.
    virtual Handle create(const ChildControl& child) = 0;
    // SetWindowTextW on a control or on the window.
    virtual void setText(Handle control, std::string_view text) = 0;
    // The control's current text, at most 32000 UTF-16 units of it.
    virtual std::string text(Handle control) = 0;
    // EnableWindow with 1 or 0.
    virtual void enable(Handle control, bool enabled) = 0;
    // ShowWindow: shown (without taking the focus) or hidden. A hidden
    // control is skipped by Tab. Controls are made shown.
    virtual void show(Handle control, bool shown) = 0;
    // InvalidateRect over the whole control, erasing the background.
    virtual void invalidate(Handle control) = 0;
    // WM_SETFONT with redraw.
    virtual void setFont(Handle control, Handle font) = 0;
    // STM_SETIMAGE with IMAGE_ICON.
    virtual void setIcon(Handle control, Handle icon) = 0;
    // EM_LIMITTEXT.
    virtual void limitText(Handle edit, int limit) = 0;
    // Moves the control to (x, y) in its parent and gives it that size, in
    // device pixels (SetWindowPos, keeping the Z order).
    virtual void move(Handle control, int x, int y, int width, int height) = 0;

    // List boxes: LB_RESETCONTENT, LB_ADDSTRING, LB_SETCURSEL (-1: none),
    // LB_GETCURSEL (-1: none), LB_SETHORIZONTALEXTENT.
    virtual void listReset(Handle list) = 0;
    virtual void listAdd(Handle list, std::string_view line) = 0;
    virtual void listSelect(Handle list, int index) = 0;
    virtual int listSelected(Handle list) = 0;
    virtual void listSetExtent(Handle list, int pixels) = 0;
    // LB_INSERTSTRING at `index` and LB_DELETESTRING of `index`. As in
    // Windows, the selection moves with its row and is lost with it.
    virtual void listInsert(Handle list, int index, std::string_view line) = 0;
    virtual void listDelete(Handle list, int index) = 0;
    // LB_GETTOPINDEX and LB_SETTOPINDEX: the first visible row.
    virtual int listTop(Handle list) = 0;
    virtual void listSetTop(Handle list, int index) = 0;
    // WM_SETREDRAW: false suspends drawing the control; true resumes it and
    // repaints the whole control once.
    virtual void setRedraw(Handle control, bool redraw) = 0;

    // A progress bar (PROGRESS_CLASS): its position, 0 to `range`
    // (PBM_SETRANGE32 and PBM_SETPOS).
    virtual void setProgress(Handle bar, int position, int range) = 0;

    // Combo boxes: CB_RESETCONTENT, CB_ADDSTRING, CB_SETCURSEL, CB_GETCURSEL.
    virtual void comboReset(Handle combo) = 0;
    virtual void comboAdd(Handle combo, std::string_view entry) = 0;
    virtual void comboSelect(Handle combo, int index) = 0;
    virtual int comboSelected(Handle combo) = 0;

    // A modal MessageBoxW with the given owner (0: none); returns its answer.
    virtual int message(Handle owner, std::string_view text, std::string_view caption, unsigned flags) = 0;
};

}  // namespace ambrix::app
