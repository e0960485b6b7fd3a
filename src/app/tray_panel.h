// The program's icon in the notification area and what goes with it: a
// tooltip that says whether it receives and how many transfers run, a click
// that brings the window back, a menu of the window's main switches and the
// two options (start with Windows, keep running when the window is closed),
// closing to the notification area, and notices when files arrive while the
// user looks elsewhere: one per burst of files, one for failed files, one for
// problems that nobody asked to see in a box. The icon and the notices are
// the NotificationArea's (tray_win32 on Windows), the logon entry the
// StartupEntry's (startup_entry); this part decides what they show. Like the
// taskbar button it owns no controls. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame.h"
#include "app/reachable.h"
#include "desktop/startup_entry.h"
#include "i18n/message.h"
#include "netlan/incoming.h"
#include "netlan/scanner.h"

namespace ambrix::app {

// One line of the icon's menu.
struct TrayMenuItem {
    int id = 0;
    std::string text;
    bool checked = false;
    bool startsGroup = false;  // a separator line comes before it
    bool enabled = true;
    std::vector<TrayMenuItem> submenu;  // not empty: the item opens these
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// Received files the icon's menu offers, newest first.
inline constexpr std::size_t kRecentInMenu = 5;

// A notice from the icon: a balloon, shown as a notification on current
// Windows (quiet hours respected). An info notice carries the program's icon.
struct Notice {
    enum class Kind { info, warning };
    Kind kind = Kind::info;
    std::string title;
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// The notification area as the part uses it; the program's own with Win32,
// a fake in tests. Window handles are the top-level window's.
class NotificationArea {
public:
    virtual ~NotificationArea() = default;
    // Adds the program's icon with `tip`; true when the icon is there now
    // (false while the system has no notification area, as before Explorer
    // runs at logon).
    virtual bool addIcon(Handle window, std::string_view tip) = 0;
    // Changes the tooltip of the icon; false when the icon is gone.
    virtual bool setTip(Handle window, std::string_view tip) = 0;
    virtual void removeIcon(Handle window) = 0;
    // Shows `notice` from the icon; false when the system refused it.
    virtual bool notify(Handle window, const Notice& notice) = 0;
    // The icon's menu at the screen point (x, y), modal: the chosen item's id,
    // 0 when the user chose none.
    virtual int chooseFromMenu(Handle window, const std::vector<TrayMenuItem>& items, int x, int y) = 0;
    // Hides the window (its taskbar button goes with it).
    virtual void hideWindow(Handle window) = 0;
    // Explorer on the folder of `file` with the file selected; false when that
    // failed.
    virtual bool showInFolder(std::string_view file) = 0;
};

// An area where nothing shows and every icon is refused.
NotificationArea& inertNotificationArea();

// Files that end this close together are one burst with one notice: the
// notice waits until nothing came in for this long.
inline constexpr std::chrono::milliseconds kBurstQuiet{2000};
// While the system refuses the icon, it is tried again this often.
inline constexpr std::chrono::milliseconds kIconRetry{3000};

// What the refresh found for the icon.
struct TrayFacts {
    bool receiving = false;
    // How phones reach this PC (app::reachableTip); empty: "Receiving files".
    i18n::Message reachable;
    int incoming = 0;  // files coming in now
    int sending = 0;   // files going out now
    // Files that ended since the last refresh: how many were saved and how
    // many failed, and those of them the receiver still listed, oldest first.
    std::uint64_t saved = 0;
    std::uint64_t failed = 0;
    std::vector<netlan::FileOutcome> ended;
    // The receivers discovery lists, by whose address a sender is named.
    std::span<const netlan::Device> devices;
};

// File names and senders in notices and lists: made safe to show, and this
// short at most.
inline constexpr std::size_t kShownNameChars = 80;

// The sender of a file as the user knows it: the name of the receiver that
// discovery lists at its address `peer`, else the address.
std::string senderName(std::string_view peer, std::span<const netlan::Device> devices);

// The tooltip for `facts` in `language`: the product caption, whether it
// receives, and the transfers running (in and out) when there are any.
std::string trayTip(const i18n::Language& language, const TrayFacts& facts);

class TrayPanel {
public:
    // The items of the menu, in its order.
    enum Item { kOpen = 1, kReceive, kOpenFolder, kStartWithWindows, kKeepRunning, kQuit, kRecent };
    // The files of "Recently received": kRecentFirst for the newest, and on.
    static constexpr int kRecentFirst = 100;

