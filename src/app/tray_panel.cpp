// A burst is counted only while the user looks elsewhere, and its notice
// waits until the burst is over, so a batch of many files gets one notice.
#include "app/tray_panel.h"

#include <algorithm>
#include <utility>

#include "app/plain_text.h"
#include "base/unicode.h"

namespace ambrix::app {
namespace {

// Stands in where there is no notification area. Every request reports failure or "nothing
// chosen", so a TrayPanel on it gets no icon, holds only its newest notice in waiting_, and opens
// the window when a file cannot be shown.
class InertNotificationArea final : public NotificationArea {
public:
    bool addIcon(Handle, std::string_view) override { return false; }
    bool setTip(Handle, std::string_view) override { return false; }
    void removeIcon(Handle) override {}
    bool notify(Handle, const Notice&) override { return false; }
    int chooseFromMenu(Handle, const std::vector<TrayMenuItem>&, int, int) override { return 0; }
    void hideWindow(Handle) override {}
    bool showInFolder(std::string_view) override { return false; }
};

}  // namespace

// The device list is searched by address. A peer not in it is shown by the address text itself,
// shortened for display.
std::string senderName(std::string_view peer, std::span<const netlan::Device> devices) {
    auto known = std::ranges::find(devices, peer, &netlan::Device::ip);
    if (known != devices.end()) return known->name;
    return shownText(peer, kShownNameChars);
}

NotificationArea& inertNotificationArea() {
    static InertNotificationArea area;
    return area;
}

// Builds two lines, or three while files move. With one file coming in and two going out, the
// third line is rendered with a count of 3.
std::string trayTip(const i18n::Language& language, const TrayFacts& facts) {
    std::string tip(kProductCaption);
    if (facts.receiving && !facts.reachable.key.empty()) {
        tip += "\n" + language.render(facts.reachable);
    } else {
        tip += "\n" + language.t(facts.receiving ? "tray.tip_receiving" : "tray.tip_off");
    }
    if (int transfers = facts.incoming + facts.sending; transfers > 0) {
        tip += "\n" + language.render(i18n::msg("tray.tip_transfers", "count", transfers));
    }
    return tip;
}

// services.area and services.startup are dereferenced here, so neither may be null.
TrayPanel::TrayPanel(Frame& frame, Services services, std::string executable, Actions actions)
    : frame_(frame),
      area_(*services.area),
      startup_(*services.startup),
      executable_(std::move(executable)),
      actions_(std::move(actions)) {}

void TrayPanel::start() {
    // No facts are known before the first refresh, so the icon starts with the tip for "not
    // receiving".
    tip_ = trayTip(frame_.currentLanguage(), {});
    addIcon();
    if (!frame_.settings().startWithWindows) return;
    // Another copy (or the same one moved) wrote the entry: the option means
    // this copy from now on.
    desktop::StartupState state = startup_.state(executable_);
    Error error = state.error;
    // A failed read is reported and the entry left alone. Only a good read that finds no entry of
    // this copy writes it again.
    if (!error && !state.ours) error = startup_.install(executable_);
    if (error) reportProblem(i18n::msg("startup.update_error", "error", error));
}

void TrayPanel::addIcon() {
    // Noted before the attempt and whatever its result, so that refresh leaves kIconRetry between
    // tries.
    iconTriedAt_ = frame_.now();
    iconShown_ = area_.addIcon(frame_.hwnd(), tip_);
    // A notice needs an icon to hang on, so one that post had to hold back goes out here.
    if (iconShown_ && waiting_) {
        area_.notify(frame_.hwnd(), *waiting_);
        waiting_.reset();
    }
}

// A newly made taskbar has lost the old icon, so it is added again even if iconShown_ is still
// true.
void TrayPanel::taskbarCreated() {
    if (frame_.closed()) return;
    addIcon();
}

// Coming to the front drops both unfinished bursts without a notice, since the user now sees the
// window. Leaving it starts the counting from zero.
void TrayPanel::activated(bool active) {
    active_ = active;
    if (!active) return;
    received_ = {};
    failed_ = {};
}

void TrayPanel::open() {
    if (frame_.closed()) return;
    frame_.shell().bringToFront(frame_.hwnd());
    frame_.sync();
}

std::vector<TrayMenuItem> TrayPanel::menu() const {
    const i18n::Language& lang = frame_.currentLanguage();
    const config::Config& settings = frame_.settings();
    // The names come from other devices: an "&" in one is shown, not a key.
    std::vector<TrayMenuItem> recent;
    if (actions_.recentlyReceived) {
        for (const std::string& name : actions_.recentlyReceived()) {
            std::string shown;
            // A name such as "A&B" becomes "A&&B", which the menu draws as "A&B".
            for (char c : name) shown += c == '&' ? std::string("&&") : std::string(1, c);
            // The id is the position in the list added to kRecentFirst; choose subtracts it again
            // to find the file.
            recent.push_back({kRecentFirst + static_cast<int>(recent.size()), std::move(shown)});
            if (recent.size() == kRecentInMenu) break;
        }
    }
    // Taken before recent is moved into the menu.
    const bool anyRecent = !recent.empty();
    return {
        {kOpen, lang.t("tray.open"), false, false},
        {kReceive, lang.t("tray.receive"), receiving_, true},
        {kOpenFolder, lang.t("tray.open_folder"), false, false},
        {kRecent, lang.t("tray.recent"), false, false, anyRecent, std::move(recent)},
        {kStartWithWindows, lang.t("tray.start_with_windows"), settings.startWithWindows, true},
        {kKeepRunning, lang.t("tray.keep_running"), settings.keepRunningWhenClosed, false},
        {kQuit, lang.t("tray.quit"), false, true},
    };
}

void TrayPanel::showMenu(int x, int y) {
    if (frame_.closed()) return;
    const int chosen = area_.chooseFromMenu(frame_.hwnd(), menu(), x, y);
    // The menu runs a modal loop: the window may have closed meanwhile.
    if (chosen != 0 && !frame_.closed()) choose(chosen);
}

// The actions are optional, so each is tested before its call. Ids in the recent range give a
// position: kRecentFirst + 2 opens entry 2, the third name. Unknown ids do nothing.
void TrayPanel::choose(int item) {
    switch (item) {
        case kOpen: open(); break;
        case kReceive:
            if (actions_.toggleReceiving) actions_.toggleReceiving();
            break;
        case kOpenFolder:
            if (actions_.openFolder) actions_.openFolder();
            break;
        case kStartWithWindows: setStartWithWindows(!frame_.settings().startWithWindows); break;
        case kKeepRunning: setKeepRunning(!frame_.settings().keepRunningWhenClosed); break;
        case kQuit:
            if (actions_.quit) actions_.quit();
            break;
        default:
            if (item >= kRecentFirst && item < kRecentFirst + static_cast<int>(kRecentInMenu) && actions_.openReceived) {
                actions_.openReceived(static_cast<std::size_t>(item - kRecentFirst));
            }
            break;
    }
}

void TrayPanel::setStartWithWindows(bool on) {
    // The registry comes first and the setting follows only on success, so after an error the
    // option still shows its old value.
    Error error = on ? startup_.install(executable_) : startup_.remove();
    // Asked for just now: a "disabled" noted by Task Manager earlier must not
    // keep the entry from running.
    if (!error && on) error = startup_.clearDisabled();
    if (error) {
        frame_.show(i18n::msg("startup.error", "error", error), box::kIconError);
        return;
    }
    config::Config next = frame_.settings();
    next.startWithWindows = on;
    saveOption(std::move(next));
}

void TrayPanel::setKeepRunning(bool on) {
    config::Config next = frame_.settings();
    next.keepRunningWhenClosed = on;
    saveOption(std::move(next));
}

// Adopts the new settings before trying to save them, so a failed save costs only a warning. The
// window is refreshed last, unless it has closed by then.
void TrayPanel::saveOption(config::Config next) {
    // The choice holds for this run, saved or not.
    frame_.adoptSettings(next);
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("tray.save_error", "error", error), box::kIconWarning);
    }
    if (!frame_.closed()) frame_.sync();
}

