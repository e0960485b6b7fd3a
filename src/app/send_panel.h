// The send panel of the window: the receivers list that discovery fills, the
// file list (queue) with its add, remove, clear and issues buttons, the send
// and cancel buttons and the send status, and the events of stopped batches.
// It owns discovery, the send queue and everything shown of them. GUI thread
// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "app/send_progress.h"
#include "app/window_part.h"
#include "i18n/message.h"
#include "netlan/scanner.h"
#include "selection/files.h"
#include "sendqueue/manager.h"

namespace ambrix::app {

// A refresh run by a wake edits the queue list only when this long has passed
// since its last edit; the others advance the queue and leave the list to the
// next due refresh (the timer's at the latest). List-box edits are costly on
// some systems (each repaints its scroll bars), and a batch of small files
// wakes the window hundreds of times a second.
inline constexpr std::chrono::milliseconds kWakeListInterval{100};

// Files kept with their details for the issues box; more are only counted.
inline constexpr std::size_t kMaxIssueDetails = 8;

// A stopped batch is told once no other batch stopped for kStopQuiet, or
// kStopGatherMost after the first stop that waits, whichever comes first: so
// batches that stop together, or while a box is open, are told in one box.
inline constexpr std::chrono::milliseconds kStopQuiet{1000};
inline constexpr std::chrono::milliseconds kStopGatherMost{5000};
// Stopped batches one box lists by name; more are counted.
inline constexpr std::size_t kMaxListedStops = 16;

// What the window reads of discovery; the program wraps the real Scanner,
// tests feed snapshots of their own.
class Discovery {
public:
    virtual ~Discovery() = default;
    virtual netlan::ScanSnapshot snapshot() const = 0;
    virtual void refresh() = 0;
    virtual void close() = 0;
    // The receivers added by address from now on (netlan::Scanner::setAddresses).
    virtual void setAddresses(std::vector<std::string> /*addresses*/) {}
};

class SendPanel final : public WindowPart {
public:
    // The panel's controls.
    static constexpr int kRefreshButton = 2004;
    static constexpr int kDevicesList = 2005;
    static constexpr int kSendButton = 2006;
    static constexpr int kQueueList = 2012;
    static constexpr int kQueueAdd = 2013;
    static constexpr int kQueueRemove = 2014;
    static constexpr int kQueueClear = 2015;
    static constexpr int kQueueIssuesButton = 2016;
    static constexpr int kQueueHeading = 2017;
    static constexpr int kSendStatus = 2018;
    static constexpr int kCancelBatchButton = 2022;
    static constexpr int kScanStatus = 2026;
    static constexpr int kSendProgress = 2031;
    static constexpr int kQueueDetails = 2032;
    static constexpr int kAddressButton = 2040;
    // Without an access key: "Received" took its letter; reached with Tab.
    static constexpr int kWithoutAccessKeys[] = {kAddressButton};

    // What the panel builds on: the send queue, and discovery, made once the
    // window exists (startDiscovery).
    struct Services {
        std::unique_ptr<sendqueue::Manager> queue;
        std::function<std::unique_ptr<Discovery>()> startDiscovery;
    };

    SendPanel(Frame& frame, Services services);

    std::span<const ControlRow> rows() const override;
    void command(int id, int code) override;
    TextStyle textStyle(Handle control) const override;

    // Starts discovery (once; nothing without a way to start it).
    void startDiscovery();

    // --- Commands ---

