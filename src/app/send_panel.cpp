// The sending commands: the receivers list, the send and cancel buttons, and
// the file list's buttons. Message boxes and the file dialog run modal loops
// in which the timer and the hand-off keep working, so after each of them a
// command reads again what it relies on.
#include "app/send_panel.h"

#include <string>
#include <utility>

#include "app/plain_text.h"
#include "base/utf.h"

namespace ambrix::app {
namespace {

// Width limits of the lines in the issues box, in characters.
constexpr std::size_t kIssuePathLimit = 140;
constexpr std::size_t kIssueErrorLimit = 180;

bool isStoppedBatchRow(const sendqueue::Entry& entry, bool selected) {
    return selected && entry.batchId != 0 && !entry.active;
}

constexpr std::uint32_t kListStyle = style::kLbsNotify | style::kLbsNoIntegralHeight | style::kWsVScroll |
                                     style::kWsHScroll | style::kWsTabStop;

// The two lists share the extra height of a larger window, half each: the
// receivers list grows, the file list moves down by its half and grows by the
// other, and what is beside it moves with it.
constexpr Stretch kFirstList{0, 100, 0, 50};
constexpr Stretch kSecondListHeading{0, 0, 50, 0};
constexpr Stretch kSecondList{0, 100, 50, 50};
constexpr Stretch kBesideSecondList{100, 0, 50, 0};
constexpr Stretch kBelowSecondList{0, 100, 100, 0};

// Places in the window's creation order are ten apart (see layout.cpp). The
// lists' headings come right before them: they name the lists.
constexpr ControlRow kRows[] = {
    stretched(buttonRow(220, SendPanel::kRefreshButton, "scan.refresh", 1049, 80, 167, 30), follow::kRight),
    stretched(labelRow(230, SendPanel::kScanStatus, "", 568, 112, 648, 45, FontRole::small), follow::kWidth),
    fieldLabelRow(235, 0, "section.devices", 568, 85, 410, 23, FontRole::heading),
    stretched({240, "LISTBOX", SendPanel::kDevicesList, kListStyle, style::kWsExClientEdge, 568, 160, 451, 62,
               FontRole::normal, Caption::empty, {}, true},
              kFirstList),
    stretched(buttonRow(245, SendPanel::kAddressButton, "", 1034, 160, 182, 29), follow::kRight),
    stretched(buttonRow(260, SendPanel::kQueueIssuesButton, "", 1034, 229, 182, 27), kBesideSecondList),
    stretched(fieldLabelRow(265, SendPanel::kQueueHeading, "", 568, 234, 400, 22, FontRole::heading), kSecondListHeading),
    stretched({270, "LISTBOX", SendPanel::kQueueList, kListStyle, style::kWsExClientEdge, 568, 262, 451, 100,
               FontRole::small, Caption::empty, {}, true},
              kSecondList),
    stretched(buttonRow(280, SendPanel::kQueueAdd, "queue.add", 1034, 262, 182, 29), kBesideSecondList),
    stretched(buttonRow(290, SendPanel::kQueueRemove, "queue.remove", 1034, 297, 182, 29), kBesideSecondList),
    stretched(buttonRow(300, SendPanel::kQueueClear, "queue.clear", 1034, 332, 182, 29), kBesideSecondList),
    // The selected row's details, on one line: a long path loses the middle
    // of its folders first.
    stretched({305, "STATIC", SendPanel::kQueueDetails, style::kSsNoPrefix | style::kSsPathEllipsis, 0, 568, 366, 648,
               20, FontRole::small},
              kBelowSecondList),
    stretched(buttonRow(340, SendPanel::kSendButton, "", 568, 400, 225, 34), follow::kBottom),
    stretched(buttonRow(350, SendPanel::kCancelBatchButton, "queue.cancel_batch", 801, 400, 160, 34), follow::kBottom),
    stretched({355, "msctls_progress32", SendPanel::kSendProgress, 0, 0, 969, 405, 247, 24, FontRole::none,
               Caption::empty, {}},
              follow::kBottomWidth),
    stretched(labelRow(360, SendPanel::kSendStatus, "", 568, 440, 648, 106, FontRole::small), follow::kBottomWidth),
};

}  // namespace

SendPanel::SendPanel(Frame& frame, Services services)
    : frame_(frame),
      queue_(services.queue ? std::move(services.queue) : sendqueue::newManager()),
      startDiscovery_(std::move(services.startDiscovery)) {}

std::span<const ControlRow> SendPanel::rows() const { return kRows; }

void SendPanel::command(int id, int code) {
    switch (id) {
        case kRefreshButton: rescan(); break;
        case kDevicesList:
            if (code == notify::kLbnSelChange || code == notify::kLbnKeySelChange) {
                selectDevice(code == notify::kLbnSelChange);
            } else if (code == notify::kListEnter) {
                sendSelection();
            }
            break;
        case kSendButton: sendSelection(); break;
        case kQueueList:
            // The buttons and the send status follow the selected row.
            if (code == notify::kLbnSelChange) frame_.sync();
            break;
        case kQueueAdd: addFiles(); break;
        case kQueueRemove: removeQueuedFile(); break;
        case kQueueClear: clearQueue(); break;
        case kQueueIssuesButton: showQueueIssues(); break;
        case kCancelBatchButton: cancelBatch(); break;
        case kAddressButton: addressCommand(); break;
        default: break;
    }
}

TextStyle SendPanel::textStyle(Handle handle) const {
    if (handle == 0) return TextStyle::normal;
    return handle == control(kScanStatus) || handle == control(kQueueDetails) ? TextStyle::muted : TextStyle::normal;
}

void SendPanel::startDiscovery() {
    if (scanner_ || !startDiscovery_) return;
    scanner_ = startDiscovery_();
    if (scanner_) scanner_->setAddresses(frame_.settings().receiverAddresses);
}

void SendPanel::rescan() {
    if (!scanner_) return;
    queue_->disarmJoin();
    selectedKey_.clear();
    scanner_->refresh();
    frame_.sync();
}

void SendPanel::selectDevice(bool sendNow) {
    int index = frame_.ui().listSelected(control(kDevicesList));
    selectedWaiting_ = waitingAddressAt(index);
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
        queue_->disarmJoin();
        selectedKey_.clear();
    } else {
        netlan::Device device = devices_[static_cast<std::size_t>(index)];
        selectedKey_ = device.key;
        queue_->selectTarget(device.key);
        // With a stopped batch's row selected, the receiver is the target of
        // a later retry, not of the unassigned files.
        if (sendNow && queue_->mayAutoStartPending(selectedQueueEntry().first.batchId)) {
            queue_->start(frame_.now(), device);
        }
    }
    frame_.sync();
}

