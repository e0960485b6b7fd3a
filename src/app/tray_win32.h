// The notification area with Win32: the program's icon through
// Shell_NotifyIconW (version 4), its menu, its notices, and showing a file in
// Explorer. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/tray_panel.h"

namespace ambrix::app {

// The message the icon sends to the window (WM_APP + 43). With version 4 the
// low word of lParam is the event (NIN_SELECT, NIN_KEYSELECT, WM_CONTEXTMENU,
// NIN_BALLOONUSERCLICK, ...), its high word the icon's id, and wParam the
// icon's point on the screen (x in the low word, y in the high word).
inline constexpr unsigned kTrayMessage = 0x8000 + 43;
// The icon's id among the window's icons.
inline constexpr unsigned kTrayIconId = 1;

// The notification area of the program; it keeps only the icons it loaded.
NotificationArea& win32NotificationArea();

// The icon's message (kTrayMessage) for the tray: a click or the keyboard's
// choice opens the window, the context menu shows the menu at the icon's
// point, a click on a notice does what the notice offers. Other events do
// nothing.
void onTrayMessage(TrayPanel& tray, std::uintptr_t wParam, std::intptr_t lParam);

namespace tray_testing {

// One call of Shell_NotifyIconW as a test build of the program records it.
struct NotifyCall {
    std::string operation;  // "add", "modify", "delete", "version"
    std::uint32_t flags = 0;      // NIF_*
    std::string tip;              // with NIF_TIP
    std::string title, text;      // with NIF_INFO
    std::uint32_t infoFlags = 0;  // NIIF_*
    bool succeeded = false;
};

// From now on every call also goes to `record`, after it was made. For test
// builds of the program, which cannot see what the user would.
void recordNotifyCalls(std::function<void(const NotifyCall&)> record);

}  // namespace tray_testing

}  // namespace ambrix::app
