// The sending commands: the receivers list, the send and cancel buttons, and
// the file list's buttons. Message boxes and the file dialog run modal loops
// in which the timer and the hand-off keep working, so after each of them a
// command reads again what it relies on.
#include "app/send_panel.h"

#include <string>
#include <utility>

#include "base/utf.h"

namespace ambrix::app {
namespace {

// Width limits of the lines in the issues box, in characters.
constexpr std::size_t kIssuePathLimit = 140;
constexpr std::size_t kIssueErrorLimit = 180;

bool isStoppedBatchRow(const sendqueue::Entry& entry, bool selected) {
    return selected && entry.batchId != 0 && !entry.active;
}

}  // namespace

void SendPanel::rescan() {
    if (!scanner) return;
    if (queue) queue->disarmJoin();
    selectedKey.clear();
    scanner->refresh();
    frame_.sync();
}

void SendPanel::selectDevice(bool sendNow) {
    int index = frame_.ui.listSelected(devicesList);
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        if (queue) queue->disarmJoin();
        selectedKey.clear();
    } else {
        netlan::Device device = devices[static_cast<std::size_t>(index)];
        selectedKey = device.key;
        if (queue) {
            queue->selectTarget(device.key);
            // With a stopped batch's row selected, the receiver is the target
            // of a later retry, not of the unassigned files.
            if (sendNow && queue->mayAutoStartPending(selectedQueueEntry().first.batchId)) {
                queue->start(frame_.now(), device);
            }
        }
    }
    frame_.sync();
}

void SendPanel::sendSelection() {
    std::optional<netlan::Device> device = selectedDevice();
    if (!device || !queue) return;
    if (auto [row, selected] = selectedQueueEntry(); isStoppedBatchRow(row, selected)) {
        queue->retry(row.batchId, frame_.now(), *device);
        frame_.sync();
        return;
    }
    if (queue->pendingLen() == 0) {
        std::vector<std::string> chosen = chooseFilesToAdd();
        if (chosen.empty()) return;
        // The dialog's modal loop may have let other instances' files in and
        // discovery drop the receiver: then the user decides afresh.
        int waiting = queue->pendingLen();
        addPaths(chosen, false);
        std::optional<netlan::Device> still = selectedDevice();
        if (waiting != 0 || !still || still->key != device->key) {
            selectedKey.clear();
            frame_.ui.listSelect(devicesList, -1);
            queue->setNotice(i18n::msg("send.receiver_gone"));
            frame_.sync();
            return;
        }
        device = std::move(still);
    }
    queue->start(frame_.now(), *device);
    frame_.sync();
}

int SendPanel::addPaths(const std::vector<std::string>& paths, bool autoAdd) {
    if (!queue) return 0;
    int waitingBefore = queue->pendingLen();
    int added = 0;
    bool joined = false;
    std::vector<selection::Rejection> rejections;
    if (autoAdd) {
        sendqueue::AddResult result = queue->add(paths, frame_.now());
        added = result.added;
        joined = result.joined;
        rejections = std::move(result.rejections);
    } else {
        selection::AddResult result = queue->addPending(paths, frame_.now());
        added = result.added;
        rejections = std::move(result.rejections);
    }
    issueCount += static_cast<int>(rejections.size());
    for (selection::Rejection& rejection : rejections) {
        if (issueDetails.size() >= kMaxIssueDetails) break;
        issueDetails.push_back(std::move(rejection));
    }
    if (added == 0 || !autoAdd || joined) return added;
    // Files that arrived by themselves never pick a receiver: the user
    // chooses one afresh from a freshly scanned list.
    bool hadReceiver = !selectedKey.empty();
    selectedKey.clear();
    frame_.ui.listSelect(devicesList, -1);
    if (scanner && (waitingBefore == 0 || hadReceiver)) scanner->refresh();
    return added;
}

void SendPanel::dropOnReceiver(const std::vector<std::string>& paths, std::size_t row) {
    if (addPaths(paths, false) == 0 || row >= devices.size()) {
        frame_.sync();
        return;
    }
    frame_.ui.listSelect(devicesList, static_cast<int>(row));
    selectDevice(true);
}

std::vector<std::string> SendPanel::chooseFilesToAdd() {
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    Result<std::vector<std::string>> chosen = frame_.shell->chooseFiles(frame_.hwnd, *lang);
    if (!chosen) {
        frame_.message(lang->formatError(chosen.error()), box::kIconError);
        return {};
    }
    // A window that closed while the dialog was open takes nothing more.
    if (frame_.closed) return {};
    return std::move(*chosen);
}

void SendPanel::addFiles() {
    std::vector<std::string> chosen = chooseFilesToAdd();
    if (chosen.empty()) return;
    addPaths(chosen, true);
    frame_.sync();
}

void SendPanel::removeQueuedFile() {
    auto [row, selected] = selectedQueueEntry();
    if (selected && queue && queue->remove(row)) frame_.sync();
}

void SendPanel::clearQueue() {
    if (queue) queue->clear();
    issueDetails.clear();
    issueCount = 0;
    frame_.sync();
}

void SendPanel::showQueueIssues() {
    if (issueCount == 0) return;
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    std::string details;
    auto paragraph = [&details](std::string_view text) {
        if (!details.empty()) details += "\n\n";
        details += text;
    };
    for (const selection::Rejection& issue : issueDetails) {
        paragraph(shortText(issue.path, kIssuePathLimit) + "\n" +
                  shortText(lang->formatError(issue.err), kIssueErrorLimit));
    }
    int kept = static_cast<int>(issueDetails.size());
    if (issueCount > kept) paragraph(lang->render(i18n::msg("queue.issue_more", "count", issueCount - kept)));
    frame_.message(lang->render(i18n::msg("queue.issue_details", "count", issueCount, "details", details)),
                   box::kIconWarning);
}

void SendPanel::cancelBatch() {
    std::uint64_t id = cancelBatchID();
    if (id == 0 || !queue) return;
    queue->cancel(id);
    frame_.sync();
}

std::optional<netlan::Device> SendPanel::selectedDevice() const {
    if (selectedKey.empty()) return std::nullopt;
    for (const netlan::Device& device : devices) {
        if (device.key == selectedKey) return device;
    }
    return std::nullopt;
}

std::pair<sendqueue::Entry, bool> SendPanel::selectedQueueEntry() {
    int index = frame_.ui.listSelected(queueList);
    if (index < 0 || static_cast<std::size_t>(index) >= queueShown.size()) return {sendqueue::Entry{}, false};
    return {queueShown[static_cast<std::size_t>(index)], true};
}

std::uint64_t SendPanel::cancelBatchID() {
    auto [entry, selected] = selectedQueueEntry();
    if (selected) return entry.batchId != 0 && entry.active ? entry.batchId : 0;
    return queue ? queue->onlyActive() : 0;
}

void SendPanel::close() {
    if (queue) queue->close();
    if (scanner) scanner->close();
}

std::string shortText(std::string_view text, std::size_t limit) {
    if (runeCount(text) <= limit) return std::string(text);
    if (limit == 0) return {};
    std::string out(firstRunes(text, limit - 1));
    out += "\u2026";
    return out;
}

}  // namespace ambrix::app