void SendPanel::sendSelection() {
    std::optional<netlan::Device> device = selectedDevice();
    if (!device) return;
    if (auto [row, selected] = selectedQueueEntry(); isStoppedBatchRow(row, selected)) {
        queue_->retry(row.batchId, frame_.now(), *device);
        frame_.sync();
        return;
    }
    if (queue_->pendingLen() == 0) {
        std::vector<std::string> chosen = chooseFilesToAdd();
        if (chosen.empty()) return;
        // The dialog's modal loop may have let other instances' files in and
        // discovery drop the receiver: then the user decides afresh.
        int waiting = queue_->pendingLen();
        addPaths(chosen, false);
        std::optional<netlan::Device> still = selectedDevice();
        if (waiting != 0 || !still || still->key != device->key) {
            selectedKey_.clear();
            frame_.ui().listSelect(control(kDevicesList), -1);
            queue_->setNotice(i18n::msg("send.receiver_gone"));
            frame_.sync();
            return;
        }
        device = std::move(still);
    }
    queue_->start(frame_.now(), *device);
    frame_.sync();
}

int SendPanel::addPaths(const std::vector<std::string>& paths, bool autoAdd) {
    int waitingBefore = queue_->pendingLen();
    int added = 0;
    bool joined = false;
    std::vector<selection::Rejection> rejections;
    if (autoAdd) {
        sendqueue::AddResult result = queue_->add(paths, frame_.now());
        added = result.added;
        joined = result.joined;
        rejections = std::move(result.rejections);
    } else {
        selection::AddResult result = queue_->addPending(paths, frame_.now());
        added = result.added;
        rejections = std::move(result.rejections);
    }
    issueCount_ += static_cast<int>(rejections.size());
    for (selection::Rejection& rejection : rejections) {
        if (issueDetails_.size() >= kMaxIssueDetails) break;
        issueDetails_.push_back(std::move(rejection));
    }
    if (added == 0 || !autoAdd || joined) return added;
    // Files that arrived by themselves never pick a receiver: the user
    // chooses one afresh from a freshly scanned list.
    bool hadReceiver = !selectedKey_.empty();
    selectedKey_.clear();
    frame_.ui().listSelect(control(kDevicesList), -1);
    if (scanner_ && (waitingBefore == 0 || hadReceiver)) scanner_->refresh();
    return added;
}