    // The refresh button: discovery forgets every receiver and scans afresh,
    // and no later file may join the batch of the receiver that was chosen.
    void rescan();
    // The receiver chosen in the list becomes the target. Chosen with the
    // mouse (`sendNow`), unassigned files go to it at once unless a stopped
    // batch's row is selected; chosen with the keyboard, a user passing over
    // receivers on the way to another sends nothing: Enter or the send button
    // does.
    void selectDevice(bool sendNow);
    // The send button: retries the selected stopped batch, else sends the
    // unassigned files, else lets the user choose files first.
    void sendSelection();
    // Queues `paths`: with `autoAdd` (command line, another instance, the add
    // button) by add with the join rule, else as unassigned files. Counts
    // refused paths in the issues and keeps the first kMaxIssueDetails. Files
    // that wait unassigned after an automatic add clear the receiver selection
    // and may ask discovery for a new scan. Returns how many were added.
    int addPaths(const std::vector<std::string>& paths, bool autoAdd);
    // Files dropped on the receiver at `row` of the receivers list: added as
    // unassigned files, then that receiver is chosen as with the mouse
    // (selectDevice(true)); when none was added, nothing is chosen.
    void dropOnReceiver(const std::vector<std::string>& paths, std::size_t row);
    void addFiles();
    void removeQueuedFile();
    // Empties the unassigned files and the stopped batches, and the issues.
    void clearQueue();
    void showQueueIssues();
    void cancelBatch();
    // The address button: removes the address of the selected row when it
    // is one added by address (a receiver found there, or an address nobody
    // answers at yet), else asks for a new address (Shell::askText), checks
    // it (config::receiverAddress) and adds it. The list is saved in the
    // settings and handed to discovery; a refused or unsaved one is told.
    void addressCommand();
    void addAddress();
    void removeAddress(const std::string& address);

    // --- Refresh ---

    // Brings the receivers list, the file list and the send controls up to
    // date, advancing the queue by one step first; the stops that step yields
    // (all of them: the queue is stepped again at the same time while it
    // hands out one) wait to be shown. A refresh `byWake` edits the file list only when
    // kWakeListInterval has passed since its last edit. True when a batch
    // stopped in this step.
    bool refresh(const i18n::Language& language, bool byWake);
    // Shows the stopped batches waiting to be told, once they are due (see
    // kStopQuiet), in one error box: one batch as its event says, several as
    // a list of receiver, files saved and reason. While the window is hidden
    // no box opens: a notice tells the same text once, and the box follows
    // when the window shows. Called while a box is open
    // (from a refresh in its message loop), it returns at once; the stops
    // gathered meanwhile follow in one box as soon as it is closed.
    void showPendingEvents();
    // After a language change: both lists are rewritten at the next refresh.
    void relabel();

    // --- What others read ---

    // The receivers as the list shows them, in its order.
    const std::vector<netlan::Device>& receiversShown() const { return devices_; }
    // The file rows as the list shows them, in its order.
    const std::vector<sendqueue::Entry>& rowsShown() const { return queueShown_; }
    // The receiver the user chose, while the list shows it.
    std::optional<netlan::Device> selectedDevice() const;
    // The added addresses the receivers list shows rows for, after the
    // receivers: those no listed receiver was found at.
    const std::vector<std::string>& waitingAddressesShown() const { return addressesShown_; }
    // The added address of the selected row (a receiver found there or a
    // waiting address); empty for any other row and for none.
    std::string selectedAddress() const;
    // The queue row selected in the list, if the index is one of the rows
    // shown; else an empty Entry (batch 0) and false.
    std::pair<sendqueue::Entry, bool> selectedQueueEntry();
    // The batch the cancel button acts on: the selected row's batch when it is
    // sending, 0 for any other selected row; with no row selected, the only
    // active batch (0 with none or several).
    std::uint64_t cancelBatchId();
    // Paths refused when added since the list was last cleared.
    int issueCount() const { return issueCount_; }
    // Files in the list (unassigned or in batches), those waiting for a
    // receiver, and whether a batch runs.
    int fileCount() const { return queue_->len(); }
    int pendingCount() const { return queue_->pendingLen(); }
    bool sending() const { return queue_->active(); }
    // Files going out now: one for each running batch.
    int activeTransfers() const { return queue_->activeCount(); }
    // The bytes of all running batches.
    sendqueue::ByteProgress progress() const { return queue_->progress(); }
    // Closes the queue (cancelling senders in flight) and discovery for good.
    void close();

private:
    // The files picked in the open-file dialog; none when the user cancelled,
    // the dialog failed (its error shown) or the window closed meanwhile.
    std::vector<std::string> chooseFilesToAdd();
    void refreshDevices(const i18n::Language& language);
    void rebuildDevicesList(const i18n::Language& language, std::vector<netlan::Device> list);
    void updateQueueList(const i18n::Language& language, std::vector<sendqueue::Entry> entries);
    void setExtent(Handle list, std::size_t longest);
    // The scan summary, and the chosen receiver's address and adapter.
    std::string scanText(const i18n::Language& language, const i18n::Message& status) const;
    // The selected row's details: its full path, and for a batch's file the
    // receiver with its address and the adapter; empty with no row selected.
    static std::string detailsLine(const i18n::Language& language, const sendqueue::Entry& selected,
                                   bool hasSelection);
    // What the send status shows with `selected` (batch 0: no batch row).
    i18n::Message sendStatus(const sendqueue::Entry& selected) const;
    // The waiting address shown at row `index` of the receivers list; empty
    // for a receiver's row and any other index.
    std::string waitingAddressAt(int index) const;
    // The waiting stops are due to be told.
    bool stopsDue(SteadyClock::time_point now) const;
    // Batches that sent their last file while the window is hidden: one
    // notice for those of one refresh ("N files sent to DEVICE").
    void tellFinished(const i18n::Language& language, const std::vector<sendqueue::FinishedBatch>& finished);

