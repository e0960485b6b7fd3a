// What the window does with its messages: the command table of its controls,
// the refresh timer, closing and shutting down, the label colours, and the
// sending commands of the receivers list, the send button and the file list.
//
// Message boxes and the file dialog run modal loops in which the timer and
// the hand-off keep working, so after each of them a command reads again what
// it relies on.
#include <string>
#include <utility>

#include "app/window.h"
#include "base/utf.h"

namespace ambrix::app {
namespace {

// Width limits of the lines in the issues box, in characters.
constexpr std::size_t kIssuePathLimit = 140;
constexpr std::size_t kIssueErrorLimit = 180;

constexpr std::uint32_t kNormalText = rgb(39, 51, 70);
constexpr std::uint32_t kTitleText = rgb(20, 46, 77);
constexpr std::uint32_t kMutedText = rgb(91, 106, 127);
constexpr std::uint32_t kReceivingText = rgb(19, 104, 77);

class InertShell final : public Shell {
public:
    Result<std::vector<std::string>> chooseFiles(Handle, const i18n::Language&) override {
        return std::vector<std::string>{};
    }
    Result<std::string> chooseFolder(Handle, std::string_view, const i18n::Language&) override {
        return std::string();
    }
    bool openInExplorer(Handle, std::string_view) override { return false; }
    void destroyWindow(Handle) override {}
    void killTimer(Handle, int) override {}
    void deleteObject(Handle) override {}
    void postQuit() override {}
};

// A Yes/No question owned by the window; true for Yes.
bool confirmed(Window& w, const i18n::Message& question) {
    return w.message(w.hwnd, w.currentLanguage().Render(question), box::yesNoQuestion) == box::idYes;
}

// The refresh button: discovery forgets every receiver and scans afresh, and
// no later file may join the batch of the receiver that was chosen.
void rescan(Window& w) {
    if (!w.scanner) return;
    if (w.queue) w.queue->DisarmJoin();
    w.selectedKey.clear();
    w.scanner->Refresh();
    w.sync();
}

// The user changed the folder field; the program's own writes do not count.
void folderEdited(Window& w) {
    if (w.folderEdit == 0 || w.settingFolder) return;
    w.folderNotice = i18n::M("folder.unsaved");
    w.sync();
}

bool isStoppedBatchRow(const sendqueue::Entry& entry, bool selected) {
    return selected && entry.BatchID != 0 && !entry.Active;
}

}  // namespace

Shell& inertShell() {
    static InertShell shell;
    return shell;
}

std::shared_ptr<const i18n::Language> Window::heldLanguage() const {
    if (language) return language;
    // The built-in language lives as long as the program; nothing to own.
    return std::shared_ptr<const i18n::Language>(std::shared_ptr<void>(), &i18n::builtinEnglish());
}

bool Window::onCommand(int control, int code) {
    switch (control) {
        case id::receiveButton:
        case id::folderButton:
        case id::refreshButton:
        case id::devicesList:
        case id::sendButton:
        case id::languageCombo:
        case id::languageReload:
        case id::folderEdit:
        case id::folderBrowse:
        case id::folderApply:
        case id::queueList:
        case id::queueAdd:
        case id::queueRemove:
        case id::queueClear:
        case id::queueIssuesButton:
        case id::menuInstall:
        case id::menuRemove:
        case id::cancelBatchButton:
            break;
        default:
            return false;
    }
    // Nothing may start again once the background objects are stopped.
    if (closed) return true;
    switch (control) {
        case id::receiveButton: toggleReceiver(); break;
        case id::folderButton: openFolder(); break;
        case id::refreshButton: rescan(*this); break;
        case id::devicesList:
            if (code == notify::lbnSelChange || code == notify::lbnKeySelChange) {
                selectDevice(code == notify::lbnSelChange);
            } else if (code == notify::listEnter) {
                sendSelection();
            }
            break;
        case id::sendButton: sendSelection(); break;
        case id::languageCombo:
            if (code == notify::cbnSelChange) selectLanguage();
            break;
        case id::languageReload: reloadLanguages(); break;
        case id::folderEdit:
            if (code == notify::enChange) folderEdited(*this);
            break;
        case id::folderBrowse: browseFolder(); break;
        case id::folderApply: applyFolder(text(folderEdit)); break;
        case id::queueList:
            // The buttons and the send status follow the selected row.
            if (code == notify::lbnSelChange) sync();
            break;
        case id::queueAdd: addFiles(); break;
        case id::queueRemove: removeQueuedFile(); break;
        case id::queueClear: clearQueue(); break;
        case id::queueIssuesButton: showQueueIssues(); break;
        case id::menuInstall:
            if (installMenu) installMenu();
            break;
        case id::menuRemove:
            if (removeMenu) removeMenu();
            break;
        case id::cancelBatchButton: cancelBatch(); break;
        default: break;
    }
    return true;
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
    wakeRefresh = true;
    sync();
}

void Window::onDestroy() {
    shutdown();
    shell->postQuit();
}

bool Window::closeRequested() {
    // Paths another instance has just handed over count as files in the list.
    processInbox();
    int files = queue ? queue->Len() : 0;
    if (files > 0) {
        if (!confirmed(*this, i18n::M("app.close_pending", "count", files))) return false;
    } else if (receiverActive() || (queue && queue->Active())) {
        if (!confirmed(*this, i18n::M("app.close_confirm"))) return false;
    }
    shell->destroyWindow(hwnd);
    return true;
}

void Window::shutdown() {
    if (closed) return;
    closed = true;
    shell->killTimer(hwnd, kRefreshTimerID);
    if (receiver) receiver->Stop();
    if (queue) queue->Close();
    if (scanner) scanner->Close();
    for (Handle* object : {&fonts.font, &fonts.smallFont, &fonts.titleFont, &fonts.headingFont, &background}) {
        if (*object != 0) shell->deleteObject(*object);
        *object = 0;
    }
}

std::uint32_t Window::textColour(Handle control) const {
    std::uint32_t colour = kNormalText;
    if (control == 0) return colour;
    if (control == title) {
        colour = kTitleText;
    } else if (control == subtitle || control == footer || control == scanStatus || control == folderNote ||
               control == menuStatus) {
        colour = kMutedText;
    }
    if (control == receiveStatus && isReceiving) colour = kReceivingText;
    return colour;
}

void Window::processInbox() {
    if (closed) return;
    if (inbox.empty() && !inboxFocus) return;
    std::vector<std::string> paths = std::exchange(inbox, {});
    bool focus = std::exchange(inboxFocus, false);
    if (!paths.empty()) addPaths(paths, true);
    if (focus && bringToFront) bringToFront();
    sync();
}

void Window::selectDevice(bool sendNow) {
    int index = ui.listSelected(devicesList);
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        if (queue) queue->DisarmJoin();
        selectedKey.clear();
    } else {
        netlan::Device device = devices[static_cast<std::size_t>(index)];
        selectedKey = device.Key;
        if (queue) {
            queue->SelectTarget(device.Key);
            // With a stopped batch's row selected, the receiver is the target
            // of a later retry, not of the unassigned files.
            if (sendNow && queue->MayAutoStartPending(selectedQueueEntry().first.BatchID)) {
                queue->Start(now(), device);
            }
        }
    }
    sync();
}