void SendPanel::dropOnReceiver(const std::vector<std::string>& paths, std::size_t row) {
    if (addPaths(paths, false) == 0 || row >= devices_.size()) {
        frame_.sync();
        return;
    }
    frame_.ui().listSelect(control(kDevicesList), static_cast<int>(row));
    selectDevice(true);
}

std::vector<std::string> SendPanel::chooseFilesToAdd() {
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    Result<std::vector<std::string>> chosen = frame_.shell().chooseFiles(frame_.hwnd(), *lang);
    if (!chosen) {
        frame_.message(plainError(*lang, chosen.error()), box::kIconError);
        return {};
    }
    // A window that closed while the dialog was open takes nothing more.
    if (frame_.closed()) return {};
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
    if (selected && queue_->remove(row)) frame_.sync();
}

void SendPanel::clearQueue() {
    queue_->clear();
    issueDetails_.clear();
    issueCount_ = 0;
    frame_.sync();
}

void SendPanel::showQueueIssues() {
    if (issueCount_ == 0) return;
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    std::string details;
    auto paragraph = [&details](std::string_view text) {
        if (!details.empty()) details += "\n\n";
        details += text;
    };
    for (const selection::Rejection& issue : issueDetails_) {
        paragraph(shortText(issue.path, kIssuePathLimit) + "\n" +
                  shortText(plainError(*lang, issue.err), kIssueErrorLimit));
    }
    int kept = static_cast<int>(issueDetails_.size());
    if (issueCount_ > kept) paragraph(lang->render(i18n::msg("queue.issue_more", "count", issueCount_ - kept)));
    frame_.message(lang->render(i18n::msg("queue.issue_details", "count", issueCount_, "details", details)),
                   box::kIconWarning);
}

void SendPanel::cancelBatch() {
    std::uint64_t id = cancelBatchId();
    if (id == 0) return;
    queue_->cancel(id);
    frame_.sync();
}

std::optional<netlan::Device> SendPanel::selectedDevice() const {
    if (selectedKey_.empty()) return std::nullopt;
    for (const netlan::Device& device : devices_) {
        if (device.key == selectedKey_) return device;
    }
    return std::nullopt;
}

std::pair<sendqueue::Entry, bool> SendPanel::selectedQueueEntry() {
    int index = frame_.ui().listSelected(control(kQueueList));
    if (index < 0 || static_cast<std::size_t>(index) >= queueShown_.size()) return {sendqueue::Entry{}, false};
    return {queueShown_[static_cast<std::size_t>(index)], true};
}

std::uint64_t SendPanel::cancelBatchId() {
    auto [entry, selected] = selectedQueueEntry();
    if (selected) return entry.batchId != 0 && entry.active ? entry.batchId : 0;
    return queue_->onlyActive();
}

void SendPanel::close() {
    queue_->close();
    if (scanner_) scanner_->close();
}

std::string shortText(std::string_view text, std::size_t limit) {
    if (runeCount(text) <= limit) return std::string(text);
    if (limit == 0) return {};
    std::string out(firstRunes(text, limit - 1));
    out += "\u2026";
    return out;
}

}  // namespace ambrix::app
