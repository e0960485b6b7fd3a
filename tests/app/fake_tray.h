// Fakes of the notification area and of the logon entry: the icon, its tip,
// the menus shown and the notices as a shell would keep them, every call
// counted; the entry as a registry would hold it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/startup_entry.h"
#include "app/tray_panel.h"

namespace ambrix::app::testing {

using desktop::StartupEntry;
using desktop::StartupState;
using desktop::runsExecutable;
using desktop::startsExecutable;
using desktop::startupCommand;

class FakeNotificationArea final : public NotificationArea {
public:
    bool addIcon(Handle window, std::string_view tip) override {
        ++adds;
        owner = window;
        if (!exists) return false;
        icon = true;
        tips.emplace_back(tip);
        return true;
    }
    bool setTip(Handle, std::string_view tip) override {
        if (!icon) return false;
        tips.emplace_back(tip);
        return true;
    }
    void removeIcon(Handle) override {
        ++removals;
        icon = false;
    }
    bool notify(Handle, const Notice& notice) override {
        if (!icon) return false;
        notices.push_back(notice);
        return true;
    }
    int chooseFromMenu(Handle, const std::vector<TrayMenuItem>& items, int x, int y) override {
        menus.push_back(items);
        points.emplace_back(x, y);
        return onMenu ? onMenu(items) : 0;
    }
    void hideWindow(Handle window) override {
        hidden.push_back(window);
        if (onHide) onHide();
    }
    bool showInFolder(std::string_view file) override {
        selected.emplace_back(file);
        return folderShows;
    }

    // Whether the system has a notification area now (before Explorer runs at
    // logon it has none).
    // Runs when the window is hidden (the harness hides its shell's window).
    std::function<void()> onHide;
    bool exists = true;
    bool folderShows = true;
    // Runs while the menu is "open"; returns the chosen item (unset: none).
    std::function<int(const std::vector<TrayMenuItem>&)> onMenu;

    bool icon = false;
    Handle owner = 0;
    int adds = 0;
    int removals = 0;
    std::vector<std::string> tips;  // every tip the icon got, the first with the icon
    std::vector<Notice> notices;
    std::vector<std::vector<TrayMenuItem>> menus;
    std::vector<std::pair<int, int>> points;
    std::vector<Handle> hidden;
    std::vector<std::string> selected;
};

// The Run entry as the registry keeps it: the stored command, or none.
class FakeStartupEntry final : public StartupEntry {
public:
    StartupState state(std::string_view executable) override {
        ++reads;
        if (readError) return {.error = readError};
        if (!command) return {};
        return {.present = true,
                .ours = runsExecutable(*command, executable),
                .startsIt = startsExecutable(*command, executable),
                .error = {}};
    }
    Error install(std::string_view executable) override {
        installs.emplace_back(executable);
        if (writeError) return writeError;
        Result<std::string> made = startupCommand(executable);
        if (!made) return made.error();
        command = *made;
        return {};
    }
    Error remove() override {
        ++removals;
        if (writeError) return writeError;
        command.reset();
        return {};
    }
    Error clearDisabled() override {
        ++clears;
        return {};
    }

    std::optional<std::string> command;
    Error readError, writeError;
    int reads = 0, removals = 0, clears = 0;
    std::vector<std::string> installs;
};

}  // namespace ambrix::app::testing