void Window::sendSelection() {
    std::optional<netlan::Device> device = selectedDevice();
    if (!device || !queue) return;
    if (auto [row, selected] = selectedQueueEntry(); isStoppedBatchRow(row, selected)) {
        queue->Retry(row.BatchID, now(), *device);
        sync();
        return;
    }
    if (queue->PendingLen() == 0) {
        std::vector<std::string> chosen = chooseFilesToAdd();
        if (chosen.empty()) return;
        // The dialog's modal loop may have let other instances' files in and
        // discovery drop the receiver: then the user decides afresh.
        int waiting = queue->PendingLen();
        addPaths(chosen, false);
        std::optional<netlan::Device> still = selectedDevice();
        if (waiting != 0 || !still || still->Key != device->Key) {
            selectedKey.clear();
            ui.listSelect(devicesList, -1);
            queue->SetNotice(i18n::M("send.receiver_gone"));
            sync();
            return;
        }
        device = std::move(still);
    }
    queue->Start(now(), *device);
    sync();
}

void Window::addPaths(const std::vector<std::string>& paths, bool autoAdd) {
    if (!queue) return;
    int waitingBefore = queue->PendingLen();
    int added = 0;
    bool joined = false;
    std::vector<selection::Rejection> rejections;
    if (autoAdd) {
        sendqueue::AddResult result = queue->Add(paths, now());
        added = result.Added;
        joined = result.Joined;
        rejections = std::move(result.Rejections);
    } else {
        selection::AddResult result = queue->AddPending(paths, now());
        added = result.Added;
        rejections = std::move(result.Rejections);
    }
    issueCount += static_cast<int>(rejections.size());
    for (selection::Rejection& rejection : rejections) {
        if (issueDetails.size() >= kMaxIssueDetails) break;
        issueDetails.push_back(std::move(rejection));
    }
    if (added == 0 || !autoAdd || joined) return;
    // Files that arrived by themselves never pick a receiver: the user
    // chooses one afresh from a freshly scanned list.
    bool hadReceiver = !selectedKey.empty();
    selectedKey.clear();
    ui.listSelect(devicesList, -1);
    if (scanner && (waitingBefore == 0 || hadReceiver)) scanner->Refresh();
}

