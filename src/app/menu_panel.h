// The Explorer-menu row of the window: the add and remove buttons and the
// status line that says whether the entry is there and runs this program. The
// registry work is the Shell's (context_menu on Windows); this part decides
// what to do and what to tell the user. GUI thread only.
#pragma once

#include <span>
#include <string>

#include "app/frame.h"
#include "app/window_part.h"

namespace ambrix::app {

class MenuPanel final : public WindowPart {
public:
    static constexpr int kMenuInstall = 2019;
    static constexpr int kMenuRemove = 2020;
    static constexpr int kMenuStatus = 2021;

    // `executable` is the program's own full path, which the entry runs.
    MenuPanel(Frame& frame, std::string executable) : frame_(frame), executable_(std::move(executable)) {}

    std::span<const ControlRow> rows() const override;
    void command(int id, int code) override;
    TextStyle textStyle(Handle control) const override;

    // Reads the entry's state as the Shell sees it.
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

private:
    // Reads the state, refreshes the window, then tells the outcome.
    void finish(const Error& error, const char* errorKey, const char* doneKey, unsigned errorFlags);

    Frame& frame_;
    const std::string executable_;
    // The catalogue key the status line shows: context.off, context.on,
    // context.other or context.status_error.
    std::string statusKey_ = "context.off";
};

}  // namespace ambrix::app
