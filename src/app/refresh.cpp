// The periodic refresh: every 300 ms and after every command the window copies
// the state of the receiver, the scanner and the send queue into its controls.
// Only what changed reaches Windows: texts go through setText, the two list
// boxes are rebuilt only when their rows differ (keeping the user's selection
// and scroll position steady), the receive status is repainted only when its
// colour must change.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>

#include "app/window.h"
#include "base/utf.h"
#include "sendqueue/queue.h"

namespace ambrix::app {
namespace {

// The horizontal scroll width of a list box: 8 pixels at 96 DPI per UTF-16
// unit of its longest line, counting at most this many units.
constexpr std::size_t kMaxExtentUnits = 3000;
constexpr int kPixelsPerUnit = 8;

void setExtent(Window& w, Handle list, std::size_t longest) {
    int units = static_cast<int>(std::min(longest, kMaxExtentUnits));
    w.ui.listSetExtent(list, w.px(units * kPixelsPerUnit));
}

// Returns whether the receiver is active.
bool syncReceiver(Window& w, const i18n::Language& lang) {
    if (!w.receiver) {
        w.setText(w.receiveStatus, lang.T("receive.off"));
        w.setText(w.receiveProgress, lang.T("receive.initial"));
        return false;
    }
    netlan::ReceiverState state = w.receiver->Snapshot();
    w.setText(w.receiveStatus, lang.Render(state.Status));
    w.setText(w.receiveProgress, lang.Render(state.Progress));
    return state.Active;
}

void rebuildDevicesList(Window& w, const i18n::Language& lang, std::vector<netlan::Device> list) {
    w.devices = std::move(list);
    w.rebuildDevices = false;
    w.ui.listReset(w.devicesList);
    std::optional<int> selected;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < w.devices.size(); ++i) {
        const netlan::Device& device = w.devices[i];
        std::string line = lang.Render(i18n::M("scan.device_line", "name", device.Name, "ip", device.IP, "interface",
                                               device.InterfaceName, "local", device.LocalIP));
        w.ui.listAdd(w.devicesList, line);
        if (!selected && !w.selectedKey.empty() && device.Key == w.selectedKey) selected = static_cast<int>(i);
        longest = std::max(longest, utf16Length(line));
    }
    setExtent(w, w.devicesList, longest);
    if (selected) {
        w.ui.listSelect(w.devicesList, *selected);
        return;
    }
    // The chosen receiver has left discovery: later files must not join its
    // running batch.
    if (!w.selectedKey.empty() && w.queue) w.queue->DisarmJoin();
    w.selectedKey.clear();
}

void syncDevices(Window& w, const i18n::Language& lang) {
    if (!w.scanner) {
        w.setText(w.scanStatus, lang.Render(i18n::M("scan.summary", "status", i18n::M("scan.starting"), "count", 0)));
        return;
    }
    netlan::ScanSnapshot snapshot = w.scanner->Snapshot();
    w.setText(w.scanStatus,
              lang.Render(i18n::M("scan.summary", "status", snapshot.status, "count", snapshot.devices.size())));
    if (!w.rebuildDevices && snapshot.devices == w.devices) return;
    rebuildDevicesList(w, lang, std::move(snapshot.devices));
}

std::string queueLine(const i18n::Language& lang, const sendqueue::Entry& entry) {
    const char* key = entry.BatchID == 0 ? "queue.row_pending"
                      : entry.Active     ? "queue.row_sending"
                                         : "queue.row_stopped";
    return lang.Render(i18n::M(key, "name", sendqueue::fileName(entry.Path), "path", entry.Path, "receiver",
                               entry.Device.Name, "interface", entry.Device.InterfaceName, "local",
                               entry.Device.LocalIP));
}

bool sameEntries(const std::vector<sendqueue::Entry>& a, const std::vector<sendqueue::Entry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameEntry);
}

