// The window as coordinator: its parts made from what it is given, commands
// routed to the part that owns the control, the refresh in its fixed order,
// language switches that every part follows, the refresh timer and the wake,
// the hand-off inbox, closing and shutting down, and the label colours.
#include "app/window.h"

#include <utility>

#include "i18n/message.h"

namespace ambrix::app {
namespace {

constexpr std::uint32_t kNormalText = rgb(39, 51, 70);
constexpr std::uint32_t kTitleText = rgb(20, 46, 77);
constexpr std::uint32_t kMutedText = rgb(91, 106, 127);
constexpr std::uint32_t kReceivingText = rgb(19, 104, 77);
// Dark amber: a state the user should act on, readable on the background.
constexpr std::uint32_t kWarningText = rgb(150, 62, 0);

// A Yes/No question owned by the window; true for Yes.
bool confirmed(Window& w, const i18n::Message& question) {
    return w.message(w.currentLanguage().render(question), box::kYesNoQuestion) == box::kIdYes;
}

}  // namespace

Window::Window(WindowServices services, WindowStart start)
    : Frame(services.controls, services.shell, std::move(services.clock), std::move(services.saveSettings),
            std::move(start.settings), std::move(start.language)),
      wake_(std::move(services.wake)),
      receive_(*this, std::move(services.receiving), std::move(start.defaultReceiveFolder), wake_),
      received_(*this, std::move(services.received)),
      send_(*this, std::move(services.sending)),
      languages_(*this, std::move(start.catalog), std::move(start.languageFolder), std::move(services.loadCatalog)),
      menu_(*this, start.executable),
      taskbar_(*this),
      tray_(*this, services.tray, std::move(start.executable),
            {.toggleReceiving = [this] { receive_.toggleReceiver(); },
             .openFolder = [this] { receive_.openFolder(); },
             .quit = [this] { quit(); },
             .recentlyReceived =
                 [this] {
                     std::vector<std::string> names;
                     for (const ReceivedFile& file : received_.files()) {
                         if (names.size() == kRecentInMenu) break;
                         names.push_back(file.name);
                     }
                     return names;
                 },
             .openReceived = [this](std::size_t index) { received_.open(index); }}),
      trust_(*this, std::move(services.neighbours), std::move(services.publicAdapters)) {
    receive_.setTrustSource([this](ReceiverSettings& settings) { trust_.prepare(settings); });
}

std::vector<WindowPart*> Window::parts() { return {&header_, &languages_, &receive_, &received_, &send_, &menu_, &trust_}; }

std::vector<const WindowPart*> Window::parts() const {
    return {&header_, &languages_, &receive_, &received_, &send_, &menu_, &trust_};
}

Handle Window::control(int id) const {
    for (const WindowPart* part : parts()) {
        if (Handle handle = part->control(id); handle != 0) return handle;
    }
    return 0;
}

Handle Window::initialFocus() const {
    if (send_.pendingCount() > 0) return control(SendPanel::kDevicesList);
    return control(ReceivePanel::kReceiveButton);
}

void Window::start(const std::vector<std::string>& launchPaths, bool hidden) {
    send_.startDiscovery();
    menu_.readState();
    tray_.start();
    if (hidden) {
        if (std::optional<i18n::Message> problem = receive_.startUnasked()) tray_.reportProblem(*problem);
    }
    if (!launchPaths.empty()) send_.addPaths(launchPaths, true);
    processInbox();
    sync();
}

bool Window::onCommand(int id, int code) {
    auto found = commands_.find(id);
    if (found == commands_.end()) return false;
    // Nothing may start again once the background objects are stopped.
    if (closed()) return true;
    found->second->command(id, code);
    return true;
}

void Window::applyLocale() {
    const i18n::Language& lang = currentLanguage();
    texts().relabel(lang);
    texts().set(hwnd(), kProductCaption);
    texts().set(control(kIdText), lang.render(i18n::msg("device.id_label", "id", settings().deviceId)));
    send_.relabel();
    received_.relabel();
    sync();
}

void Window::raiseNotice(std::string title, std::string text, bool warning) {
    tray_.tell({warning ? Notice::Kind::warning : Notice::Kind::info, std::move(title), std::move(text)});
}

void Window::relabelAll() {
    applyLocale();
    menu_.updateCaption();
}

void Window::sync() {
    // Taken first, so that a refresh nested in this one (from a control's
    // notification or a modal box) is judged by what runs it.
    const bool byWake = std::exchange(wakeRefresh_, false);
    if (closed()) return;
    // Held for the whole refresh: a language reload inside the event box below
    // may replace the language.
    std::shared_ptr<const i18n::Language> held = heldLanguage();
    const bool receiving = receive_.refresh(*held);
    const bool batchStopped = send_.refresh(*held, byWake);
    menu_.refresh(*held);
    if (std::optional<i18n::Message> question = trust_.refresh(*held, send_.receiversShown())) {
        tray_.askLater(*question);
    }
    if (const std::optional<FirewallBlock>& blocked = receive_.firewallBlocks()) tray_.warnFirewall(*blocked);
    taskbar_.refresh({.sending = send_.progress(),
                      .batchStopped = batchStopped,
                      .incoming = receive_.incoming(),
                      .filesArrived = receive_.takeArrivals()});
    ReceivePanel::Ended ended = receive_.takeEnded();
    received_.add(ended.files, send_.receiversShown());
    received_.refresh(*held);
    tray_.refresh(*held, {.receiving = receiving,
                          .reachable = receive_.reachableTip(),
                          .incoming = receive_.incoming(),
                          .sending = send_.activeTransfers(),
                          .saved = ended.saved,
                          .failed = ended.failed,
                          .ended = std::move(ended.files),
                          .devices = send_.receiversShown()});
    // Last: a box runs a modal loop in which the timer may refresh again; an
    // event that arrives while a box is open waits for it to close.
    send_.showPendingEvents();
}

bool Window::onTimer(int timer) {
    if (timer != kRefreshTimerId) return false;
    processInbox();
    sync();
    return true;
}

void Window::onWake() {
    if (wake_) wake_->take();
    if (closed()) return;
    processInbox();
    wakeRefresh_ = true;
    sync();
}

bool Window::closeRequested() {
    if (tray_.hideOnClose()) return false;
    return quit();
}

void Window::endSession() {
    if (!closed()) shell().destroyWindow(hwnd());
}

bool Window::quit() {
    // Paths another instance has just handed over count as files in the list.
    processInbox();
    const int files = send_.fileCount();
    const bool receiving = receive_.active();
    const bool sending = send_.sending();
    std::optional<i18n::Message> question;
    if (files > 0) {
        question = i18n::msg(receiving ? "app.close_pending_receiving" : "app.close_pending", "count", files);
    } else if (receiving && sending) {
        question = i18n::msg("app.close_confirm");
    } else if (receiving || sending) {
        question = i18n::msg(receiving ? "app.close_receiving" : "app.close_sending");
    }
    if (question && !confirmed(*this, *question)) return false;
    shell().destroyWindow(hwnd());
    return true;
}

void Window::rememberPlace(const config::WindowPlace& place) {
    if (settings().window == place) return;
    config::Config next = settings();
    next.window = place;
    adoptSettings(next);
    // Nobody waits for the answer: the window is closing or hiding, and the
    // place is only a convenience for the next start.
    (void)saveSettings(next);
}

void Window::onDestroy() {
    shutdown();
    shell().postQuit();
}

void Window::shutdown() {
    if (closed()) return;
    markClosed();
    shell().killTimer(hwnd(), kRefreshTimerId);
    receive_.stop();
    send_.close();
    tray_.remove();
    Fonts& fonts = look_.fonts;
    for (Handle* object : {&fonts.font, &fonts.smallFont, &fonts.titleFont, &fonts.headingFont, &look_.background}) {
        if (*object != 0) shell().deleteObject(*object);
        *object = 0;
    }
}

std::uint32_t Window::textColour(Handle control) const {
    for (const WindowPart* part : parts()) {
        switch (part->textStyle(control)) {
            case TextStyle::title: return kTitleText;
            case TextStyle::muted: return kMutedText;
            case TextStyle::receiving: return kReceivingText;
            case TextStyle::warning: return kWarningText;
            case TextStyle::normal: break;
        }
    }
    return kNormalText;
}

void Window::dropFiles(const std::vector<std::string>& paths, std::optional<std::size_t> receiverRow) {
    if (closed() || paths.empty()) return;
    if (receiverRow && *receiverRow < send_.receiversShown().size()) {
        send_.dropOnReceiver(paths, *receiverRow);
        return;
    }
    send_.addPaths(paths, true);
    sync();
}

void Window::processInbox() {
    if (closed() || !inbox_.waiting()) return;
    std::vector<std::string> paths = inbox_.takePaths();
    const bool focus = inbox_.takeFocus();
    if (!paths.empty()) send_.addPaths(paths, true);
    if (focus) shell().bringToFront(hwnd());
    sync();
}

}  // namespace ambrix::app
