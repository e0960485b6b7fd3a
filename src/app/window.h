// The application window as the coordinator of its parts. Each part owns its
// controls, its data and the commands and refresh steps that touch them:
//
//   frame.h          what all parts share: controls, text cache, Shell,
//                    settings, language, the window's handle and end
//   receive_panel.h  the device name, the receiver, the receive folder
//   send_panel.h     discovery, the receivers list, the file list, batches
//   language_panel.h the language list and reload
//   menu_panel.h     the Explorer menu entry
//
// The Window creates the controls from one layout table (layout.cpp), routes
// commands and window messages to the parts (window.cpp), runs the refresh in
// its fixed order, and keeps the hand-off inbox. Everything here runs on the
// GUI thread only and talks to Windows solely through `Controls` and `Shell`,
// so tests drive it with fakes; the Win32 layer (window_win32.cpp) measures
// the screen, makes fonts, icons and the top-level window, then calls
// buildControls, and routes the window procedure's messages to the on...
// operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls.h"
#include "app/frame.h"
#include "app/language_panel.h"
#include "app/menu_panel.h"
#include "app/receive_panel.h"
#include "app/send_panel.h"
#include "app/taskbar_panel.h"
#include "base/notify.h"

namespace ambrix::app {

inline constexpr std::string_view kWindowClass = "AmbrixNativeWindow";

// Client area at 96 DPI.
inline constexpr int kClientWidth = 700;
inline constexpr int kClientHeight = 826;

// Control ids that the window procedure reacts to, and the label ids.
namespace id {
inline constexpr int kNameEdit = 2001;
inline constexpr int kReceiveButton = 2002;
inline constexpr int kFolderButton = 2003;
inline constexpr int kRefreshButton = 2004;
inline constexpr int kDevicesList = 2005;
inline constexpr int kSendButton = 2006;
inline constexpr int kLanguageCombo = 2007;
inline constexpr int kLanguageReload = 2008;
inline constexpr int kFolderEdit = 2009;
inline constexpr int kFolderBrowse = 2010;
inline constexpr int kFolderApply = 2011;
inline constexpr int kQueueList = 2012;
inline constexpr int kQueueAdd = 2013;
inline constexpr int kQueueRemove = 2014;
inline constexpr int kQueueClear = 2015;
inline constexpr int kQueueIssuesButton = 2016;
inline constexpr int kQueueHeading = 2017;
inline constexpr int kSendStatus = 2018;
inline constexpr int kMenuInstall = 2019;
inline constexpr int kMenuRemove = 2020;
inline constexpr int kMenuStatus = 2021;
inline constexpr int kCancelBatchButton = 2022;
}  // namespace id

// Notification codes of WM_COMMAND (the high word of wParam) that commands
// react to; the values are Win32's.
namespace notify {
inline constexpr int kLbnSelChange = 1;    // LBN_SELCHANGE
inline constexpr int kCbnSelChange = 1;    // CBN_SELCHANGE
inline constexpr int kEnChange = 0x300;    // EN_CHANGE
// Not Win32's: the platform layer reports a selection change of the receivers
// list made with the keyboard (arrows, letters) under lbnKeySelChange, and
// Enter pressed in that list under listEnter, both with id::devicesList.
inline constexpr int kLbnKeySelChange = 0x7001;
inline constexpr int kListEnter = 0x7002;
}  // namespace notify

// The window's only timer: the periodic refresh.
inline constexpr int kRefreshTimerID = 1;

// A COLORREF: red in the low byte, then green, then blue.
constexpr std::uint32_t rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16;
}

// The four fonts, made by the platform layer (0: missing, the control keeps
// the system font).
struct Fonts {
    Handle font = 0, smallFont = 0, titleFont = 0, headingFont = 0;
};

// Paths other instances handed over, waiting for the message loop, and the
// requests already recorded (handoff.h's recordRequest keeps them).
struct Inbox {
    std::vector<std::string> paths;
    bool focus = false;  // bring the window to the front when emptied
    std::set<std::string> seen;
    std::vector<std::string> order;
};

// The one application window.
class Window final : public Frame {
public:
    explicit Window(Controls& controls) : Frame(controls) {}

    ReceivePanel receive{*this};
    SendPanel send{*this};
    LanguagePanel languages{*this};
    MenuPanel menu{*this};
    TaskbarPanel taskbar{*this};
    Inbox inbox;

