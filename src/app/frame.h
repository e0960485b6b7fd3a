// What every part of the window shares: the control layer and the text cache,
// the platform services (Shell), the clock, the settings and how they are
// saved, the language texts render in, the window's handle and end, and the
// window-wide steps a part may ask for (a refresh, a relabelling). The
// parts (receive_panel.h, send_panel.h, language_panel.h, menu_panel.h,
// taskbar_panel.h) each hold a Frame& and own everything else they touch; the
// Window (window.h) is the Frame and coordinates them. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context_menu.h"
#include "app/controls.h"
#include "app/text_cache.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "config/config.h"
#include "i18n/language.h"

namespace ambrix::app {

inline constexpr std::string_view kProductCaption = "File sharing with Corvenna";

// What the taskbar button shows: nothing, a bar at done of total, a bar
// without an end, or the error colour (with its bar at done of total).
struct TaskbarProgress {
    enum class Mode { none, normal, indeterminate, error };
    Mode mode = Mode::none;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const TaskbarProgress&) const = default;
};

// What a text dialog shows: its title, the prompt above its one field, the
// captions of its two buttons, and how many characters the field takes.
struct TextRequest {
    std::string title;
    std::string prompt;
    std::string accept;
    std::string cancel;
    int limit = 253;
};

// One item of a context menu: its id (never 0) and its text ("&" marks its
// access key).
struct MenuChoice {
    int id = 0;
    std::string text;
    friend bool operator==(const MenuChoice&, const MenuChoice&) = default;
};

// The platform services that the commands need besides the controls: the
// shell dialogs, Explorer and its menu entry, the taskbar button, and the
// window's place and end. The program implements them with Win32, tests with
// a fake. GUI thread only. The dialogs are modal: while one is open, the
// window's timer and hand-off messages keep being handled, so the window may
// change under a command that waits for them.
class Shell {
public:
    virtual ~Shell() = default;
    // The open-file dialog with multiple selection, in `language`: full paths
    // in the dialog's order; an empty list when the user cancelled. Fails with
    // the LocalError file.dialog_error {code}.
    virtual Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) = 0;
    // The folder browser opened on `current`: the chosen path; empty when the
    // user cancelled. Fails with the LocalError folder.dialog_error.
    virtual Result<std::string> chooseFolder(Handle owner, std::string_view current,
                                             const i18n::Language& language) = 0;
    // Shows `folder` in Explorer (ShellExecuteW "open"); false when that
    // failed (a result of 32 or less).
    virtual bool openInExplorer(Handle owner, std::string_view folder) = 0;
    // The Explorer menu entry (context_menu::state, install and remove).
    virtual desktop::MenuState menuState(std::string_view executable) = 0;
    virtual Error installMenu(std::string_view executable, std::string_view caption) = 0;
    virtual Error removeMenu() = 0;
    // DestroyWindow; Windows sends WM_DESTROY before it returns.
    virtual void destroyWindow(Handle window) = 0;
    virtual void killTimer(Handle window, int id) = 0;
    // DeleteObject of a font or brush.
    virtual void deleteObject(Handle object) = 0;
    // PostQuitMessage(0).
    virtual void postQuit() = 0;
    // Shows `progress` on the window's taskbar button; nothing where the
    // system has no taskbar.
    virtual void showTaskbarProgress(Handle window, const TaskbarProgress& progress) = 0;
    // Flashes the window's taskbar button until the window comes to the front.
    virtual void flashUntilActive(Handle window) = 0;
    // Restores the window when minimised, else shows it, and makes it the
    // foreground window.
    virtual void bringToFront(Handle window) = 0;
    // A modal dialog with one text field: the text accepted, or nothing when
    // the user cancelled. Fails with the system's error. Without dialogs
    // (this default), every request is cancelled.
    virtual Result<std::optional<std::string>> askText(Handle /*owner*/, const TextRequest& /*request*/) {
        return std::optional<std::string>();
    }
    // Opens `file` with the program Windows associates with it (ShellExecuteW
    // "open"); false when that failed.
    virtual bool openFile(Handle owner, std::string_view file) = 0;
    // Explorer on the folder of `file` with the file selected; false when
    // that failed.
    virtual bool showInFolder(std::string_view file) = 0;
    // Whether the window is shown (IsWindowVisible; minimised counts as
    // shown): hidden in the notification area or not shown yet, it owns no
    // box and what would be told in a box waits, told by a notice.
    virtual bool windowShown(Handle window) = 0;
};

