/*
 * Acts on the row's two buttons and feeds its status line. install, remove and updateCaption all
 * hand the Error of their Shell call to finish, which reads the state back into statusKey_, syncs
 * the window and then shows a box. refresh translates that stored key and does not ask the Shell
 * itself.
 */
#include "app/menu_panel.h"

#include "i18n/message.h"

namespace ambrix::app {
namespace {

// Places in the window's creation order are ten apart (see layout.cpp).
constexpr ControlRow kRows[] = {
    stretched(buttonRow(372, MenuPanel::kMenuInstall, "context.install", 568, 554, 220, 30), follow::kBottom),
    stretched(buttonRow(374, MenuPanel::kMenuRemove, "context.remove", 796, 554, 200, 30), follow::kBottom),
    stretched(labelRow(376, MenuPanel::kMenuStatus, "", 1004, 554, 212, 46, FontRole::small), follow::kBottomWidth),
};

}  // namespace

std::span<const ControlRow> MenuPanel::rows() const { return kRows; }

void MenuPanel::command(int id, int /*code*/) {
    if (id == kMenuInstall) install();
    if (id == kMenuRemove) remove();
}

TextStyle MenuPanel::textStyle(Handle handle) const {
    // Without the zero test, a zero handle would match a status line whose own handle is still
    // zero.
    return handle != 0 && handle == control(kMenuStatus) ? TextStyle::muted : TextStyle::normal;
}

void MenuPanel::readState() { statusKey_ = std::string(desktop::menuStatusKey(frame_.shell().menuState(executable_))); }

// State and window come first, so the new status is in place when the box appears. A null doneKey,
// as from updateCaption, leaves success unannounced.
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
    // An error from reading the state skips the install and reaches finish unchanged.
    if (!error && state.present && state.ours) {
        error = frame_.shell().installMenu(executable_, frame_.currentLanguage().t("context.caption"));
    }
    finish(error, "context.install_error", nullptr, box::kIconWarning);
}

void MenuPanel::refresh(const i18n::Language& language) {
    frame_.texts().set(control(kMenuStatus), language.t(statusKey_));
}

}  // namespace ambrix::app