void rebuildQueueList(Window& w, const i18n::Language& lang, std::vector<sendqueue::Entry> entries) {
    // Read against the rows still shown, so the selection can follow its file.
    auto [before, wasSelected] = w.selectedQueueEntry();
    w.queueShown = std::move(entries);
    w.rebuildQueue = false;
    w.ui.listReset(w.queueList);
    bool reselected = false;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < w.queueShown.size(); ++i) {
        const sendqueue::Entry& entry = w.queueShown[i];
        std::string line = queueLine(lang, entry);
        w.ui.listAdd(w.queueList, line);
        if (wasSelected && !reselected && entry.BatchID == before.BatchID && entry.Path == before.Path) {
            w.ui.listSelect(w.queueList, static_cast<int>(i));
            reselected = true;
        }
        longest = std::max(longest, utf16Length(line));
    }
    setExtent(w, w.queueList, longest);
}

}  // namespace

bool sameEntry(const sendqueue::Entry& a, const sendqueue::Entry& b) {
    // Binding every member makes this fail to compile when Entry gains a
    // field, so no field can be left out of the comparison unnoticed.
    const auto& [batchA, pathA, deviceA, activeA] = a;
    const auto& [batchB, pathB, deviceB, activeB] = b;
    return batchA == batchB && pathA == pathB && deviceA == deviceB && activeA == activeB;
}

void Window::sync() {
    if (closed) return;
    // Held for the whole refresh: a language reload inside the event box below
    // may replace `language`.
    std::shared_ptr<const i18n::Language> held = language;
    const i18n::Language& lang = held ? *held : i18n::builtinEnglish();

    bool receiving = syncReceiver(*this, lang);
    setText(folderNote, lang.Render(folderNotice));
    if (receiving != isReceiving) {
        isReceiving = receiving;
        ui.invalidate(receiveStatus);  // its colour follows the state
    }
    ui.enable(nameEdit, !receiving);
    setText(receiveButton, lang.T(receiving ? "receive.stop" : "receive.start"));

    syncDevices(*this, lang);

    std::optional<i18n::Message> event = queue ? queue->Tick(now()) : std::nullopt;
    std::vector<sendqueue::Entry> entries = queue ? queue->Entries() : std::vector<sendqueue::Entry>{};
    if (rebuildQueue || !sameEntries(entries, queueShown)) rebuildQueueList(*this, lang, std::move(entries));

    auto [selected, hasSelection] = selectedQueueEntry();
    setText(queueHeading, lang.Render(i18n::M("queue.heading", "count", queueShown.size())));
    setText(queueIssuesButton, lang.Render(i18n::M("queue.issues", "count", issueCount)));
    ui.enable(queueIssuesButton, issueCount > 0);
    ui.enable(queueRemove, hasSelection && queue && queue->CanRemove(selected));
    ui.enable(queueClear, (queue && queue->EditableCount() > 0) || issueCount > 0);
    setText(menuStatus, lang.T(menuStatusKey));
    setText(sendStatus, queue ? lang.Render(queue->Status(selected.BatchID)) : std::string());

    const char* sendCaption = hasSelection && selected.BatchID != 0 && !selected.Active ? "queue.retry_batch"
                              : !queue || queue->PendingLen() == 0                     ? "send.button"
                                                                                       : "queue.send_button";
    setText(sendButton, lang.T(sendCaption));
    ui.enable(sendButton, !selectedKey.empty());
    ui.enable(cancelBatchButton, cancelBatchID() != 0);

    // Last: the box runs a modal loop in which the timer may refresh again;
    // the event is already out of the queue, so it is shown exactly once.
    if (event) message(hwnd, lang.Render(*event), box::iconError);
}

std::pair<sendqueue::Entry, bool> Window::selectedQueueEntry() {
    int index = ui.listSelected(queueList);
    if (index < 0 || static_cast<std::size_t>(index) >= queueShown.size()) return {sendqueue::Entry{}, false};
    return {queueShown[static_cast<std::size_t>(index)], true};
}

std::uint64_t Window::cancelBatchID() {
    auto [entry, selected] = selectedQueueEntry();
    if (selected) return entry.BatchID != 0 && entry.Active ? entry.BatchID : 0;
    return queue ? queue->OnlyActive() : 0;
}

}  // namespace ambrix::app
