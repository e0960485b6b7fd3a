// The files received in this run of the program, in the window: newest first,
// each with its sender and the time it arrived, and whether it was saved
// inert; Enter, a double click or the list's context menu opens the selected
// file or shows it in its folder. The notification area's menu offers the
// last few. Kept in memory only, at most kMaxReceivedRows. GUI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/window_part.h"
#include "netlan/incoming.h"
#include "netlan/scanner.h"

namespace ambrix::app {

// Received files the list keeps; older ones leave it.
inline constexpr std::size_t kMaxReceivedRows = 500;

// One received file as the list shows it.
struct ReceivedFile {
    std::string name;    // as saved
    std::string path;    // the saved file
    std::string sender;  // as the receivers list knows it, else its address
    std::string time;    // when it arrived, as the clock shows the time of day
    bool inert = false;  // saved with an inert extension added
    friend bool operator==(const ReceivedFile&, const ReceivedFile&) = default;
};

// The time of day now, local, "14:05".
std::string localTimeOfDay();

class ReceivedPanel final : public WindowPart {
public:
    static constexpr int kReceivedList = 2033;
    static constexpr int kReceivedHeading = 2034;
    // The items of the list's context menu.
    enum MenuItem { kOpen = 1, kShowInFolder };

    struct Services {
        std::function<std::string()> timeOfDay = localTimeOfDay;
    };

    ReceivedPanel(Frame& frame, Services services);

    std::span<const ControlRow> rows() const override;
    // Enter or a double click in the list opens the selected file.
    void command(int id, int code) override;

    // Files that ended (as the receive panel saw them): the saved ones join
    // the list, newest first, named by `devices` where a receiver is listed
    // at their sender's address.
    void add(const std::vector<netlan::FileOutcome>& ended, std::span<const netlan::Device> devices);
    // Rewrites the list when its files changed (or the language did).
    void refresh(const i18n::Language& language);
    // After a language change: the list is rewritten at the next refresh.
    void relabel() { rebuild_ = true; }

    // The files, newest first.
    const std::deque<ReceivedFile>& files() const { return files_; }
    // The list's context menu for the selected row: Open, Show in folder;
    // none with no row selected.
    std::vector<MenuChoice> menu() const;
    // Carries out a context-menu item on the selected row.
    void choose(int item);
    // Opens the file at `index` of files() (the newest is 0), or shows it in
    // its folder; a failure is told in a box naming the file.
    void open(std::size_t index);
    void showInFolder(std::size_t index);

private:
    // The selected row's index in files(); -1 for none.
    int selectedRow() const;

    Frame& frame_;
    Services services_;
    std::deque<ReceivedFile> files_;
    // Rows the list shows, and files added in front of them since.
    std::size_t shownRows_ = 0;
    std::size_t addedSinceShown_ = 0;
    bool changed_ = false;
    bool rebuild_ = false;
};

}  // namespace ambrix::app
