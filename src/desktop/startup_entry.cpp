/*
 * Builds the command line kept in the Run entry and compares stored ones with it. startupCommand
 * alone defines the format; runsExecutable rebuilds the whole command to compare, while
 * startsExecutable looks just at the quoted program.
 */
#include "desktop/startup_entry.h"

#include "desktop/context_menu.h"

namespace ambrix::desktop {
namespace {

class InertStartupEntry final : public StartupEntry {
public:
    // A default state means absent without an error, so callers need no special case here.
    StartupState state(std::string_view) override { return {}; }
    Error install(std::string_view) override { return makeError("no start with Windows on this system"); }
    Error remove() override { return {}; }
    Error clearDisabled() override { return {}; }
};

}  // namespace

Result<std::string> startupCommand(std::string_view executable) {
    // A quote inside the path would end the quoted program name early and turn
    // the rest of the path into arguments.
    if (executable.empty() || executable.find('\0') != std::string_view::npos ||
        executable.find('"') != std::string_view::npos) {
        return makeError("invalid executable path");
    }
    std::string command = "\"";
    command.append(executable).append("\" ").append(kBackgroundOption);
    return command;
}

bool runsExecutable(std::string_view stored, std::string_view executable) {
    Result<std::string> built = startupCommand(executable);
    return built && sameCommand(stored, *built);
}

bool startsExecutable(std::string_view stored, std::string_view executable) {
    if (executable.empty() || !stored.starts_with('"')) return false;
    const std::size_t end = stored.find('"', 1);
    // In "C:\a.exe" --x the closing quote is at index 9, so substr(1, 8) yields C:\a.exe without
    // its quotes.
    return end != std::string_view::npos && sameCommand(stored.substr(1, end - 1), executable);
}

StartupEntry& inertStartupEntry() {
    static InertStartupEntry entry;
    return entry;
}

}  // namespace ambrix::desktop
