// The send panel's refresh: every 300 ms, after every command and whenever a
// transfer ends, the receivers list, the file list and the send controls
// follow discovery and the send queue. Only what changed reaches Windows: the
// receivers list is rebuilt only when its rows differ, the file list is
// edited row by row (keeping the user's selection and scroll position
// steady), texts go through the text cache.
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/send_panel.h"
#include "base/utf.h"
#include "sendqueue/queue.h"

namespace ambrix::app {
namespace {

// The horizontal scroll width of a list box: 8 pixels at 96 DPI per UTF-16
// unit of its longest line, counting at most this many units.
constexpr std::size_t kMaxExtentUnits = 3000;
constexpr int kPixelsPerUnit = 8;

std::string queueLine(const i18n::Language& lang, const sendqueue::Entry& entry) {
    const char* key = entry.batchId == 0 ? "queue.row_pending"
                      : entry.active     ? "queue.row_sending"
                                         : "queue.row_stopped";
    return lang.render(i18n::msg(key, "name", sendqueue::fileName(entry.path), "path", entry.path, "receiver",
                               entry.device.name, "interface", entry.device.interfaceName, "local",
                               entry.device.localIp));
}

bool sameEntries(const std::vector<sendqueue::Entry>& a, const std::vector<sendqueue::Entry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameEntry);
}

// The identity of a queue row: a batch holds each path once.
std::pair<std::uint64_t, std::string_view> rowKey(const sendqueue::Entry& entry) {
    return {entry.batchId, entry.path};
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

}  // namespace

// Brings the queue list to `entries` with as few list-box calls as the change
// needs: a confirmed file deletes its row, a batch that stops replaces its
// rows, new files are inserted. The selected file stays selected and the
// first visible row stays first; redrawing is suspended while several rows
// change, so the list does not flicker. A language change (rebuildQueue_)
// rewrites every row.
void SendPanel::updateQueueList(const i18n::Language& lang, std::vector<sendqueue::Entry> entries) {
    // Read against the rows still shown, so the selection can follow its file.
    auto [before, wasSelected] = selectedQueueEntry();
    const int oldTop = frame_.ui().listTop(control(kQueueList));
    std::optional<RowPlan> plan;
    if (!rebuildQueue_) plan = planRows(queueShown_, entries, oldTop);
    if (!plan) {
        // Every row again: delete all, insert all, first visible row kept by number.
        plan = RowPlan{{}, oldTop};
        if (!queueShown_.empty() || rebuildQueue_) plan->edits.push_back({false, -1, 0});
        for (std::size_t j = 0; j < entries.size(); ++j) plan->edits.push_back({true, static_cast<int>(j), j});
    }
    rebuildQueue_ = false;

    const bool bulk = plan->edits.size() > 1;
    if (bulk) frame_.ui().setRedraw(control(kQueueList), false);
    for (const RowEdit& edit : plan->edits) {
        if (!edit.insert) {
            if (edit.at < 0) {
                frame_.ui().listReset(control(kQueueList));
                queueWidths_.clear();
            } else {
                frame_.ui().listDelete(control(kQueueList), edit.at);
                queueWidths_.erase(queueWidths_.begin() + edit.at);
            }
            continue;
        }
        std::string line = queueLine(lang, entries[edit.from]);
        frame_.ui().listInsert(control(kQueueList), edit.at, line);
        queueWidths_.insert(queueWidths_.begin() + edit.at, utf16Length(line));
    }
    queueShown_ = std::move(entries);

    int selected = rowAfter(queueShown_, before, wasSelected);
    if (frame_.ui().listSelected(control(kQueueList)) != selected) frame_.ui().listSelect(control(kQueueList), selected);
    // After the selection, which may have scrolled the list to show its row:
    // the first visible row goes back to where it was.
    int top = std::min(plan->top, std::max(0, static_cast<int>(queueShown_.size()) - 1));
    if (frame_.ui().listTop(control(kQueueList)) != top) frame_.ui().listSetTop(control(kQueueList), top);
    if (bulk) frame_.ui().setRedraw(control(kQueueList), true);

    std::size_t longest = queueWidths_.empty() ? 0 : *std::max_element(queueWidths_.begin(), queueWidths_.end());
    if (longest != queueExtentUnits_) {
        queueExtentUnits_ = longest;
        setExtent(control(kQueueList), longest);
    }
}

bool sameEntry(const sendqueue::Entry& a, const sendqueue::Entry& b) {
    // Binding every member makes this fail to compile when Entry gains a
    // field, so no field can be left out of the comparison unnoticed.
    const auto& [batchA, pathA, deviceA, activeA] = a;
    const auto& [batchB, pathB, deviceB, activeB] = b;
    return batchA == batchB && pathA == pathB && deviceA == deviceB && activeA == activeB;
}

void SendPanel::setExtent(Handle list, std::size_t longest) {
    int units = static_cast<int>(std::min(longest, kMaxExtentUnits));
    frame_.ui().listSetExtent(list, frame_.px(units * kPixelsPerUnit));
}

void SendPanel::rebuildDevicesList(const i18n::Language& lang, std::vector<netlan::Device> list) {
    devices_ = std::move(list);
    rebuildDevices_ = false;
    frame_.ui().listReset(control(kDevicesList));
    std::optional<int> selected;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const netlan::Device& device = devices_[i];
        std::string line = lang.render(i18n::msg("scan.device_line", "name", device.name, "ip", device.ip, "interface",
                                               device.interfaceName, "local", device.localIp));
        frame_.ui().listAdd(control(kDevicesList), line);
        if (!selected && !selectedKey_.empty() && device.key == selectedKey_) selected = static_cast<int>(i);
        longest = std::max(longest, utf16Length(line));
    }
    setExtent(control(kDevicesList), longest);
    if (selected) {
        frame_.ui().listSelect(control(kDevicesList), *selected);
        return;
    }
    // The chosen receiver has left discovery: later files must not join its
    // running batch.
    if (!selectedKey_.empty()) queue_->disarmJoin();
    selectedKey_.clear();
}