    // Brings the window to the front, provided by the platform layer; does
    // nothing while empty.
    std::function<void()> bringToFront;
    // Raised by transfers the moment they end (from their own tasks); the
    // platform layer turns it into a posted message that calls onWake. Absent
    // in tests that drive onWake themselves.
    std::shared_ptr<CoalescedWake> wake;

    // Made by the platform layer before buildControls.
    Handle instance = 0;
    Handle headerIcon = 0;
    Handle background = 0;
    Fonts fonts;
    // The window's own labels.
    Handle title = 0, subtitle = 0, idText = 0, footer = 0;

    // --- Layout (layout.cpp) ---

    // Creates one child control of `hwnd` at the 96-DPI rectangle scaled by px,
    // with WS_CHILD | WS_VISIBLE added by the platform; sets `font` when the
    // control exists and the font is not 0. Remembers `text` in the text
    // cache, also for a failed creation (handle 0). Returns the handle, 0 on
    // failure.
    Handle control(std::string_view className, std::string_view text, std::uint32_t style,
                   std::uint32_t exStyle, int x, int y, int width, int height, int id, Handle font);
    // Creates the 39 child controls in their fixed order (also the Tab order),
    // hands each part the handles it addresses later, localizes every fixed
    // caption, fills the language list and applies the locale (which performs
    // the first refresh). Needs hwnd, dpi, fonts, headerIcon, cfg, the receive
    // folder, the catalogue and the language.
    void buildControls();

    // --- Coordination (window.cpp) ---

    // Rewrites every fixed caption, the window caption and the ID line in the
    // current language, makes the next refresh rewrite both list boxes, and
    // refreshes.
    void applyLocale();
    // Advances the send queue by one step and brings every control up to date,
    // part by part (receive, send, menu), writing only what changed; last,
    // shows the stopped batches' events waiting. Does nothing once `closed`.
    // May be re-entered from an event box's message loop.
    void sync() override;
    // WM_COMMAND from control `control` with notification `code`. Returns
    // false for ids the window has no command for (they go to DefWindowProcW);
    // a known id with another notification code than its command's does
    // nothing and counts as handled. Once `closed`, nothing is done.
    bool onCommand(int control, int code);
    // WM_TIMER: the refresh timer empties the inbox and refreshes; false for
    // any other timer (DefWindowProcW's).
    bool onTimer(int timer);
    // The wake message, posted when a transfer ended: takes the wake, then
    // refreshes as the refresh timer does (also inside a modal loop), so a
    // batch moves on to its next file at once; the queue list follows at most
    // every kWakeListInterval. Harmless when nothing changed.
    void onWake();
    // WM_DESTROY: shutdown, then PostQuitMessage.
    void onDestroy();
    // WM_CLOSE: empties the inbox, then asks app.close_pending {count} when the
    // list holds files, else app.close_confirm while receiving or a batch runs,
    // and destroys the window (Shell::destroyWindow) when nothing was asked or
    // the answer was Yes. Returns whether it destroyed it.
    bool closeRequested();
    // Once only: marks the window closed, kills the timer, stops the receiver,
    // closes the send queue and the scanner, deletes the fonts and the brush.
    void shutdown();
    // The text colour (COLORREF) of a static control or disabled edit field.
    std::uint32_t textColour(Handle control) const;
    // Adds the paths other instances handed over (Add with the join rule) and
    // brings the window forward when asked to; refreshes. Nothing once closed
    // or with nothing waiting.
    void processInbox();
    // Files dropped on the window (WM_DROPFILES). Dropped on a receiver's row
    // (`receiverRow`, an index of the receivers list), they join the list as
    // unassigned files and that receiver is chosen as with the mouse, so they
    // go to it at once; nothing is chosen when none was added. Dropped
    // anywhere else, they are added as other instances' files are (Add with
    // the join rule). Refused paths count in the issues either way. Nothing
    // once closed.
    void dropFiles(const std::vector<std::string>& paths, std::optional<std::size_t> receiverRow);
    // The choice in the language list becomes the window's language: captions,
    // lists and the Explorer menu's caption follow, and it is saved.
    void selectLanguage();
    // Reloads the language files and reports their warnings.
    void reloadLanguages();

private:
    // Set by onWake for the refresh it runs (which may leave the queue list
    // for later).
    bool wakeRefresh_ = false;
};

}  // namespace ambrix::app
