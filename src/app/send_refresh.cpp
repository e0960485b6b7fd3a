// The send panel's refresh: every 300 ms, after every command and whenever a
// transfer ends, the receivers list, the file list and the send controls
// follow discovery and the send queue. Only what changed reaches Windows: the
// receivers list is rebuilt only when its rows differ, the file list is
// edited row by row (keeping the user's selection and scroll position
// steady), texts go through the text cache.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/plain_text.h"
#include "app/send_panel.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "base/utf.h"
#include "sendqueue/queue.h"

namespace ambrix::app {
namespace {

// The horizontal scroll width of a list box: 8 pixels at 96 DPI per UTF-16
// unit of its longest line, counting at most this many units.
constexpr std::size_t kMaxExtentUnits = 3000;
constexpr int kPixelsPerUnit = 8;

}  // namespace

int listExtent(const Frame& frame, std::size_t longest) {
    const int units = static_cast<int>(std::min(longest, kMaxExtentUnits));
    return frame.px(units * kPixelsPerUnit);
}

namespace {

// A file row: the file's name and its state (unassigned, its share sent
// while in flight, waiting in a running batch, stopped) with the receiver of
// its batch; its folder only where another row has the same name (`shared`),
// so that the two can be told apart. Where it comes from in full, and the
// adapter, are the selected row's details (detailsLine).
std::string queueLine(const i18n::Language& lang, const sendqueue::Entry& entry, bool shared) {
    const std::string name = sendqueue::fileName(entry.path);
    std::string line;
    if (entry.batchId == 0) {
        line = lang.render(i18n::msg("queue.row_pending", "name", name));
    } else if (entry.active && entry.percent >= 0) {
        line = lang.render(
            i18n::msg("queue.row_progress", "name", name, "percent", entry.percent, "receiver", entry.device.name));
    } else {
        line = lang.render(
            i18n::msg(entry.active ? "queue.row_sending" : "queue.row_stopped", "name", name, "receiver",
                      entry.device.name));
    }
    if (!shared) return line;
    return lang.render(i18n::msg("queue.row_folder", "row", line, "folder", fs::folderOf(entry.path)));
}

// The rows of `entries`, each with its folder where another has its name
// (compared as Windows compares file names, without regard to letter case).
std::vector<std::string> queueLines(const i18n::Language& lang, const std::vector<sendqueue::Entry>& entries) {
    std::map<std::string, int> names;
    for (const sendqueue::Entry& entry : entries) ++names[toLower(sendqueue::fileName(entry.path))];
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const sendqueue::Entry& entry : entries) {
        lines.push_back(queueLine(lang, entry, names[toLower(sendqueue::fileName(entry.path))] > 1));
    }
    return lines;
}

// The receivers' rows: each its name; where another receiver has the same
// name, or the receivers are reached through more than one adapter, its
// address and adapter follow, so that each row tells which it is.
std::vector<std::string> receiverLines(const i18n::Language& lang, const std::vector<netlan::Device>& devices) {
    std::set<std::pair<int, std::string>> adapters;
    std::map<std::string, int> names;
    for (const netlan::Device& device : devices) {
        adapters.emplace(device.interfaceIndex, device.localIp);
        ++names[device.name];
    }
    std::vector<std::string> lines;
    for (const netlan::Device& device : devices) {
        if (!device.addedAs.empty()) {
            lines.push_back(lang.render(i18n::msg("scan.device_added", "name", device.name, "ip", device.ip,
                                                  "interface", device.interfaceName)));
            continue;
        }
        if (adapters.size() < 2 && names[device.name] < 2) {
            lines.push_back(device.name);
            continue;
        }
        lines.push_back(lang.render(
            i18n::msg("scan.device_line", "name", device.name, "ip", device.ip, "interface", device.interfaceName)));
    }
    return lines;
}

// The value of argument `name` of `message`; null when it has none.
const i18n::Value* argument(const i18n::Message& message, std::string_view name) {
    if (!message.args) return nullptr;
    auto found = message.args->find(name);
    return found == message.args->end() ? nullptr : &found->second;
}

// One stopped batch in a list of several: the receiver, the files it saved
// and why it stopped, taken from its event (queue.batch_error {name, status:
// queue.stopped {completed, status}}); the whole event when it is not one.
std::string stopLine(const i18n::Language& lang, const i18n::Message& event) {
    const i18n::Value* receiver = argument(event, "name");
    const i18n::Value* status = argument(event, "status");
    const auto* stopped = status ? std::get_if<i18n::Message>(&status->storage()) : nullptr;
    const i18n::Value* completed = stopped ? argument(*stopped, "completed") : nullptr;
    const i18n::Value* reason = stopped ? argument(*stopped, "status") : nullptr;
    if (!receiver || !completed || !reason) return plainText(lang, event);
    return plainText(lang, i18n::msg("queue.batch_error_line", "name", *receiver, "completed", *completed, "reason",
                                     *reason));
}

// The box for several stopped batches at once.
std::string stopsSummary(const i18n::Language& lang, const std::vector<i18n::Message>& stops) {
    std::string details;
    for (std::size_t i = 0; i < stops.size() && i < kMaxListedStops; ++i) {
        if (!details.empty()) details += '\n';
        details += stopLine(lang, stops[i]);
    }
    if (stops.size() > kMaxListedStops) {
        details += '\n';
        details += lang.render(i18n::msg("queue.issue_more", "count", stops.size() - kMaxListedStops));
    }
    return lang.render(i18n::msg("queue.batch_errors", "count", stops.size(), "details", details));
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

std::optional<RowPlan> planRows(const std::vector<sendqueue::Entry>& shown, const std::vector<std::string>& shownLines,
                                const std::vector<sendqueue::Entry>& next, const std::vector<std::string>& nextLines,
                                int oldTop) {
    RowIndex before, after;
    if (!indexRows(shown, before) || !indexRows(next, after)) return std::nullopt;
    RowPlan plan;
    std::size_t i = 0, j = 0;
    int at = 0;  // where the list stands in the control while the edits apply
    while (i < shown.size() || j < next.size()) {
        if (static_cast<int>(i) == oldTop) plan.top = at;
        if (i < shown.size() && j < next.size() && rowKey(shown[i]) == rowKey(next[j])) {
            if (!sameEntry(shown[i], next[j]) || shownLines[i] != nextLines[j]) {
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
    std::vector<std::string> lines = queueLines(lang, entries);
    std::optional<RowPlan> plan;
    if (!rebuildQueue_) plan = planRows(queueShown_, queueLines_, entries, lines, oldTop);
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
        const std::string& line = lines[edit.from];
        frame_.ui().listInsert(control(kQueueList), edit.at, line);
        queueWidths_.insert(queueWidths_.begin() + edit.at, utf16Length(line));
    }
    queueShown_ = std::move(entries);
    queueLines_ = std::move(lines);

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
    const auto& [batchA, pathA, deviceA, activeA, percentA] = a;
    const auto& [batchB, pathB, deviceB, activeB, percentB] = b;
    return batchA == batchB && pathA == pathB && deviceA == deviceB && activeA == activeB && percentA == percentB;
}

void SendPanel::setExtent(Handle list, std::size_t longest) { frame_.ui().listSetExtent(list, listExtent(frame_, longest)); }

void SendPanel::rebuildDevicesList(const i18n::Language& lang, std::vector<netlan::Device> list) {
    devices_ = std::move(list);
    rebuildDevices_ = false;
    frame_.ui().listReset(control(kDevicesList));
    std::optional<int> selected;
    std::size_t longest = 0;
    const std::vector<std::string> lines = receiverLines(lang, devices_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        frame_.ui().listAdd(control(kDevicesList), lines[i]);
        if (!selected && !selectedKey_.empty() && devices_[i].key == selectedKey_) selected = static_cast<int>(i);
        longest = std::max(longest, utf16Length(lines[i]));
    }
    addressesShown_ = waitingAddresses(frame_.settings().receiverAddresses, devices_);
    for (std::size_t i = 0; i < addressesShown_.size(); ++i) {
        const std::string line = lang.render(i18n::msg("scan.address_waiting", "address", addressesShown_[i]));
        frame_.ui().listAdd(control(kDevicesList), line);
        if (!selected && addressesShown_[i] == selectedWaiting_) selected = static_cast<int>(devices_.size() + i);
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
    selectedWaiting_.clear();
}

std::string SendPanel::scanText(const i18n::Language& lang, const i18n::Message& status) const {
    i18n::Message line = i18n::msg("scan.summary", "status", status, "count", devices_.size());
    for (const i18n::Message& note : addressNotes_) line = i18n::msg("scan.with_note", "line", line, "note", note);
    std::string text = plainText(lang, line);
    if (std::optional<netlan::Device> chosen = selectedDevice()) {
        text += '\n';
        text += lang.render(i18n::msg("scan.selected", "name", chosen->name, "ip", chosen->ip, "interface",
                                      chosen->interfaceName, "local", chosen->localIp));
    }
    return text;
}

void SendPanel::refreshDevices(const i18n::Language& lang) {
    if (!scanner_) {
        frame_.texts().set(control(kScanStatus), scanText(lang, i18n::msg("scan.starting")));
        return;
    }
    netlan::ScanSnapshot snapshot = scanner_->snapshot();
    if (rebuildDevices_ || snapshot.devices != devices_ ||
        waitingAddresses(frame_.settings().receiverAddresses, snapshot.devices) != addressesShown_) {
        rebuildDevicesList(lang, std::move(snapshot.devices));
    }
    addressNotes_ = std::move(snapshot.addressNotes);
    frame_.texts().set(control(kScanStatus), scanText(lang, snapshot.status));
}

std::string SendPanel::detailsLine(const i18n::Language& lang, const sendqueue::Entry& selected, bool hasSelection) {
    if (!hasSelection) return {};
    if (selected.batchId == 0) return selected.path;
    const netlan::Device& to = selected.device;
    return lang.render(i18n::msg("queue.details_batch", "path", selected.path, "receiver", to.name, "ip", to.ip,
                                 "interface", to.interfaceName, "local", to.localIp));
}

i18n::Message SendPanel::sendStatus(const sendqueue::Entry& selected) const {
    if (selected.batchId != 0 || !queue_->active()) return queue_->status(selected.batchId);
    const sendqueue::FileProgress files = queue_->fileProgress();
    return overallStatus({.batches = queue_->activeCount(),
                          .pending = queue_->pendingLen(),
                          .filesDone = static_cast<int>(files.done),
                          .filesTotal = static_cast<int>(files.total),
                          .bytes = queue_->progress(),
                          .bytesPerSecond = rate_.bytesPerSecond()});
}

bool SendPanel::refresh(const i18n::Language& lang, bool byWake) {
    refreshDevices(lang);

    const SteadyClock::time_point at = frame_.now();
    // Taken out of the queue here, so each is shown exactly once. The queue
    // hands out one stop per step; the others of the same moment are taken
    // at once by further steps at the same time (which find nothing else to
    // do), so that batches that stop together are told together.
    bool stopped = false;
    for (std::optional<i18n::Message> event = queue_->tick(at); event; event = queue_->tick(at)) {
        if (pendingEvents_.empty()) firstStopAt_ = at;
        lastStopAt_ = at;
        pendingEvents_.push_back(std::move(*event));
        stopped = true;
    }
    tellFinished(lang, queue_->takeFinished());
    if (!byWake || at - queueListEdited_ >= kWakeListInterval) {
        std::vector<sendqueue::Entry> entries = queue_->entries();
        if (rebuildQueue_ || !sameEntries(entries, queueShown_)) {
            updateQueueList(lang, std::move(entries));
            queueListEdited_ = at;
        }
    }
    const sendqueue::ByteProgress bytes = queue_->progress();
    rate_.sample(at, bytes);

    TextCache& texts = frame_.texts();
    auto [selected, hasSelection] = selectedQueueEntry();
    texts.set(control(kQueueHeading), lang.render(i18n::msg("queue.heading", "count", queueShown_.size())));
    texts.set(control(kQueueIssuesButton), lang.render(i18n::msg("queue.issues", "count", issueCount_)));
    frame_.ui().enable(control(kQueueIssuesButton), issueCount_ > 0);
    frame_.ui().enable(control(kQueueRemove), hasSelection && queue_->canRemove(selected));
    frame_.ui().enable(control(kQueueClear), queue_->editableCount() > 0 || issueCount_ > 0);
    texts.set(control(kQueueDetails), detailsLine(lang, selected, hasSelection));
    texts.set(control(kSendStatus), plainText(lang, sendStatus(selected)));
    if (const int bar = barPosition(bytes); bar != barShown_) {
        frame_.ui().setProgress(control(kSendProgress), bar, kProgressRange);
        barShown_ = bar;
    }

    const char* sendCaption = hasSelection && selected.batchId != 0 && !selected.active ? "queue.retry_batch"
                              : queue_->pendingLen() == 0                                ? "send.button"
                                                                                       : "queue.send_button";
    texts.set(control(kSendButton), lang.t(sendCaption));
    texts.set(control(kAddressButton), lang.t(selectedAddress().empty() ? "scan.add_address" : "scan.remove_address"));
    frame_.ui().enable(control(kSendButton), !selectedKey_.empty());
    frame_.ui().enable(control(kCancelBatchButton), cancelBatchId() != 0);
    return stopped;
}

bool SendPanel::stopsDue(SteadyClock::time_point now) const {
    return now - lastStopAt_ >= kStopQuiet || now - firstStopAt_ >= kStopGatherMost;
}

void SendPanel::tellFinished(const i18n::Language& lang, const std::vector<sendqueue::FinishedBatch>& finished) {
    // The window shows what it sent; only a hidden one tells by a notice.
    if (finished.empty() || !frame_.hidden()) return;
    std::int64_t files = 0;
    for (const sendqueue::FinishedBatch& batch : finished) files += batch.files;
    if (files == 0) return;
    std::string text;
    if (finished.size() > 1) {
        text = lang.render(i18n::msg("tray.sent_many", "count", files));
    } else if (files == 1) {
        text = lang.render(i18n::msg("tray.sent_one", "device", finished.front().device.name));
    } else {
        text = lang.render(i18n::msg("tray.sent", "count", files, "device", finished.front().device.name));
    }
    frame_.raiseNotice(lang.t("tray.sent_title"), std::move(text), false);
}

void SendPanel::showPendingEvents() {
    if (eventBoxOpen_) return;
    if (frame_.hidden()) {
        // Nobody would see a box: a notice tells the stops once they are due,
        // with the box's own text, and the box waits until the window shows
        // (a click on the notice shows it).
        if (pendingEvents_.size() > noticedStops_ && stopsDue(frame_.now())) {
            std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
            std::vector<i18n::Message> stops(pendingEvents_.begin(), pendingEvents_.end());
            frame_.raiseNotice(lang->t("tray.stopped_title"),
                               stops.size() == 1 ? plainText(*lang, stops.front()) : stopsSummary(*lang, stops), true);
            noticedStops_ = pendingEvents_.size();
        }
        return;
    }
    noticedStops_ = 0;
    eventBoxOpen_ = true;
    // Stops that come while a box is open are told right after it.
    bool afterBox = false;
    while (!pendingEvents_.empty() && !frame_.closed() && (afterBox || stopsDue(frame_.now()))) {
        std::vector<i18n::Message> stops(std::make_move_iterator(pendingEvents_.begin()),
                                         std::make_move_iterator(pendingEvents_.end()));
        pendingEvents_.clear();
        // Rendered as the box opens: the language may have changed meanwhile.
        if (stops.size() == 1) {
            frame_.show(stops.front(), box::kIconError);
        } else {
            std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
            frame_.message(stopsSummary(*lang, stops), box::kIconError);
        }
        afterBox = true;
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
