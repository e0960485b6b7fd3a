// The Explorer-menu row of the window: the add and remove buttons and the
// status line that says whether the entry is there and runs this program. The
// registry work is the Shell's (context_menu on Windows); this part decides what
// to do and what to tell the user. GUI thread only.
#pragma once

#include <string>

#include "app/frame.h"

namespace ambrix::app {

class MenuPanel {
public:
    explicit MenuPanel(Frame& frame) : frame_(frame) {}
    MenuPanel(const MenuPanel&) = delete;
    MenuPanel& operator=(const MenuPanel&) = delete;

    Handle menuInstall = 0, menuRemove = 0, menuStatus = 0;

    // The program's own full path, which the entry runs.
    std::string executable;
    // The catalogue key the status line shows: context.off, context.on,
    // context.other or context.status_error.
    std::string statusKey = "context.off";

    // statusKey from the entry as the Shell reads it.
    void readState();
    // The add button: the entry in the window's language, the status read
    // again and refreshed, then context.installed (information) or
    // context.install_error {error}.
    void install();
    // The remove button: as install with context.removed / context.remove_error.
    void remove();
    // After a language change: an entry that runs this executable gets the new
    // caption; an absent entry or one of another executable stays untouched.
    // Failures show context.install_error as a warning.
    void updateCaption();

    void refresh(const i18n::Language& language);
    bool isMuted(Handle control) const { return control != 0 && control == menuStatus; }

private:
    // Reads the state, refreshes the window, then tells the outcome.
    void finish(const Error& error, const char* errorKey, const char* doneKey, unsigned errorFlags);

    Frame& frame_;
};

}  // namespace ambrix::app
