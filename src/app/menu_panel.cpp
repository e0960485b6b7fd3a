#include "app/menu_panel.h"

#include "i18n/message.h"

namespace ambrix::app {
namespace {

// Places in the window's creation order are ten apart (see window.cpp).
constexpr ControlRow kRows[] = {
    buttonRow(310, MenuPanel::kMenuInstall, "context.install", 28, 695, 222, 30),
    buttonRow(320, MenuPanel::kMenuRemove, "context.remove", 258, 695, 212, 30),
    labelRow(330, MenuPanel::kMenuStatus, "", 482, 696, 190, 45, FontRole::small),
};

}  // namespace

std::span<const ControlRow> MenuPanel::rows() const { return kRows; }

void MenuPanel::command(int id, int /*code*/) {
    if (id == kMenuInstall) install();
    if (id == kMenuRemove) remove();
}

TextStyle MenuPanel::textStyle(Handle handle) const {
    return handle != 0 && handle == control(kMenuStatus) ? TextStyle::muted : TextStyle::normal;
}

void MenuPanel::readState() { statusKey_ = std::string(desktop::menuStatusKey(frame_.shell().menuState(executable_))); }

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
    Error error = frame_.shell().installMenu(executable_, frame_.currentLanguage().t("context.caption"));
    finish(error, "context.install_error", "context.installed", box::kIconError);
}

void MenuPanel::remove() {
    Error error = frame_.shell().removeMenu();
    finish(error, "context.remove_error", "context.removed", box::kIconError);
}

void MenuPanel::updateCaption() {
    desktop::MenuState state = frame_.shell().menuState(executable_);
    Error error = state.error;
    if (!error && state.present && state.ours) {
        error = frame_.shell().installMenu(executable_, frame_.currentLanguage().t("context.caption"));
    }
    finish(error, "context.install_error", nullptr, box::kIconWarning);
}

void MenuPanel::refresh(const i18n::Language& language) {
    frame_.texts().set(control(kMenuStatus), language.t(statusKey_));
}

}  // namespace ambrix::app
