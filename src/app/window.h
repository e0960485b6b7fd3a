// The application window as the coordinator of its parts. Each part owns its
// controls (as layout rows in its own file), its data, and the commands and
// refresh steps that touch them:
//
//   frame.h          what all parts share: controls, text cache, Shell, clock,
//                    settings, language, the window's handle and end
//   window_part.h    a part's rows, handles and commands
//   receive_panel.h  the device name, the receiver, the receive folder
//   send_panel.h     discovery, the receivers list, the file list, batches
//   language_panel.h the language list and reload
//   menu_panel.h     the Explorer menu entry
//   taskbar_panel.h  the taskbar button
//   tray_panel.h     the notification-area icon, its menu and notices
//   trust_panel.h    whom files are taken from, requests, trusted devices
//
// The Window is given everything it depends on when it is made (services,
// start), creates every part's rows in one creation order, routes each
// command to the part whose control it came from, runs the refresh in its
// fixed order, and keeps the hand-off inbox. Everything here runs on the GUI
// thread only and talks to Windows solely through `Controls` and `Shell`, so
// tests drive it with fakes; the Win32 layer (window_win32.cpp) measures the
// screen, makes fonts, icons and the top-level window, then calls build, and
// routes the window procedure's messages to the on... operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls.h"
#include "app/frame.h"
#include "desktop/handoff.h"
#include "app/language_panel.h"
#include "app/menu_panel.h"
#include "app/receive_panel.h"
#include "app/received_panel.h"
#include "app/send_panel.h"
#include "app/taskbar_panel.h"
#include "app/tray_panel.h"
#include "app/trust_panel.h"
#include "app/window_part.h"
#include "base/notify.h"
#include "netlan/neighbours.h"

namespace ambrix::app {

inline constexpr std::string_view kWindowClass = "AmbrixNativeWindow";

// The client area at its smallest, at 96 DPI: every control at its row's
// place. With its frame it fits the work area of a 1366 × 768 screen at 96 DPI
// (728 pixels beside the taskbar) and of a 1920 × 1080 screen at 144 DPI
// (1008 pixels), at the full text size.
inline constexpr int kMinClientWidth = 1240;
inline constexpr int kMinClientHeight = 633;
// The client height a window opens with when nothing was remembered, where
// the screen has room: the lists show more rows.
inline constexpr int kOpenClientHeight = 760;

// The window's only timer: the periodic refresh, every kRefreshMillis.
inline constexpr int kRefreshTimerId = 1;
inline constexpr unsigned kRefreshMillis = 300;

// A COLORREF: red in the low byte, then green, then blue.
constexpr std::uint32_t rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16;
}

// The four fonts, made by the platform layer (0: missing, the control keeps
// the system font).
struct Fonts {
    Handle font = 0, smallFont = 0, titleFont = 0, headingFont = 0;
};

// What the platform layer made for the window before its controls: the
// top-level window at its DPI, the fonts, the header icon and the background
// brush. The Window deletes the fonts and the brush when it shuts down.
struct WindowLook {
    Handle hwnd = 0;
    int dpi = 96;
    // The client area the window was made with, in device pixels; 0: the
    // smallest at `dpi`.
    int clientWidth = 0, clientHeight = 0;
    // It opens maximised (as it was when it last closed).
    bool maximized = false;
    Fonts fonts;
    Handle headerIcon = 0;
    Handle background = 0;
};

// Everything the window depends on; the program's own by default, fakes in
// tests.
struct WindowServices {
    Controls& controls;
    Shell& shell;
    std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };
    std::function<Error(const config::Config&)> saveSettings = [](const config::Config& settings) {
        return config::save(settings);
    };
    ReceivePanel::Services receiving;
    ReceivedPanel::Services received;
    SendPanel::Services sending;
    CatalogLoader loadCatalog = i18n::Catalog::load;
    TrayPanel::Services tray;
    // The neighbour table, for the hardware addresses of senders, and the
    // adapters on public networks.
    netlan::NeighbourLookup neighbours = netlan::neighbourHardwareAddress;
    netlan::PublicAdapterSource publicAdapters = netlan::publicAdapters;
    // Raised by transfers the moment they end (from their own tasks); the
    // platform layer turns it into a posted message that calls onWake.
    // Absent in tests that drive onWake themselves.
    std::shared_ptr<CoalescedWake> wake;
};

