// The receive panel of the window: the device name, the receiver's switch and
// its two status lines, and the folder row where the user types, browses for,
// applies and opens the folder that received files go to. It owns the
// receiver and the prepared folder; the folder's truth is the settings'
// ReceiveFolder (or, while that is empty, the default beside Downloads), and
// the field, the receiver and `prepared` follow it. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/frame.h"
#include "base/error.h"
#include "base/fs.h"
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
    // Later files go to `folder`; an error leaves the receiver where it was.
    virtual Error setFolder(const storage::PreparedFolder& folder) = 0;
    virtual void stop() = 0;
};

// What a new receiver announces, and how it saves files.
struct ReceiverSettings {
    std::string id;    // the instance ID
    std::string name;  // "NAME #NUMBER"
    bool markReceivedFiles = true;
};

// The receiver of the network (netlan::Receiver::newReceiver) behind the
// window's Receiving view.
Result<std::unique_ptr<Receiving>> startNetworkReceiver(const ReceiverSettings& settings,
                                                        const storage::PreparedFolder& folder);

class ReceivePanel {
public:
    explicit ReceivePanel(Frame& frame) : frame_(frame) {}
    ReceivePanel(const ReceivePanel&) = delete;
    ReceivePanel& operator=(const ReceivePanel&) = delete;

    // The controls, set when the window builds them.
    Handle nameEdit = 0, receiveStatus = 0, receiveProgress = 0, receiveButton = 0, folderButton = 0,
           folderEdit = 0, folderNote = 0;

    // What the commands build on, replaceable by tests.
    std::function<Result<std::unique_ptr<Receiving>>(const ReceiverSettings& settings,
                                                     const storage::PreparedFolder& folder)>
        newReceiver = startNetworkReceiver;
    std::function<Result<storage::PreparedFolder>(std::string_view path)> prepareFolder = storage::prepareFolder;
    std::function<Error(const std::string& path)> createFolder = [](const std::string& path) {
        return fs::createFolders(path, fs::Access::everyone);
    };

    // The folder used while the settings name none; set by start-up.
    std::string defaultFolder;
    // The folder received files go to: the settings' ReceiveFolder, else
    // defaultFolder.
    const std::string& folder() const;

    std::unique_ptr<Receiving> receiver;  // absent while receiving is off
    i18n::Message folderNotice = i18n::msg("folder.hint");
    // The receiving state last shown (the status line's colour follows it).
    bool isReceiving = false;
    // Of the running receiver as the last refresh saw it: files being
    // received, and files saved since it started.
    int incoming = 0;
    std::uint64_t savedSeen = 0;
    // Whether a refresh saw files saved since the last call; clears it.
    bool takeArrivals() { return std::exchange(arrived_, false); }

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
    // A receiver exists and reports itself active.
    bool active() const;
    // Stops the receiver for good (the window is closing).
    void stop();
    // Whether `control` is one of the panel's muted labels, or the receive
    // status while it shows receiving.
    bool isMuted(Handle control) const { return control != 0 && control == folderNote; }
    bool showsReceiving(Handle control) const { return control != 0 && control == receiveStatus && isReceiving; }

private:
    // `folder()` prepared, made again only when the folder changed.
    Result<storage::PreparedFolder> preparedFolder();

    Frame& frame_;
    std::optional<storage::PreparedFolder> prepared_;
    bool settingFolder_ = false;
    bool arrived_ = false;
};

}  // namespace ambrix::app