// True means the close was dealt with by hiding; false leaves the caller to close the window. The
// explaining notice comes only at the first hiding in this run.
bool TrayPanel::hideOnClose() {
    if (!frame_.settings().keepRunningWhenClosed || frame_.closed()) return false;
    area_.hideWindow(frame_.hwnd());
    if (!hiddenOnce_) {
        hiddenOnce_ = true;
        const i18n::Language& lang = frame_.currentLanguage();
        post({Notice::Kind::info, lang.t("tray.hidden_title"), lang.t("tray.hidden")}, Click::window);
    }
    return true;
}

// Acts on the target of the notice posted last. If the file cannot be shown in its folder, the
// click still does something: it opens the window.
void TrayPanel::noticeClicked() {
    if (frame_.closed()) return;
    if (click_ == Click::selectFile && area_.showInFolder(clickFile_)) return;
    open();
}

void TrayPanel::reportProblem(const i18n::Message& problem) {
    const i18n::Language& lang = frame_.currentLanguage();
    post({Notice::Kind::warning, std::string(kProductCaption), plainText(lang, problem)}, Click::window);
}

void TrayPanel::askLater(const i18n::Message& question) {
    if (active_) return;
    const i18n::Language& lang = frame_.currentLanguage();
    post({Notice::Kind::info, lang.t("receive.request_title"), plainText(lang, question)}, Click::window);
}