// A Shell that does nothing: every dialog is cancelled, Explorer never starts,
// the menu entry is absent and cannot be changed.
Shell& inertShell();

// A modal message box with the product caption, also before the window exists
// (owner 0). Every message box of the program goes through here.
int message(Controls& ui, Handle owner, std::string_view text, unsigned flags);

// The window as its parts see it.
class Frame {
public:
    Frame(Controls& controls, Shell& shell, std::function<SteadyClock::time_point()> clock,
          std::function<Error(const config::Config&)> saveSettings, config::Config settings,
          std::shared_ptr<const i18n::Language> language)
        : ui_(controls),
          texts_(controls),
          shell_(shell),
          clock_(std::move(clock)),
          saveSettings_(std::move(saveSettings)),
          settings_(std::move(settings)),
          language_(std::move(language)) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    virtual ~Frame() = default;

    Controls& ui() { return ui_; }
    TextCache& texts() { return texts_; }
    Shell& shell() { return shell_; }
    // The steady clock that the send queue reads.
    SteadyClock::time_point now() const { return clock_(); }

    // The top-level window; 0 until it exists.
    Handle hwnd() const { return hwnd_; }
    // A length at 96 DPI in device pixels: (v * dpi + 48) / 96.
    int px(int value) const { return (value * dpi_ + 48) / 96; }
    int dpi() const { return dpi_; }
    // Set once by shutdown: nothing may start again.
    bool closed() const { return closed_; }

    // The settings as last saved (or loaded).
    const config::Config& settings() const { return settings_; }
    // Writes `next` to the settings file; the settings held change only when
    // the caller adopts them.
    Error saveSettings(const config::Config& next) { return saveSettings_(next); }
    // The settings held from now on, saved or not.
    void adoptSettings(config::Config next) { settings_ = std::move(next); }

    // The language every text renders in; built-in English when none is set.
    const i18n::Language& currentLanguage() const;
    // The same, shared, so that a language reload during a modal box cannot
    // free it under a caller that holds it.
    std::shared_ptr<const i18n::Language> heldLanguage() const;
    void setLanguage(std::shared_ptr<const i18n::Language> language) { language_ = std::move(language); }

    // A modal message box owned by the window while it is shown, ownerless
    // while it is hidden (a hidden owner would hide the box's taskbar
    // button); returns the answer.
    int message(std::string_view text, unsigned flags);
    // The window is hidden (in the notification area, or started so).
    bool hidden() { return hwnd_ != 0 && !shell_.windowShown(hwnd_); }
    // A notice from the notification-area icon for something that happened
    // while the window is hidden; a click on it shows the window.
    virtual void raiseNotice(std::string title, std::string text, bool warning) = 0;
    // `text` rendered in the held language, its errors told plainly (plain_text.h),
    // in a box with `flags`.
    int show(const i18n::Message& text, unsigned flags);

    // Brings every control up to date; every command ends with it. May be
    // re-entered from a modal box's message loop.
    virtual void sync() = 0;
    // The language changed: every fixed caption, both lists and the Explorer
    // menu's caption follow it, and the window refreshes.
    virtual void relabelAll() = 0;

protected:
    void placeAt(Handle hwnd, int dpi) {
        hwnd_ = hwnd;
        dpi_ = dpi;
    }
    void markClosed() { closed_ = true; }

private:
    Controls& ui_;
    TextCache texts_;
    Shell& shell_;
    std::function<SteadyClock::time_point()> clock_;
    std::function<Error(const config::Config&)> saveSettings_;
    config::Config settings_;
    std::shared_ptr<const i18n::Language> language_;
    Handle hwnd_ = 0;
    int dpi_ = 96;
    bool closed_ = false;
};

}  // namespace ambrix::app