    Frame& frame_;
    std::unique_ptr<sendqueue::Manager> queue_;  // never null
    std::function<std::unique_ptr<Discovery>()> startDiscovery_;
    std::unique_ptr<Discovery> scanner_;  // absent until started

    // The receivers last written into the list, and the key of the one the
    // user selected (shown selected whenever it is present).
    std::vector<netlan::Device> devices_;
    std::string selectedKey_;
    // The queue rows last written into the list, the UTF-16 length of each,
    // and the longest of them as last given to the list's horizontal extent.
    std::vector<sendqueue::Entry> queueShown_;
    std::vector<std::string> queueLines_;
    std::vector<std::size_t> queueWidths_;
    std::size_t queueExtentUnits_ = static_cast<std::size_t>(-1);
    // When the queue list was last edited.
    SteadyClock::time_point queueListEdited_{};
    // Paths refused when added: how many, and the first kMaxIssueDetails.
    std::vector<selection::Rejection> issueDetails_;
    int issueCount_ = 0;
    // Events of stopped batches not shown yet, oldest first, when the first
    // and the last of them came, and whether an event box is open: the next
    // box opens only after it is closed.
    std::deque<i18n::Message> pendingEvents_;
    SteadyClock::time_point firstStopAt_{}, lastStopAt_{};
    bool eventBoxOpen_ = false;
    // How many of the waiting stops a notice told while the window was hidden.
    std::size_t noticedStops_ = 0;
    // The files and the rate of the running batches, and the bar's position
    // last shown (-1: none yet).
    SendRate rate_;
    int barShown_ = -1;
    // Set after a language change: the next refresh rewrites both lists even
    // when their rows equal the remembered ones (an empty list included), so
    // no line of the old language, and no row that vanished meanwhile, stays.
    bool rebuildDevices_ = false;
    bool rebuildQueue_ = false;
    // The added addresses shown as rows after the receivers, and what went
    // wrong with added addresses at the last scan.
    std::vector<std::string> addressesShown_;
    std::vector<i18n::Message> addressNotes_;
    // The waiting address whose row the user selected; empty for none.
    std::string selectedWaiting_;
};

// The added addresses no receiver in `devices` was found at, in their order.
std::vector<std::string> waitingAddresses(const std::vector<std::string>& added,
                                          const std::vector<netlan::Device>& devices);

// The horizontal scroll width, in device pixels, of a list box whose longest
// line has `longest` UTF-16 units: 8 pixels at 96 DPI per unit, for at most
// 3000 units.
int listExtent(const Frame& frame, std::size_t longest);

// Two queue rows are the same when every field is.
bool sameEntry(const sendqueue::Entry& a, const sendqueue::Entry& b);

// The text unchanged when it has at most `limit` characters (code points),
// else its first limit - 1 characters and "…".
std::string shortText(std::string_view text, std::size_t limit);

}  // namespace ambrix::app
