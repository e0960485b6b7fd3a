// What the program does for its uninstaller ("--uninstall-cleanup", which the
// installer package runs before it removes the files): it removes the
// per-user registry entries that would start this copy once it is gone, the
// Explorer menu entry and the Run entry, but only those that name this copy's
// executable, so that an entry of another copy (a portable one elsewhere)
// stays. Windows only (uninstall_cleanup_win32.cpp); paths are UTF-8.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ambrix::desktop {

// Removes the Explorer menu entry when context_menu::state calls it this
// executable's, and the Run entry when it starts this executable, whatever
// its arguments (startup_entry::state). Tries both; returns the first error.
// An empty `executable` (the system could not tell) removes nothing and fails.
Error removeEntriesOf(std::string_view executable);

}  // namespace ambrix::desktop
