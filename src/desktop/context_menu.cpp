/*
 * Builds the texts of the Explorer menu entry and sums up its state, with no shared state of its
 * own. menuEntry takes its command from contextCommand, whose path check therefore also covers the
 * icon text. sameCommand compares two finished command lines whole, arguments included.
 */
#include "desktop/context_menu.h"

#include "base/unicode.h"

namespace ambrix::desktop {

namespace {

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<std::string> contextCommand(std::string_view executable) {
    // A quote inside the path would end the quoted program name early and turn
    // the rest of the path into arguments of Explorer's command line.
    if (executable.empty() || holdsNul(executable) || executable.find('"') != std::string_view::npos) {
        return makeError("invalid executable path");
    }
    std::string command = "\"";
    command.append(executable).append("\" --send-from-explorer \"%1\"");
    return command;
}

std::string_view menuStatusKey(const MenuState& state) {
    // The error goes first because a reading that broke off may leave either flag set or unset.
    if (state.error) return "context.status_error";
    if (!state.present) return "context.off";
    return state.ours ? "context.on" : "context.other";
}

bool sameCommand(std::string_view stored, std::string_view built) { return toLower(stored) == toLower(built); }

Result<MenuEntry> menuEntry(std::string_view executable, std::string_view caption) {
    Result<std::string> command = contextCommand(executable);
    if (!command) return command.error();
    if (caption.empty() || holdsNul(caption)) return makeError("invalid menu caption");

    // The path was checked by contextCommand above, so it can be quoted here; the icon index stays
    // outside the quotes, as in "C:\A\b.exe",0.
    std::string icon = "\"";
    icon.append(executable).append("\",0");
    MenuEntry entry;
    entry.verb = {
        {"", std::string(caption)},
        {"MUIVerb", std::string(caption)},
        {"Icon", std::move(icon)},
        {"MultiSelectModel", "Player"},
        {"NeverDefault", ""},
    };
    entry.command = std::move(command).value();
    return entry;
}


}  // namespace ambrix::desktop
