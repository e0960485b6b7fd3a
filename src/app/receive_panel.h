// The receive panel of the window: the device name, the receiver's switch and
// its two status lines, and the folder row where the user types, browses for,
// applies and opens the folder that received files go to. It owns the
// receiver and the prepared folder; the folder's truth is the settings'
// receive folder (or, while that is empty, the default beside Downloads), and
// the field, the receiver and the prepared folder follow it. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/firewall_watch.h"
#include "app/frame.h"
#include "app/window_part.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/notify.h"
#include "base/result.h"
#include "i18n/message.h"
#include "netlan/receiver.h"
#include "storage/folder.h"

namespace ambrix::app {

// What the window reads of and does with the receiver while receiving is on.
class Receiving {
public:
    virtual ~Receiving() = default;
    virtual netlan::ReceiverState snapshot() const = 0;
    // The files that ended after serial `seen` (netlan::Receiver::outcomesSince).
    virtual netlan::OutcomesSince outcomesSince(std::uint64_t seen) const = 0;
    // Later files go to `folder`; an error leaves the receiver where it was.
    virtual Error setFolder(const storage::PreparedFolder& folder) = 0;
    virtual void stop() = 0;
};

// What a new receiver announces, and how it saves files.
struct ReceiverSettings {
    std::string id;    // the instance ID
    std::string name;  // "NAME #NUMBER"
    bool markReceivedFiles = true;
    netlan::AskingGatePtr asking;  // whom files are taken from; null: everyone
    netlan::PublicNetworksPtr publicNetworks;  // what it keeps out of; null: every public network
};

using ReceiverFactory = std::function<Result<std::unique_ptr<Receiving>>(const ReceiverSettings& settings,
                                                                         const storage::PreparedFolder& folder)>;

// The receiver of the network (netlan::Receiver::newReceiver) behind the
// window's Receiving view.
Result<std::unique_ptr<Receiving>> startNetworkReceiver(const ReceiverSettings& settings,
                                                        const storage::PreparedFolder& folder);

class ReceivePanel final : public WindowPart {
public:
    // The panel's controls.
    static constexpr int kNameEdit = 2001;
    static constexpr int kReceiveButton = 2002;
    static constexpr int kFolderButton = 2003;
    static constexpr int kFolderEdit = 2009;
    static constexpr int kFolderBrowse = 2010;
    static constexpr int kFolderApply = 2011;
    static constexpr int kReceiveStatus = 2023;
    static constexpr int kReceiveProgress = 2024;
    static constexpr int kFolderNote = 2025;
    static constexpr int kAllowButton = 2035;
    // Reached with Tab: the window's access-key letters are all taken.
    static constexpr int kWithoutAccessKeys[] = {kAllowButton};

    // What the panel builds on; the program's own by default.
    struct Services {
        ReceiverFactory startReceiver = startNetworkReceiver;
        std::function<Result<storage::PreparedFolder>(std::string_view path)> prepareFolder =
            storage::prepareFolder;
        std::function<Error(const std::string& path)> createFolder = [](const std::string& path) {
            return fs::createFolders(path, fs::Access::everyone);
        };
        // Windows Firewall: what it says about phones reaching this program,
        // asked on a task when receiving starts and whenever the adapters it
        // listens on (or the choice of public networks) change, and the fix
        // that "Allow…" starts (firewall_watch.h). No check: never asked.
        FirewallWatch::Services firewall;
    };

    // `defaultFolder` is where files go while the settings name no folder;
    // `wake` (may be null) brings the firewall's answers in at once.
    ReceivePanel(Frame& frame, Services services, std::string defaultFolder,
                 std::shared_ptr<CoalescedWake> wake = nullptr);

    std::span<const ControlRow> rows() const override;
    std::string initialText(const ControlRow& row) const override;
    void command(int id, int code) override;
    TextStyle textStyle(Handle control) const override;

    // --- Commands ---

