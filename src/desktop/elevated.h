// Starting this program again as an administrator with a command of its own
// (the firewall's fix, "--allow-firewall"), waiting for it, and what it came
// to; and whether the user is an administrator at all, so that the window can
// tell a user who is not what to ask of one. Portable values and the
// launcher's seam; the Windows launcher (elevated_win32.cpp) starts the
// program with ShellExecuteExW "runas" and reads the process token.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ambrix::desktop {

// Who the user is, as far as the prompt goes.
enum class Elevation {
    administrator,  // runs elevated already, or is asked to confirm at the prompt
    standardUser,   // not an administrator: the prompt asks an administrator to sign in
};

// How an elevated run ended.
struct ElevatedRun {
    enum class Ended {
        exited,      // it ran and ended with `exitCode`
        cancelled,   // the user said No at the prompt (ERROR_CANCELLED): nothing ran
        notStarted,  // it could not be started (`error`), or its end could not be read
        unfinished,  // it did not end within kElevatedWait (it is left running)
    };
    Ended ended = Ended::exited;
    std::uint32_t exitCode = 0;  // as Windows keeps it (an NTSTATUS for a crash)
    Error error;
};

// How long a run is waited for. The fix takes a second; the prompt itself
// is answered before the run starts.
inline constexpr std::chrono::seconds kElevatedWait{120};

class ElevatedLauncher {
public:
    virtual ~ElevatedLauncher() = default;
    // The user of this process: a member of Administrators (elevated or able
    // to be), or not.
    virtual Elevation elevation() = 0;
    // Starts `program` elevated with `arguments` (the prompt owned by the
    // window `owner`, 0 for none), waits for its end and returns how it
    // ended. Blocks for as long as the prompt and the run take: a task's
    // work, never the GUI thread's.
    virtual ElevatedRun run(std::string_view program, const std::vector<std::string>& arguments,
                            std::uintptr_t owner) = 0;
};

// The arguments of the firewall's fix: "--allow-firewall", and "--public"
// too when the user receives on public networks.
std::vector<std::string> allowFirewallArguments(bool includePublic);

// The parameters of a Windows command line that CommandLineToArgvW reads
// back as `arguments`: separated by blanks, each one that is empty or holds
// a blank, a tab or a double quote in double quotes, with backslashes
// doubled before a quote.
std::string commandLineOf(const std::vector<std::string>& arguments);

// --- Windows only -----------------------------------------------------------

// ShellExecuteExW with "runas" and SEE_MASK_NOCLOSEPROCESS, the exit code from
// the process handle; the token's elevation type and its membership of
// Administrators.
ElevatedLauncher& systemElevatedLauncher();

}  // namespace ambrix::desktop
