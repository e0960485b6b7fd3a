// The window as coordinator: the command table of its controls, the refresh
// in its fixed order, language switches that every part follows, the refresh
// timer and the wake, the hand-off inbox, closing and shutting down, and the
// label colours.
#include "app/window.h"

#include <utility>

#include "i18n/message.h"

namespace ambrix::app {
namespace {

constexpr std::uint32_t kNormalText = rgb(39, 51, 70);
constexpr std::uint32_t kTitleText = rgb(20, 46, 77);
constexpr std::uint32_t kMutedText = rgb(91, 106, 127);
constexpr std::uint32_t kReceivingText = rgb(19, 104, 77);

// A Yes/No question owned by the window; true for Yes.
bool confirmed(Window& w, const i18n::Message& question) {
    return w.message(w.currentLanguage().render(question), box::kYesNoQuestion) == box::kIdYes;
}

bool isKnownCommand(int control) {
    switch (control) {
        case id::kReceiveButton:
        case id::kFolderButton:
        case id::kRefreshButton:
        case id::kDevicesList:
        case id::kSendButton:
        case id::kLanguageCombo:
        case id::kLanguageReload:
        case id::kFolderEdit:
        case id::kFolderBrowse:
        case id::kFolderApply:
        case id::kQueueList:
        case id::kQueueAdd:
        case id::kQueueRemove:
        case id::kQueueClear:
        case id::kQueueIssuesButton:
        case id::kMenuInstall:
        case id::kMenuRemove:
        case id::kCancelBatchButton:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Window::onCommand(int control, int code) {
    if (!isKnownCommand(control)) return false;
    // Nothing may start again once the background objects are stopped.
    if (closed) return true;
    switch (control) {
        case id::kReceiveButton: receive.toggleReceiver(); break;
        case id::kFolderButton: receive.openFolder(); break;
        case id::kFolderEdit:
            if (code == notify::kEnChange) receive.folderEdited();
            break;
        case id::kFolderBrowse: receive.browseFolder(); break;
        case id::kFolderApply: receive.applyFolder(texts.read(receive.folderEdit)); break;
        case id::kRefreshButton: send.rescan(); break;
        case id::kDevicesList:
            if (code == notify::kLbnSelChange || code == notify::kLbnKeySelChange) {
                send.selectDevice(code == notify::kLbnSelChange);
            } else if (code == notify::kListEnter) {
                send.sendSelection();
            }
            break;
        case id::kSendButton: send.sendSelection(); break;
        case id::kQueueList:
            // The buttons and the send status follow the selected row.
            if (code == notify::kLbnSelChange) sync();
            break;
        case id::kQueueAdd: send.addFiles(); break;
        case id::kQueueRemove: send.removeQueuedFile(); break;
        case id::kQueueClear: send.clearQueue(); break;
        case id::kQueueIssuesButton: send.showQueueIssues(); break;
        case id::kCancelBatchButton: send.cancelBatch(); break;
        case id::kLanguageCombo:
            if (code == notify::kCbnSelChange) selectLanguage();
            break;
        case id::kLanguageReload: reloadLanguages(); break;
        case id::kMenuInstall: menu.install(); break;
        case id::kMenuRemove: menu.remove(); break;
        default: break;
    }
    return true;
}

void Window::applyLocale() {
    const i18n::Language& lang = currentLanguage();
    texts.relabel(lang);
    texts.set(hwnd, kProductCaption);
    texts.set(idText, lang.render(i18n::msg("device.id_label", "id", cfg.deviceId)));
    send.relabel();
    sync();
}

void Window::sync() {
    // Taken first, so that a refresh nested in this one (from a control's
    // notification or a modal box) is judged by what runs it.
    const bool byWake = std::exchange(wakeRefresh_, false);
    if (closed) return;
    // Held for the whole refresh: a language reload inside the event box below
    // may replace `language`.
    std::shared_ptr<const i18n::Language> held = heldLanguage();
    receive.refresh(*held);
    const std::size_t eventsBefore = send.pendingEvents.size();
    send.refresh(*held, byWake);
    menu.refresh(*held);
    taskbar.refresh({.sending = send.queue ? send.queue->progress() : sendqueue::ByteProgress{},
                     .batchStopped = send.pendingEvents.size() > eventsBefore,
                     .incoming = receive.incoming,
                     .filesArrived = receive.takeArrivals()});
    // Last: a box runs a modal loop in which the timer may refresh again; an
    // event that arrives while a box is open waits for it to close.
    send.showPendingEvents();
}

void Window::selectLanguage() {
    if (!languages.choose()) return;
    applyLocale();
    menu.updateCaption();
    if (Error error = saveSettings(cfg)) languages.warnUnsaved(error);
}

void Window::reloadLanguages() {
    std::shared_ptr<const i18n::Catalog> loaded = languages.reload();
    applyLocale();
    menu.updateCaption();
    languages.report(*loaded);
}

bool Window::onTimer(int timer) {
    if (timer != kRefreshTimerID) return false;
    processInbox();
    sync();
    return true;
}

void Window::onWake() {
    if (wake) wake->take();
    if (closed) return;
    processInbox();
    wakeRefresh_ = true;
    sync();
}

void Window::onDestroy() {
    shutdown();
    shell->postQuit();
}

bool Window::closeRequested() {
    // Paths another instance has just handed over count as files in the list.
    processInbox();
    int files = send.fileCount();
    if (files > 0) {
        if (!confirmed(*this, i18n::msg("app.close_pending", "count", files))) return false;
    } else if (receive.active() || send.sending()) {
        if (!confirmed(*this, i18n::msg("app.close_confirm"))) return false;
    }
    shell->destroyWindow(hwnd);
    return true;
}

void Window::shutdown() {
    if (closed) return;
    closed = true;
    shell->killTimer(hwnd, kRefreshTimerID);
    receive.stop();
    send.close();
    for (Handle* object : {&fonts.font, &fonts.smallFont, &fonts.titleFont, &fonts.headingFont, &background}) {
        if (*object != 0) shell->deleteObject(*object);
        *object = 0;
    }
}

std::uint32_t Window::textColour(Handle control) const {
    if (control == 0) return kNormalText;
    if (receive.showsReceiving(control)) return kReceivingText;
    if (control == title) return kTitleText;
    if (control == subtitle || control == footer || send.isMuted(control) || receive.isMuted(control) ||
        menu.isMuted(control)) {
        return kMutedText;
    }
    return kNormalText;
}

void Window::dropFiles(const std::vector<std::string>& paths, std::optional<std::size_t> receiverRow) {
    if (closed || paths.empty()) return;
    if (receiverRow && *receiverRow < send.devices.size()) {
        send.dropOnReceiver(paths, *receiverRow);
        return;
    }
    send.addPaths(paths, true);
    sync();
}

void Window::processInbox() {
    if (closed) return;
    if (inbox.paths.empty() && !inbox.focus) return;
    std::vector<std::string> paths = std::exchange(inbox.paths, {});
    bool focus = std::exchange(inbox.focus, false);
    if (!paths.empty()) send.addPaths(paths, true);
    if (focus && bringToFront) bringToFront();
    sync();
}

}  // namespace ambrix::app
