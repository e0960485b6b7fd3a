// The entry that starts this program when the user logs on to Windows, kept
// under HKEY_CURRENT_USER for the current user only (no elevation):
//
//   Software\Microsoft\Windows\CurrentVersion\Run
//     FileSharingWithCorvenna   REG_SZ   "EXE" --background
//
// Windows runs the command at logon; --background starts the program hidden
// in the notification area. An uninstaller finds the entry by these names and
// asks startup_entry::state whether it runs the copy it removes.
//
// startupCommand and runsExecutable are pure and build everywhere; the
// registry operations exist only in the Windows build (startup_entry_win32.cpp).
// Everything runs on the GUI thread. Paths and texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::desktop {

// The key of the per-user Run entries, relative to HKEY_CURRENT_USER, and the
// name of this program's value in it.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "FileSharingWithCorvenna";
// Where Task Manager notes that the user disabled a Run entry (a value of the
// same name); Windows then skips the entry, whatever it says.
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The option of the command line that starts the program hidden.
inline constexpr std::string_view kBackgroundOption = "--background";

// The command of the entry: "EXE" --background. Fails with "invalid
// executable path" when `executable` is empty or holds a NUL or a double quote.
Result<std::string> startupCommand(std::string_view executable);

// Whether a stored command is the one of `executable`, without regard to
// letter case (as Windows compares paths); false for an executable that has
// no command.
bool runsExecutable(std::string_view stored, std::string_view executable);

// Whether a stored command starts `executable` (the quoted program at its
// start), whatever arguments follow, without regard to letter case: what an
// uninstaller asks before it removes the entry of the copy it removes.
bool startsExecutable(std::string_view stored, std::string_view executable);

// What the registry says about the entry. `error` set means it could not be
// read; the flags then say how far the reading got.
struct StartupState {
    bool present = false;  // the value exists
    bool ours = false;     // it runs `executable` with --background
    bool startsIt = false;  // it starts `executable`, with whatever arguments
    Error error;
};

// The entry as the window uses it: the program's own registry by default
// (systemStartupEntry), a fake in tests.
class StartupEntry {
public:
    virtual ~StartupEntry() = default;
    virtual StartupState state(std::string_view executable) = 0;
    virtual Error install(std::string_view executable) = 0;
    virtual Error remove() = 0;
    // Forgets that the user disabled the entry in Task Manager (see
    // startup_entry::clearDisabled).
    virtual Error clearDisabled() = 0;
};

// An entry that is never there and cannot be written (a system without it).
StartupEntry& inertStartupEntry();

// --- Windows only -----------------------------------------------------------

namespace startup_entry {

// Whether the value exists and runs `executable`. A value of another type
// than REG_SZ, or larger than kMaxRegistryStringBytes, is an error ("unexpected
// registry value").
StartupState state(std::string_view executable);

// Writes the value for `executable` (see startupCommand for the argument
// error, which writes nothing).
Error install(std::string_view executable);

// Deletes the value. One that is not there is no error.
Error remove();

// Deletes this program's value under kStartupApprovedKey, so that a "disabled"
// noted by Task Manager no longer overrides the user's new choice. One that is
// not there is no error.
Error clearDisabled();

}  // namespace startup_entry

// startup_entry's operations behind StartupEntry.
StartupEntry& systemStartupEntry();

}  // namespace ambrix::desktop
