/*
 * Carries out the add, remove and re-caption commands for the Explorer menu entry through
 * contextMenu. An operation keeps its Error, re-reads the entry into menuStatusKey, syncs the
 * window and only then shows the outcome.
 */
#include "app/menu_win32.h"

#include "app/context_menu.h"
#include "i18n/message.h"

namespace ambrix::app {
namespace {

void showResult(Window& window, const Error& error, const char* errorKey, const char* doneKey, unsigned errorFlags) {
    const i18n::Language& language = window.currentLanguage();
    if (error) {
        window.message(window.hwnd, language.Render(i18n::M(errorKey, "error", error)), errorFlags);
    } else if (doneKey != nullptr) {
        window.message(window.hwnd, language.T(doneKey), box::iconInformation);
    }
}

}  // namespace

void refreshMenuState(Window& window) {
    window.menuStatusKey = std::string(app::menuStatusKey(contextMenu::State(window.executable)));
}

void installMenu(Window& window) {
    Error error = contextMenu::Install(window.executable, window.currentLanguage().T("context.caption"));
    refreshMenuState(window);
    window.sync();
    showResult(window, error, "context.install_error", "context.installed", box::iconError);
}

void removeMenu(Window& window) {
    Error error = contextMenu::Remove();
    refreshMenuState(window);
    window.sync();
    showResult(window, error, "context.remove_error", "context.removed", box::iconError);
}

// A failed read skips Install but is still reported. With present true and ours false, error stays
// empty and, as the done key is null, no box appears.
void updateMenuCaption(Window& window) {
    MenuState state = contextMenu::State(window.executable);
    Error error = state.error;
    if (!error && state.present && state.ours) {
        error = contextMenu::Install(window.executable, window.currentLanguage().T("context.caption"));
    }
    refreshMenuState(window);
    window.sync();
    showResult(window, error, "context.install_error", nullptr, box::iconWarning);
}

// The lambdas capture the window by reference and are stored in that same window, so they are
// valid only while it stays alive at this address.
void connectMenuCommands(Window& window) {
    window.installMenu = [&window] { installMenu(window); };
    window.removeMenu = [&window] { removeMenu(window); };
    window.updateMenuCaption = [&window] { updateMenuCaption(window); };
}

}  // namespace ambrix::app