    // Never null.
    struct Services {
        NotificationArea* area = &inertNotificationArea();
        desktop::StartupEntry* startup = &desktop::inertStartupEntry();
    };
    // What the menu does through the window's other parts.
    struct Actions {
        std::function<void()> toggleReceiving;
        std::function<void()> openFolder;
        std::function<void()> quit;  // ends the program as closing the window did before
        // The names of the last kRecentInMenu received files, newest first,
        // and opening one of them (0: the newest).
        std::function<std::vector<std::string>()> recentlyReceived;
        std::function<void(std::size_t)> openReceived;
    };

    // `executable` is the program's own full path, which the logon entry runs.
    TrayPanel(Frame& frame, Services services, std::string executable, Actions actions);
    TrayPanel(const TrayPanel&) = delete;
    TrayPanel& operator=(const TrayPanel&) = delete;

    // Once the window exists: adds the icon; with "start with Windows" on, an
    // entry that is missing or runs another copy is made to run this one (a
    // failure is a notice).
    void start();
    // Explorer (re)made the notification area: the icon again.
    void taskbarCreated();
    // The window was activated or deactivated. Activated, the user looks at
    // it: files that arrived meanwhile need no notice.
    void activated(bool active);

    // The icon was clicked (or chosen with the keyboard): shows and activates
    // the window.
    void open();
    // The icon's menu asked for at the screen point (x, y): shows it and
    // carries out the chosen item.
    void showMenu(int x, int y);
    // What the menu shows now, in the window's language.
    std::vector<TrayMenuItem> menu() const;
    // Carries out a menu item. Start with Windows writes (and clears a
    // "disabled" of Task Manager) or removes the logon entry (a failure:
    // startup.error in a box, the option unchanged) and saves the option; keep
    // running saves its option (a save failure shows tray.save_error, the
    // choice holds for this run).
    void choose(int item);

    // The window is asked to close: with "keep running" on, hides it (the
    // first time in this run with a notice saying where the program went)
    // and returns true; else returns false and the window closes as it did.
    bool hideOnClose();
    // The last notice was clicked: a notice of received files opens their
    // folder with the last one selected; any other shows the window.
    void noticeClicked();
    // A problem nobody asked to see in a box (the program started hidden): a
    // warning notice.
    void reportProblem(const i18n::Message& problem);
    // A device asks to send files (`question`): unless the user looks at the
    // window, a notice, whose click shows the window with the request.
    void askLater(const i18n::Message& question);
    // Windows Firewall blocks phones on a network while receiving: unless the
    // user looks at the window, a warning notice with the receive line's
    // sentence, once per network in a run; a click shows the window.
    void warnFirewall(const FirewallBlock& blocked);
    // Something the window would show, told while it is hidden; a click on
    // the notice shows the window.
    void tell(Notice notice) { post(std::move(notice), Click::window); }

    // After the other parts' refresh: the tooltip when it changed, the icon
    // again when the system refused it (every kIconRetry), and the notices
    // of bursts that are over (nothing came in for kBurstQuiet).
    void refresh(const i18n::Language& language, const TrayFacts& facts);
    // The window is going: the icon goes.
    void remove();

    // What the icon shows now.
    bool iconShown() const { return iconShown_; }
    const std::string& tip() const { return tip_; }

private:
    // Files of one kind that ended while the user looked elsewhere.
    struct Burst {
        std::uint64_t count = 0;
        std::vector<std::string> senders;  // named as the notice names them, each once
        std::string lastName;
        std::string lastPath;
        Error lastError;
        SteadyClock::time_point lastAt{};
    };
    // What clicking the last notice does.
    enum class Click { window, selectFile };

    void addIcon();
    // Shows `notice` now, or once the icon is there.
    void post(Notice notice, Click click, std::string file = {});
    void collect(const TrayFacts& facts);
    void flush(const i18n::Language& language, const TrayFacts& facts);
    Notice receivedNotice(const i18n::Language& language) const;
    Notice failedNotice(const i18n::Language& language) const;
    void setStartWithWindows(bool on);
    void setKeepRunning(bool on);
    void saveOption(config::Config next);

    Frame& frame_;
    NotificationArea& area_;
    desktop::StartupEntry& startup_;
    const std::string executable_;
    const Actions actions_;

    bool iconShown_ = false;
    SteadyClock::time_point iconTriedAt_{};
    std::string tip_;
    bool receiving_ = false;
    bool active_ = false;
    bool hiddenOnce_ = false;
    Burst received_;
    Burst failed_;
    std::optional<Notice> waiting_;  // a notice for when the icon is there
    std::set<std::string> firewallTold_;  // the networks a firewall notice named
    Click click_ = Click::window;
    std::string clickFile_;
};

}  // namespace ambrix::app