void TrayPanel::warnFirewall(const FirewallBlock& blocked) {
    // The order of the tests matters: while the window is active the network is not entered in
    // firewallTold_, so its one notice is still to come when the user is away.
    if (active_ || !firewallTold_.insert(blocked.network).second) return;
    const i18n::Language& lang = frame_.currentLanguage();
    post({Notice::Kind::warning, lang.t("firewall.notice_title"), plainText(lang, blocked.sentence)}, Click::window);
}

// Remembers the click target, then tries to show the notice, adding a missing icon first. That
// addIcon may send an older waiting notice before this one. If this one cannot be shown it
// replaces whatever waits, so at most one notice is held and click_ belongs to the newest.
void TrayPanel::post(Notice notice, Click click, std::string file) {
    click_ = click;
    clickFile_ = std::move(file);
    if (!iconShown_) addIcon();
    if (!iconShown_ || !area_.notify(frame_.hwnd(), notice)) waiting_ = std::move(notice);
}

void TrayPanel::refresh(const i18n::Language& language, const TrayFacts& facts) {
    receiving_ = facts.receiving;
    std::string tip = trayTip(language, facts);
    // tip_ must hold the new text before addIcon, which reads it.
    if (!iconShown_ && frame_.now() - iconTriedAt_ >= kIconRetry) {
        tip_ = std::move(tip);
        addIcon();
    } else if (tip != tip_) {
        tip_ = std::move(tip);
        // A tip that cannot be set is taken to mean the icon is gone. iconShown_ turns false and a
        // later refresh adds it again.
        if (iconShown_) iconShown_ = area_.setTip(frame_.hwnd(), tip_);
    }
    // Collecting comes before flushing, so files that arrived in this refresh renew the quiet time
    // before it is tested.
    collect(facts);
    flush(language, facts);
}

