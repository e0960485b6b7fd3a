// The "Send to Corvenna" entry of Explorer's context menu for every file, kept
// under HKEY_CURRENT_USER for the current Windows user only (no elevation).
//
// Layout, every value REG_SZ with its terminating zero, written in this order:
//
//   Software\Classes\*\shell\FileSharingWithCorvenna
//     (default)         the caption
//     MUIVerb           the caption
//     Icon              "EXE",0
//     MultiSelectModel  Player
//     NeverDefault      (empty)
//   ...\FileSharingWithCorvenna\command
//     (default)         "EXE" --send-from-explorer "%1"
//
// Explorer starts the command with %1 replaced by the chosen file; the
// single-instance hand-off passes the path on to the running window. Install
// also makes the entry a drop target (drop_target.h), which Explorer prefers:
// the whole selection in one call.
//
// contextCommand, menuStatusKey, menuEntry and sameCommand are pure and build
// everywhere; the registry operations exist only in the Windows build
// (context_menu_win32.cpp, on the registry layer of registry.h). Everything runs on the GUI thread. Paths and texts
// are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::desktop {

// The verb's key, relative to HKEY_CURRENT_USER, and its command subkey.
inline constexpr std::string_view kMenuKey = "Software\\Classes\\*\\shell\\FileSharingWithCorvenna";
inline constexpr std::string_view kMenuCommandKey =
    "Software\\Classes\\*\\shell\\FileSharingWithCorvenna\\command";

// What the registry says about the entry. `error` set means it could not be
// read; the flags then say how far the reading got.
struct MenuState {
    bool present = false;  // the verb's key exists
    bool ours = false;     // its command is this executable's, apart from letter case
    Error error;
};

// The command Explorer runs: "EXE" --send-from-explorer "%1". Fails with
// "invalid executable path" when `executable` is empty or holds a NUL or a
// double quote (it could not be quoted).
Result<std::string> contextCommand(std::string_view executable);

// The catalogue key of the window's menu status line: "context.status_error"
// when reading failed, else "context.off" (absent), "context.on" (ours) or
// "context.other" (present, pointing elsewhere or incomplete).
std::string_view menuStatusKey(const MenuState& state);

// True when a stored command equals this executable's command without regard
// to letter case (simple Unicode lower-case mapping, so "C:\Ёлка" matches
// "c:\ёлка").
bool sameCommand(std::string_view stored, std::string_view built);

// One REG_SZ value; an empty name is the key's default value.
struct RegistryString {
    std::string name;
    std::string text;
};

// Every value of the entry, in the order they are written.
struct MenuEntry {
    std::vector<RegistryString> verb;  // of kMenuKey: (default), MUIVerb, Icon, MultiSelectModel, NeverDefault
    std::string command;               // the default value of kMenuCommandKey
};

// The entry for `executable` with `caption`. Fails with "invalid executable
// path" (see contextCommand), else with "invalid menu caption" when the
// caption is empty or holds a NUL.
Result<MenuEntry> menuEntry(std::string_view executable, std::string_view caption);

// --- Windows only -----------------------------------------------------------

// Tells the shell that file associations changed, so Explorer picks up the
// entry without a restart.
void notifyAssociationsChanged();

// The operations on the entry at kMenuKey.
namespace context_menu {

// Whether the entry is there and runs `executable`. A missing command subkey
// or command value counts as present and not ours, without error.
MenuState state(std::string_view executable);

// Writes the whole entry for `executable` with `caption`, its drop target
// included (see menuEntry for
// the argument errors, which write nothing). A registry failure part-way
// leaves what was written; State then reports it as not ours and a new
// Install overwrites it.
Error install(std::string_view executable, std::string_view caption);

// Deletes the entry with everything under it, and the drop target's class. An
// entry that is not there is no error.
Error remove();

}  // namespace context_menu

}  // namespace ambrix::desktop