void SendPanel::refreshDevices(const i18n::Language& lang) {
    if (!scanner_) {
        frame_.texts().set(control(kScanStatus),
                         lang.render(i18n::msg("scan.summary", "status", i18n::msg("scan.starting"), "count", 0)));
        return;
    }
    netlan::ScanSnapshot snapshot = scanner_->snapshot();
    frame_.texts().set(control(kScanStatus),
                     lang.render(i18n::msg("scan.summary", "status", snapshot.status, "count", snapshot.devices.size())));
    if (!rebuildDevices_ && snapshot.devices == devices_) return;
    rebuildDevicesList(lang, std::move(snapshot.devices));
}

bool SendPanel::refresh(const i18n::Language& lang, bool byWake) {
    refreshDevices(lang);

    const SteadyClock::time_point at = frame_.now();
    // Taken out of the queue here, so it is shown exactly once.
    std::optional<i18n::Message> event = queue_->tick(at);
    const bool stopped = event.has_value();
    if (event) pendingEvents_.push_back(std::move(*event));
    if (!byWake || at - queueListEdited_ >= kWakeListInterval) {
        std::vector<sendqueue::Entry> entries = queue_->entries();
        if (rebuildQueue_ || !sameEntries(entries, queueShown_)) {
            updateQueueList(lang, std::move(entries));
            queueListEdited_ = at;
        }
    }

    TextCache& texts = frame_.texts();
    auto [selected, hasSelection] = selectedQueueEntry();
    texts.set(control(kQueueHeading), lang.render(i18n::msg("queue.heading", "count", queueShown_.size())));
    texts.set(control(kQueueIssuesButton), lang.render(i18n::msg("queue.issues", "count", issueCount_)));
    frame_.ui().enable(control(kQueueIssuesButton), issueCount_ > 0);
    frame_.ui().enable(control(kQueueRemove), hasSelection && queue_->canRemove(selected));
    frame_.ui().enable(control(kQueueClear), queue_->editableCount() > 0 || issueCount_ > 0);
    texts.set(control(kSendStatus), lang.render(queue_->status(selected.batchId)));

    const char* sendCaption = hasSelection && selected.batchId != 0 && !selected.active ? "queue.retry_batch"
                              : queue_->pendingLen() == 0                                ? "send.button"
                                                                                       : "queue.send_button";
    texts.set(control(kSendButton), lang.t(sendCaption));
    frame_.ui().enable(control(kSendButton), !selectedKey_.empty());
    frame_.ui().enable(control(kCancelBatchButton), cancelBatchId() != 0);
    return stopped;
}

void SendPanel::showPendingEvents() {
    if (eventBoxOpen_) return;
    eventBoxOpen_ = true;
    while (!pendingEvents_.empty() && !frame_.closed()) {
        const i18n::Message event = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
        // Rendered as the box opens: the language may have changed meanwhile.
        frame_.show(event, box::kIconError);
    }
    eventBoxOpen_ = false;
}

void SendPanel::relabel() {
    // The queue rows last shown are kept until the next refresh: the selected
    // row is found again through them.
    devices_.clear();
    rebuildDevices_ = true;
    rebuildQueue_ = true;
}

}  // namespace ambrix::app