void TrayPanel::collect(const TrayFacts& facts) {
    // Files the user sees arrive in the window need no notice.
    if (active_) return;
    const SteadyClock::time_point now = frame_.now();
    // The counts come from these totals, not from the list of ended files below, which gives only
    // names, paths and errors. Each new file also restarts the quiet time.
    if (facts.saved > 0) {
        received_.count += facts.saved;
        received_.lastAt = now;
    }
    if (facts.failed > 0) {
        failed_.count += facts.failed;
        failed_.lastAt = now;
    }
    for (const netlan::FileOutcome& file : facts.ended) {
        Burst& burst = file.saved ? received_ : failed_;
        std::string sender = senderName(file.peer, facts.devices);
        // Each sender is kept once, because the notices choose their wording by the number of
        // different senders.
        if (std::ranges::find(burst.senders, sender) == burst.senders.end()) burst.senders.push_back(std::move(sender));
        // Later files overwrite earlier ones, so a notice can name, open or explain only the last
        // file of its burst.
        burst.lastName = shownText(file.name, kShownNameChars);
        burst.lastPath = file.path;
        burst.lastError = file.error;
    }
}

void TrayPanel::flush(const i18n::Language& language, const TrayFacts& facts) {
    // A burst is over once nothing came in for kBurstQuiet.
    const SteadyClock::time_point now = frame_.now();
    auto over = [&](const Burst& burst) {
        // A file still coming in keeps the burst open however long it takes: with a count of 3 and
        // one incoming, nothing is posted until that file has ended and the quiet time has passed.
        return burst.count > 0 && facts.incoming == 0 && now - burst.lastAt >= kBurstQuiet;
    };
    if (over(received_)) {
        // The notice and the path are taken before received_ is emptied, since both are read from
        // it.
        Notice notice = receivedNotice(language);
        std::string file = received_.lastPath;
        const Click click = file.empty() ? Click::window : Click::selectFile;
        received_ = {};
        post(std::move(notice), click, std::move(file));
    }
    // If both bursts end in the same refresh, this notice goes out second and its click target,
    // the window, replaces the received file.
    if (over(failed_)) {
        Notice notice = failedNotice(language);
        failed_ = {};
        post(std::move(notice), Click::window);
    }
}

Notice TrayPanel::receivedNotice(const i18n::Language& lang) const {
    const Burst& burst = received_;
    Notice notice{Notice::Kind::info, lang.t(burst.count == 1 ? "tray.received_title_one" : "tray.received_title"), {}};
    // The sender is named only when there is exactly one: three files from one device use
    // "tray.received", three from two devices use "tray.received_many". An empty list also ends
    // here, so senders[0] is never read from it.
    if (burst.senders.size() != 1) {
        notice.text = lang.render(i18n::msg("tray.received_many", "count", static_cast<std::int64_t>(burst.count)));
    } else if (burst.count == 1) {
        notice.text = lang.render(i18n::msg("tray.received_one", "name", burst.lastName, "device", burst.senders[0]));
    } else {
        notice.text = lang.render(i18n::msg("tray.received", "count", static_cast<std::int64_t>(burst.count),
                                            "device", burst.senders[0]));
    }
    return notice;
}

// Chooses its wording by senders and count as receivedNotice does, but adds the error of the last
// failed file, which stands for the whole burst.
Notice TrayPanel::failedNotice(const i18n::Language& lang) const {
    const Burst& burst = failed_;
    Notice notice{Notice::Kind::warning, lang.t(burst.count == 1 ? "tray.failed_title" : "tray.failed_title_many"), {}};
    const auto count = static_cast<std::int64_t>(burst.count);
    if (burst.senders.size() != 1) {
        notice.text = plainText(lang, i18n::msg("tray.failed_many", "count", count, "error", burst.lastError));
    } else if (burst.count == 1) {
        notice.text = plainText(lang,
            i18n::msg("tray.failed_one", "name", burst.lastName, "device", burst.senders[0], "error", burst.lastError));
    } else {
        notice.text = plainText(lang,
            i18n::msg("tray.failed", "count", count, "device", burst.senders[0], "error", burst.lastError));
    }
    return notice;
}

void TrayPanel::remove() {
    if (iconShown_) area_.removeIcon(frame_.hwnd());
    // Makes a second call do nothing.
    iconShown_ = false;
}

}  // namespace ambrix::app