// What the window starts with.
struct WindowStart {
    config::Config settings;
    std::shared_ptr<const i18n::Catalog> catalog;
    // The language of the settings (null: built-in English).
    std::shared_ptr<const i18n::Language> language;
    // Where the language files are.
    std::string languageFolder;
    // Where files are received while the settings name no folder.
    std::string defaultReceiveFolder;
    // The program's own full path, which the Explorer menu entry runs.
    std::string executable;
};

// The one application window.
class Window final : public Frame {
public:
    // The window's own controls (the header and footer).
    static constexpr int kTitle = 2028;
    static constexpr int kSubtitle = 2029;
    static constexpr int kIdText = 2027;
    static constexpr int kFooter = 2030;

    Window(WindowServices services, WindowStart start);

    // --- Start ---

    // Creates every part's controls in their fixed creation order (also the
    // Tab order) at `look`'s DPI and client size, hands each part the handles of its own,
    // localizes every fixed caption, fills the language list and applies the
    // locale (which performs the first refresh).
    void build(const WindowLook& look);
    // Once the window exists: starts discovery, reads the Explorer menu
    // entry's state, adds the notification-area icon, queues the files of the
    // command line (add with the join rule), empties the inbox and refreshes.
    // Started `hidden` (the window is not shown), it also switches receiving
    // on, telling a failure by a notice instead of a box.
    void start(const std::vector<std::string>& launchPaths, bool hidden = false);

    // The client area is now `width` by `height` device pixels (WM_SIZE):
    // every control goes where its row says for that size (placeRow). Before
    // the controls exist it only notes the size; a size of 0 (minimised)
    // moves nothing.
    void resize(int width, int height);
    // The window moved to a screen of another DPI (WM_DPICHANGED): every
    // control gets `fonts` (made at `dpi`) and the header icon `headerIcon`,
    // the old fonts are deleted, and the lists are rewritten (their scroll
    // widths follow the DPI). The new client size follows with resize.
    void rescale(int dpi, const Fonts& fonts, Handle headerIcon);
    // The client area, in device pixels, as last given (the smallest at the
    // window's DPI before that).
    int clientWidth() const { return clientWidth_; }
    int clientHeight() const { return clientHeight_; }
    // Where the window is now (its normal, not maximised, rectangle on the
    // screen): kept in the settings for the next start when it changed; a
    // failing save is not told (the window is closing or hiding).
    void rememberPlace(const config::WindowPlace& place);

    // --- The parts ---

    ReceivePanel& receive() { return receive_; }
    ReceivedPanel& received() { return received_; }
    SendPanel& send() { return send_; }
    LanguagePanel& languages() { return languages_; }
    MenuPanel& menu() { return menu_; }
    TaskbarPanel& taskbar() { return taskbar_; }
    TrayPanel& tray() { return tray_; }
    TrustPanel& trust() { return trust_; }
    desktop::Inbox& inbox() { return inbox_; }
    // The control with `id`, of whichever part; 0 when there is none.
    Handle control(int id) const;
    // Every control's row, of every part, in creation order.
    std::vector<ControlRow> layout() const;
    // The control the keyboard starts in: the receivers list while files wait
    // for a receiver, else the receive button.
    Handle initialFocus() const;

    // --- Coordination ---