    // Starts receiving (applying a typed folder first, saving the cleaned
    // name) or stops it. The folder is prepared only when it was not since it
    // last changed.
    void toggleReceiver();
    // Prepares `path`, saves it and switches a running receiver to it; true
    // when it is now in use. On failure shows why and changes nothing.
    bool applyFolder(std::string_view path);
    void browseFolder();
    // Creates the folder when missing and shows it in Explorer.
    void openFolder();
    // The folder field changed (EN_CHANGE); the panel's own writes do not count.
    void folderEdited();

    // --- Refresh, state and end ---

    // The receive lines, the folder note, the name field and the button;
    // returns whether the receiver is active.
    bool refresh(const i18n::Language& language);
    // The folder received files go to: the settings' receive folder, else
    // the default one.
    const std::string& folder() const;
    // A receiver exists and reports itself active.
    bool active() const;
    // Receiving switched on by the program itself (it started hidden): no box,
    // and a failure shows under the folder row; returns the failure
    // (tray.start_error {error}) for a notice. Nothing while receiving.
    std::optional<i18n::Message> startUnasked();
    // Windows Firewall blocks phones on a network while receiving, as the
    // last refresh saw it: for the icon's notice.
    const std::optional<FirewallBlock>& firewallBlocks() const { return firewallShown_; }
    // "Allow…": the firewall's fix, started elevated.
    void allowThroughFirewall();
    // Files being received now, as the last refresh saw them.
    int incoming() const { return incoming_; }
    // How phones reach this PC, for the notification-area tip (reachableTip);
    // empty while the receive area shows another status.
    const i18n::Message& reachableTip() const { return reachableTip_; }
    // The files that ended since the last call, as the refreshes saw them:
    // how many were saved and how many failed, and those of them the receiver
    // still kept (all of them unless more than netlan::kKeptOutcomes ended
    // between two refreshes), oldest first. Clears them.
    struct Ended {
        std::uint64_t saved = 0;
        std::uint64_t failed = 0;
        std::vector<netlan::FileOutcome> files;
    };
    Ended takeEnded() { return std::exchange(ended_, {}); }
    // Whether a refresh saw files saved since the last call; clears it.
    bool takeArrivals() { return std::exchange(arrived_, false); }
    // Stops the receiver for good (the window is closing).
    void stop();
    // Completes the settings of each new receiver: the gate it asks through
    // and the public networks it keeps out of.
    void setTrustSource(std::function<void(ReceiverSettings&)> source) { trustSource_ = std::move(source); }

private:
    // `folder()` prepared, made again only when the folder changed.
    Result<storage::PreparedFolder> preparedFolder();
    // Starts the receiver with the settings' name into folder().
    Error startReceiver();
    // What the refresh saw end since the last one.
    void noteEnded(const netlan::ReceiverState& state);

    Frame& frame_;
    const Services services_;
    std::function<void(ReceiverSettings&)> trustSource_;
    const std::string defaultFolder_;
    std::unique_ptr<Receiving> receiver_;  // absent while receiving is off
    std::optional<storage::PreparedFolder> prepared_;
    i18n::Message folderNotice_ = i18n::msg("folder.hint");
    bool isReceiving_ = false;  // the receiving state last shown (the status line's colour follows it)
    bool warnedShown_ = false;  // the firewall's warning last shown on the status line (its colour)
    int incoming_ = 0;
    i18n::Message reachableTip_;
    // The firewall's check and fix, and what the receive line shows of it.
    FirewallWatch firewall_;
    std::optional<FirewallBlock> firewallShown_;
    bool allowShown_ = true;  // as made; hidden at the first refresh
    std::uint64_t savedSeen_ = 0;
    std::uint64_t failedSeen_ = 0;
    std::uint64_t endedSeen_ = 0;  // the serial of the last outcome taken
    Ended ended_;
    bool settingFolder_ = false;
    bool arrived_ = false;
};

}  // namespace ambrix::app
