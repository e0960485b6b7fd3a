/*
 * Keeps the files that arrived as a bounded, newest-first deque and mirrors it into a list box.
 * Arrivals go into the deque through add, which leaves the control alone and only marks the list
 * changed; the next refresh rewrites the control in one pass. Between the two, a count of files
 * added in front lets the selection be moved along with its file. Menu items, Enter and double
 * clicks end in the shell calls that open a file or show it in its folder, and a failure there is
 * told in a box.
 */
#include "app/received_panel.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/send_panel.h"
#include "app/tray_panel.h"
#include "base/utf.h"
#include "base/unicode.h"
#include "i18n/message.h"
#include "storage/unique_file.h"

namespace ambrix::app {
namespace {

// The notify style makes the list box report double clicks to its parent, which command relies on.
// Without integral height the box keeps the exact height the layout gives it instead of shrinking
// to whole rows, and the horizontal scroll bar serves the extent set in refresh.
constexpr std::uint32_t kListStyle = style::kLbsNotify | style::kLbsNoIntegralHeight | style::kWsVScroll |
                                     style::kWsHScroll | style::kWsTabStop;

// The list takes the extra height of the left column; its heading names it.
constexpr ControlRow kRows[] = {
    fieldLabelRow(196, ReceivedPanel::kReceivedHeading, "received.heading", 24, 452, 250, 22, FontRole::heading),
    stretched({198, "LISTBOX", ReceivedPanel::kReceivedList, kListStyle, style::kWsExClientEdge, 24, 478, 250, 58,
               FontRole::small, Caption::empty, {}, true},
              {0, 0, 0, 100}),
};

// LBN_DBLCLK.
constexpr int kDoubleClick = 2;

std::string rowText(const i18n::Language& lang, const ReceivedFile& file) {
    if (file.inert) {
        return lang.render(i18n::msg("received.row_inert", "name", file.name, "sender", file.sender, "time", file.time,
                                     "extension", std::string(storage::kInertExtension)));
    }
    return lang.render(i18n::msg("received.row", "name", file.name, "sender", file.sender, "time", file.time));
}

}  // namespace

std::string localTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) return {};
#else
    if (localtime_r(&now, &local) == nullptr) return {};
#endif
    char text[8] = {};
    // "14:05" needs six bytes with its terminator, so eight are enough. A failed conversion gives
    // an empty string, and the row is then listed without a time.
    if (std::strftime(text, sizeof text, "%H:%M", &local) == 0) return {};
    return text;
}

ReceivedPanel::ReceivedPanel(Frame& frame, Services services) : frame_(frame), services_(std::move(services)) {
    // A caller may pass an empty function, and calling that in add would throw.
    if (!services_.timeOfDay) services_.timeOfDay = localTimeOfDay;
}

std::span<const ControlRow> ReceivedPanel::rows() const { return kRows; }

void ReceivedPanel::command(int id, int code) {
    if (id != kReceivedList) return;
    if (code == notify::kListEnter || code == kDoubleClick) choose(kOpen);
}

void ReceivedPanel::add(const std::vector<netlan::FileOutcome>& ended, std::span<const netlan::Device> devices) {
    auto listed = [](const netlan::FileOutcome& file) { return file.saved && !file.path.empty(); };
    // A burst of thousands between two refreshes: only the rows the list
    // keeps are made, all at the same time of day.
    auto first = ended.end();
    // Walks back from the newest outcome, so that `first` ends at the oldest one worth a row.
    // Failed files and those without a path don't count towards the limit.
    std::size_t kept = 0;
    while (first != ended.begin() && kept < kMaxReceivedRows) {
        --first;
        if (listed(*first)) ++kept;
    }
    // Files too old to get a row still push the shown ones down. Of 600 saved at once, 100 are
    // counted here and 500 in the loop below, so a selected row 0 is sought at 600, past the end,
    // and is dropped.
    addedSinceShown_ += static_cast<std::size_t>(std::count_if(ended.begin(), first, listed));
    if (kept == 0) return;
    const std::string time = services_.timeOfDay();
    for (auto file = first; file != ended.end(); ++file) {
        if (!listed(*file)) continue;
        // Going from oldest to newest while pushing to the front leaves the newest at index 0. The
        // sender's name is settled now and isn't looked up again when the list is redrawn.
        files_.push_front({shownText(file->name, kShownNameChars), file->path, senderName(file->peer, devices), time,
                           file->inert});
        ++addedSinceShown_;
    }
    changed_ = true;
    while (files_.size() > kMaxReceivedRows) files_.pop_back();
}

void ReceivedPanel::refresh(const i18n::Language& lang) {
    if (!changed_ && !rebuild_) return;
    const Handle list = control(kReceivedList);
    // The selection follows its file when newer ones arrive above it.
    const int selected = selectedRow();
    // Drawing is off while the list is emptied and refilled, so the steps in between don't
    // flicker.
    frame_.ui().setRedraw(list, false);
    frame_.ui().listReset(list);
    std::size_t longest = 0;
    for (const ReceivedFile& file : files_) {
        const std::string row = rowText(lang, file);
        longest = std::max(longest, utf16Length(row));
        frame_.ui().listAdd(list, row);
    }
    frame_.ui().listSetExtent(list, listExtent(frame_, longest));
    if (selected >= 0) {
        // With row 2 selected and three files added since, the same file is now row 5. If the
        // limit has pushed it out, nothing is selected.
        const std::size_t moved = static_cast<std::size_t>(selected) + addedSinceShown_;
        if (moved < files_.size()) frame_.ui().listSelect(list, static_cast<int>(moved));
    }
    frame_.ui().setRedraw(list, true);
    shownRows_ = files_.size();
    addedSinceShown_ = 0;
    changed_ = false;
    rebuild_ = false;
}

int ReceivedPanel::selectedRow() const {
    const int index = frame_.ui().listSelected(control(kReceivedList));
    // Checked against the rows the control was last given, since files_ may have changed after
    // that.
    if (index < 0 || static_cast<std::size_t>(index) >= shownRows_) return -1;
    return index;
}

std::vector<MenuChoice> ReceivedPanel::menu() const {
    if (selectedRow() < 0) return {};
    const i18n::Language& lang = frame_.currentLanguage();
    return {{kOpen, lang.t("received.open")}, {kShowInFolder, lang.t("received.show")}};
}

void ReceivedPanel::choose(int item) {
    const int row = selectedRow();
    if (row < 0) return;
    if (item == kOpen) open(static_cast<std::size_t>(row));
    if (item == kShowInFolder) showInFolder(static_cast<std::size_t>(row));
}

void ReceivedPanel::open(std::size_t index) {
    if (index >= files_.size() || frame_.closed()) return;
    // Copied: the box below runs a modal loop in which the list may change.
    const std::string path = files_[index].path;
    if (!frame_.shell().openFile(frame_.hwnd(), path)) {
        frame_.show(i18n::msg("received.open_error", "path", path), box::kIconError);
    }
}

void ReceivedPanel::showInFolder(std::size_t index) {
    if (index >= files_.size() || frame_.closed()) return;
    const std::string path = files_[index].path;
    if (!frame_.shell().showInFolder(path)) {
        frame_.show(i18n::msg("received.open_error", "path", path), box::kIconError);
    }
}

}  // namespace ambrix::app