    // Rewrites every fixed caption, the window caption and the ID line in the
    // current language, makes the next refresh rewrite both list boxes, and
    // refreshes.
    void applyLocale();
    // Advances the send queue by one step and brings every control up to date,
    // part by part (receive, send, menu, taskbar), writing only what changed;
    // last, shows the stopped batches' events waiting. Does nothing once
    // closed. May be re-entered from an event box's message loop.
    void sync() override;
    // applyLocale, and the Explorer menu's caption follows.
    void relabelAll() override;
    // A notice from the icon (TrayPanel::tell).
    void raiseNotice(std::string title, std::string text, bool warning) override;
    // WM_COMMAND from control `id` with notification `code`. Returns false for
    // ids no part has a command for (they go to DefWindowProcW). Once closed,
    // nothing is done.
    bool onCommand(int id, int code);
    // WM_TIMER: the refresh timer empties the inbox and refreshes; false for
    // any other timer (DefWindowProcW's).
    bool onTimer(int timer);
    // The wake message, posted when a transfer ended: takes the wake, then
    // refreshes as the refresh timer does (also inside a modal loop), so a
    // batch moves on to its next file at once; the queue list follows at most
    // every kWakeListInterval. Harmless when nothing changed.
    void onWake();
    // WM_CLOSE: hides the window when it keeps running in the notification
    // area (TrayPanel::hideOnClose), else quits. Returns whether it destroyed
    // the window.
    bool closeRequested();
    // Ends the program: empties the inbox, then asks, naming what would stop:
    // app.close_pending {count} when the list holds files
    // (app.close_pending_receiving {count} while receiving too), else
    // app.close_confirm while receiving and a batch runs, app.close_receiving
    // or app.close_sending while one of them does; and destroys the window
    // (Shell::destroyWindow) when nothing was asked or the answer was Yes.
    // Returns whether it destroyed it.
    bool quit();
    // The user's session ends (WM_ENDSESSION): the window is destroyed without
    // a question, so that everything stops in order.
    void endSession();
    // WM_DESTROY: shutdown, then the end of the message loop (Shell::postQuit).
    void onDestroy();
    // Once only: marks the window closed, kills the timer, stops the receiver,
    // closes the send queue and the scanner, removes the notification-area
    // icon, deletes the fonts and the brush.
    void shutdown();
    // The text colour (COLORREF) of a static control or disabled edit field.
    std::uint32_t textColour(Handle control) const;
    // The background brush (WM_CTLCOLORSTATIC).
    Handle background() const { return look_.background; }
    // What the platform layer made for the window; its fonts and brush are 0
    // once shut down.
    const WindowLook& look() const { return look_; }
    // Adds the paths other instances handed over (add with the join rule) and
    // brings the window forward when asked to; refreshes. Nothing once closed
    // or with nothing waiting.
    void processInbox();
    // Files dropped on the window (WM_DROPFILES). Dropped on a receiver's row
    // (`receiverRow`, an index of the receivers list), they join the list as
    // unassigned files and that receiver is chosen as with the mouse, so they
    // go to it at once; nothing is chosen when none was added. Dropped
    // anywhere else, they are added as other instances' files are (add with
    // the join rule). Refused paths count in the issues either way. Nothing
    // once closed.
    void dropFiles(const std::vector<std::string>& paths, std::optional<std::size_t> receiverRow);

private:
    // The window's own rows: the header icon, title, subtitle, ID line,
    // separators and footer.
    class Header final : public WindowPart {
    public:
        std::span<const ControlRow> rows() const override;
        TextStyle textStyle(Handle control) const override;
    };

    // Every part, the window's own header first.
    std::vector<WindowPart*> parts();
    std::vector<const WindowPart*> parts() const;

    WindowLook look_;
    std::shared_ptr<CoalescedWake> wake_;
    Header header_;
    ReceivePanel receive_;
    ReceivedPanel received_;
    SendPanel send_;
    LanguagePanel languages_;
    MenuPanel menu_;
    TaskbarPanel taskbar_;
    TrayPanel tray_;
    TrustPanel trust_;
    desktop::Inbox inbox_;
    // The part each command's control belongs to.
    std::map<int, WindowPart*> commands_;
    // Every control made, with its row, in creation order: resize moves them.
    std::vector<std::pair<ControlRow, Handle>> placed_;
    int clientWidth_ = 0, clientHeight_ = 0;
    // Set by onWake for the refresh it runs (which may leave the queue list
    // for later).
    bool wakeRefresh_ = false;
};

}  // namespace ambrix::app