std::vector<std::string> Window::chooseFilesToAdd() {
    std::shared_ptr<const i18n::Language> lang = heldLanguage();
    Result<std::vector<std::string>> chosen = shell->chooseFiles(hwnd, *lang);
    if (!chosen) {
        message(hwnd, lang->FormatError(chosen.error()), box::iconError);
        return {};
    }
    // A window that closed while the dialog was open takes nothing more.
    if (closed) return {};
    return std::move(*chosen);
}

void Window::addFiles() {
    std::vector<std::string> chosen = chooseFilesToAdd();
    if (chosen.empty()) return;
    addPaths(chosen, true);
    sync();
}

void Window::removeQueuedFile() {
    auto [row, selected] = selectedQueueEntry();
    if (selected && queue && queue->Remove(row)) sync();
}

void Window::clearQueue() {
    if (queue) queue->Clear();
    issueDetails.clear();
    issueCount = 0;
    sync();
}

void Window::showQueueIssues() {
    if (issueCount == 0) return;
    std::shared_ptr<const i18n::Language> lang = heldLanguage();
    std::string details;
    auto paragraph = [&details](std::string_view text) {
        if (!details.empty()) details += "\n\n";
        details += text;
    };
    for (const selection::Rejection& issue : issueDetails) {
        paragraph(shortText(issue.Path, kIssuePathLimit) + "\n" +
                  shortText(lang->FormatError(issue.Err), kIssueErrorLimit));
    }
    int kept = static_cast<int>(issueDetails.size());
    if (issueCount > kept) paragraph(lang->Render(i18n::M("queue.issue_more", "count", issueCount - kept)));
    message(hwnd, lang->Render(i18n::M("queue.issue_details", "count", issueCount, "details", details)),
            box::iconWarning);
}

void Window::cancelBatch() {
    std::uint64_t id = cancelBatchID();
    if (id == 0 || !queue) return;
    queue->Cancel(id);
    sync();
}

std::optional<netlan::Device> Window::selectedDevice() const {
    if (selectedKey.empty()) return std::nullopt;
    for (const netlan::Device& device : devices) {
        if (device.Key == selectedKey) return device;
    }
    return std::nullopt;
}

std::string shortText(std::string_view text, std::size_t limit) {
    if (runeCount(text) <= limit) return std::string(text);
    if (limit == 0) return {};
    std::string out(firstRunes(text, limit - 1));
    out += "\u2026";
    return out;
}

}  // namespace ambrix::app
