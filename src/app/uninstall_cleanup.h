// What the program does for its uninstaller ("--uninstall-cleanup", which the
// installer package runs before it removes the files): it removes the
// per-user registry entries that would start this copy once it is gone, the
// Explorer menu entry and the Run entry, but only those that name this copy's
// executable, so that an entry of another copy (a portable one elsewhere)
// stays. Windows only (uninstall_cleanup_win32.cpp); paths are UTF-8.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ambrix::app {

// --- The Run entry (a stand-in: only what the clean-up needs of it) ---

// The entry that starts the program at logon: the REG_SZ value kRunValue of
// the key kRunKey under HKEY_CURRENT_USER, holding "EXE" --background.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "FileSharingWithCorvenna";

// Deletes the Run entry when the program it names (the quoted path at its
// start) is `executable`, apart from letter case as context_menu compares.
// An entry that is absent, unquoted or names another program stays, without
// error; an entry that cannot be read stays, with the registry's error.
Error removeRunEntryOf(std::string_view executable);

// --- The clean-up ---

// Removes the Explorer menu entry when context_menu::state calls it this
// executable's, and the Run entry (removeRunEntryOf). Tries both; returns the
// first error. An empty `executable` (the system could not tell) removes
// nothing and fails.
Error removeEntriesOf(std::string_view executable);

}  // namespace ambrix::app
