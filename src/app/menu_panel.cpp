#include "app/menu_panel.h"

#include "i18n/message.h"

namespace ambrix::app {

void MenuPanel::readState() { statusKey = std::string(menuStatusKey(frame_.shell->menuState(executable))); }

void MenuPanel::finish(const Error& error, const char* errorKey, const char* doneKey, unsigned errorFlags) {
    readState();
    frame_.sync();
    if (error) {
        frame_.show(i18n::msg(errorKey, "error", error), errorFlags);
    } else if (doneKey != nullptr) {
        frame_.show(i18n::msg(doneKey), box::kIconInformation);
    }
}

void MenuPanel::install() {
    Error error = frame_.shell->installMenu(executable, frame_.currentLanguage().t("context.caption"));
    finish(error, "context.install_error", "context.installed", box::kIconError);
}

void MenuPanel::remove() {
    Error error = frame_.shell->removeMenu();
    finish(error, "context.remove_error", "context.removed", box::kIconError);
}

void MenuPanel::updateCaption() {
    MenuState state = frame_.shell->menuState(executable);
    Error error = state.error;
    if (!error && state.present && state.ours) {
        error = frame_.shell->installMenu(executable, frame_.currentLanguage().t("context.caption"));
    }
    finish(error, "context.install_error", nullptr, box::kIconWarning);
}

void MenuPanel::refresh(const i18n::Language& language) { frame_.texts.set(menuStatus, language.t(statusKey)); }

}  // namespace ambrix::app
