// The periodic refresh: every 300 ms, after every command and whenever a
// transfer ends, the window copies the state of the receiver, the scanner and
// the send queue into its controls. Only what changed reaches Windows: texts go
// through setText, the receivers list is rebuilt only when its rows differ, the
// queue list is edited row by row (keeping the user's selection and scroll
// position steady), the receive status is repainted only when its colour must
// change.
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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

// The identity of a queue row: a batch holds each path once.
std::pair<std::uint64_t, std::string_view> rowKey(const sendqueue::Entry& entry) {
    return {entry.BatchID, entry.Path};
}

using RowIndex = std::map<std::pair<std::uint64_t, std::string_view>, std::size_t>;

// The rows by identity; false when one repeats (then no edit can be worked out).
bool indexRows(const std::vector<sendqueue::Entry>& rows, RowIndex& index) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!index.emplace(rowKey(rows[i]), i).second) return false;
    }
    return true;
}

// One change of the shown list: delete the row at `at`, or insert entry `from`
// of the new rows there. A changed row is a delete and an insert at one place.
struct RowEdit {
    bool insert = false;
    int at = 0;
    std::size_t from = 0;
};

// The edits that turn the shown rows into the new ones, and where the row that
// was first visible ends up. Rows never change order (batches keep their
// place, files their order), so one merge pass finds them; absent when they
// did, and the list must be rebuilt.
struct RowPlan {
    std::vector<RowEdit> edits;
    int top = 0;
};

std::optional<RowPlan> planRows(const std::vector<sendqueue::Entry>& shown, const std::vector<sendqueue::Entry>& next,
                                int oldTop) {
    RowIndex before, after;
    if (!indexRows(shown, before) || !indexRows(next, after)) return std::nullopt;
    RowPlan plan;
    std::size_t i = 0, j = 0;
    int at = 0;  // where the list stands in the control while the edits apply
    while (i < shown.size() || j < next.size()) {
        if (static_cast<int>(i) == oldTop) plan.top = at;
        if (i < shown.size() && j < next.size() && rowKey(shown[i]) == rowKey(next[j])) {
            if (!sameEntry(shown[i], next[j])) {
                plan.edits.push_back({false, at, 0});
                plan.edits.push_back({true, at, j});
            }
            ++i, ++j, ++at;
        } else if (i < shown.size() && !after.contains(rowKey(shown[i]))) {
            plan.edits.push_back({false, at, 0});
            ++i;
        } else if (j < next.size() && !before.contains(rowKey(next[j]))) {
            plan.edits.push_back({true, at, j});
            ++j, ++at;
        } else {
            return std::nullopt;
        }
    }
    return plan;
}

// The row to select after the change: the selected file's row where it still
// is, else none.
int rowAfter(const std::vector<sendqueue::Entry>& next, const sendqueue::Entry& before, bool wasSelected) {
    if (!wasSelected) return -1;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (rowKey(next[i]) == rowKey(before)) return static_cast<int>(i);
    }
    return -1;
}

// Brings the queue list to `entries` with as few list-box calls as the change
// needs: a confirmed file deletes its row, a batch that stops replaces its
// rows, new files are inserted. The selected file stays selected and the
// first visible row stays first; redrawing is suspended while several rows
// change, so the list does not flicker. A language change (rebuildQueue)
// rewrites every row.
void updateQueueList(Window& w, const i18n::Language& lang, std::vector<sendqueue::Entry> entries) {
    // Read against the rows still shown, so the selection can follow its file.
    auto [before, wasSelected] = w.selectedQueueEntry();
    const int oldTop = w.ui.listTop(w.queueList);
    std::optional<RowPlan> plan;
    if (!w.rebuildQueue) plan = planRows(w.queueShown, entries, oldTop);
    if (!plan) {
        // Every row again: delete all, insert all, first visible row kept by number.
        plan = RowPlan{{}, oldTop};
        if (!w.queueShown.empty() || w.rebuildQueue) plan->edits.push_back({false, -1, 0});
        for (std::size_t j = 0; j < entries.size(); ++j) plan->edits.push_back({true, static_cast<int>(j), j});
    }
    w.rebuildQueue = false;

    const bool bulk = plan->edits.size() > 1;
    if (bulk) w.ui.setRedraw(w.queueList, false);
    for (const RowEdit& edit : plan->edits) {
        if (!edit.insert) {
            if (edit.at < 0) {
                w.ui.listReset(w.queueList);
                w.queueWidths.clear();
            } else {
                w.ui.listDelete(w.queueList, edit.at);
                w.queueWidths.erase(w.queueWidths.begin() + edit.at);
            }
            continue;
        }
        std::string line = queueLine(lang, entries[edit.from]);
        w.ui.listInsert(w.queueList, edit.at, line);
        w.queueWidths.insert(w.queueWidths.begin() + edit.at, utf16Length(line));
    }
    w.queueShown = std::move(entries);

    int selected = rowAfter(w.queueShown, before, wasSelected);
    if (w.ui.listSelected(w.queueList) != selected) w.ui.listSelect(w.queueList, selected);
    // After the selection, which may have scrolled the list to show its row.
    int top = std::min(plan->top, std::max(0, static_cast<int>(w.queueShown.size()) - 1));
    if (w.ui.listTop(w.queueList) != top) w.ui.listSetTop(w.queueList, top);
    if (bulk) w.ui.setRedraw(w.queueList, true);

    std::size_t longest = w.queueWidths.empty() ? 0 : *std::max_element(w.queueWidths.begin(), w.queueWidths.end());
    if (longest != w.queueExtentUnits) {
        w.queueExtentUnits = longest;
        setExtent(w, w.queueList, longest);
    }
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
    // Taken first, so that a refresh nested in this one (from a control's
    // notification or a modal box) is judged by what runs it.
    const bool byWake = std::exchange(wakeRefresh, false);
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

    const SteadyClock::time_point at = now();
    std::optional<i18n::Message> event = queue ? queue->Tick(at) : std::nullopt;
    if (!byWake || at - queueListEdited >= kWakeListInterval) {
        std::vector<sendqueue::Entry> entries = queue ? queue->Entries() : std::vector<sendqueue::Entry>{};
        if (rebuildQueue || !sameEntries(entries, queueShown)) {
            updateQueueList(*this, lang, std::move(entries));
            queueListEdited = at;
        }
    }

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

    // Last: a box runs a modal loop in which the timer may refresh again. The
    // event is already out of the queue, so it is shown exactly once; one that
    // arrives while a box is open waits for it to close.
    if (event) pendingEvents.push_back(std::move(*event));
    showPendingEvents();
}

void Window::showPendingEvents() {
    if (eventBoxOpen) return;
    eventBoxOpen = true;
    while (!pendingEvents.empty() && !closed) {
        const i18n::Message event = std::move(pendingEvents.front());
        pendingEvents.pop_front();
        // Rendered as the box opens: the language may have changed meanwhile.
        std::shared_ptr<const i18n::Language> held = language;
        message(hwnd, (held ? *held : i18n::builtinEnglish()).Render(event), box::iconError);
    }
    eventBoxOpen = false;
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
