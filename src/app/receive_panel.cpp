// A folder is in use only once it is prepared, saved in the settings and,
// while receiving, taken by the receiver.
#include "app/receive_panel.h"

#include <string>
#include <utility>

#include "base/unicode.h"

namespace ambrix::app {
namespace {

// The real receiver behind the window's view of it.
class NetworkReceiving final : public Receiving {
public:
    explicit NetworkReceiving(std::unique_ptr<netlan::Receiver> receiver) : receiver_(std::move(receiver)) {}
    netlan::ReceiverState snapshot() const override { return receiver_->snapshot(); }
    Error setFolder(const storage::PreparedFolder& folder) override {
        receiver_->setFolder(folder);
        return {};
    }
    void stop() override { receiver_->stop(); }

private:
    std::unique_ptr<netlan::Receiver> receiver_;
};

}  // namespace

Result<std::unique_ptr<Receiving>> startNetworkReceiver(const ReceiverSettings& settings,
                                                        const storage::PreparedFolder& folder) {
    netlan::ReceiverOptions options;
    options.markReceivedFiles = settings.markReceivedFiles;
    Result<std::unique_ptr<netlan::Receiver>> started =
        netlan::Receiver::newReceiver(settings.id, settings.name, folder, std::move(options));
    if (!started) return started.error();
    return std::unique_ptr<Receiving>(std::make_unique<NetworkReceiving>(std::move(*started)));
}

const std::string& ReceivePanel::folder() const {
    return frame_.cfg.receiveFolder.empty() ? defaultFolder : frame_.cfg.receiveFolder;
}

bool ReceivePanel::active() const { return receiver && receiver->snapshot().active; }

void ReceivePanel::stop() {
    if (receiver) receiver->stop();
}

Result<storage::PreparedFolder> ReceivePanel::preparedFolder() {
    if (prepared_ && prepared_->path() == folder()) return *prepared_;
    Result<storage::PreparedFolder> made = prepareFolder(folder());
    if (made) prepared_ = *made;
    return made;
}

void ReceivePanel::toggleReceiver() {
    if (active()) {
        receiver->stop();
        receiver.reset();
        frame_.sync();
        return;
    }

    // A folder typed but not applied is applied first; receiving waits for a
    // usable one.
    std::string typed(trimSpace(frame_.texts.read(folderEdit)));
    if (typed != folder() && !applyFolder(typed)) return;

    std::string typedName = frame_.texts.read(nameEdit);
    frame_.texts.remember(nameEdit, typedName);  // what the field holds now
    std::string name = config::cleanName(typedName);
    frame_.texts.set(nameEdit, name);
    frame_.cfg.deviceName = name;
    if (Error error = frame_.saveSettings(frame_.cfg)) {
        // The name still holds for this run.
        frame_.show(i18n::msg("app.name_save_error", "error", error), box::kIconWarning);
        if (frame_.closed) return;
    }

    Result<storage::PreparedFolder> into = preparedFolder();
    if (!into) {
        frame_.show(i18n::msg("receive.start_error", "error", into.error()), box::kIconError);
        return;
    }
    Result<std::unique_ptr<Receiving>> started = newReceiver(
        {frame_.cfg.instanceId, name + " #" + frame_.cfg.deviceId, frame_.cfg.markReceivedFiles}, *into);
    if (!started) {
        frame_.show(i18n::msg("receive.start_error", "error", started.error()), box::kIconError);
        return;
    }
    receiver = std::move(*started);
    savedSeen = 0;
    frame_.sync();
}

bool ReceivePanel::applyFolder(std::string_view path) {
    Result<storage::PreparedFolder> prepared = prepareFolder(path);
    if (!prepared) {
        frame_.show(i18n::msg("folder.error", "error", prepared.error()), box::kIconError);
        return false;
    }
    config::Config next = frame_.cfg;
    next.receiveFolder = prepared->path();
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("folder.config_error", "error", error), box::kIconError);
        return false;
    }
    if (receiver) {
        if (Error error = receiver->setFolder(*prepared)) {
            // The settings must name the folder still in use.
            (void)frame_.saveSettings(frame_.cfg);
            frame_.show(i18n::msg("folder.error", "error", error), box::kIconError);
            return false;
        }
    }
    frame_.cfg = std::move(next);
    prepared_ = std::move(*prepared);

    // Writing the field sends EN_CHANGE at once; settingFolder_ keeps that
    // from counting as the user's change.
    settingFolder_ = true;
    frame_.texts.remember(folderEdit, frame_.texts.read(folderEdit));
    frame_.texts.set(folderEdit, folder());
    settingFolder_ = false;

    folderNotice = i18n::msg("folder.applied");
    frame_.sync();
    return true;
}

void ReceivePanel::browseFolder() {
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    Result<std::string> chosen = frame_.shell->chooseFolder(frame_.hwnd, folder(), *lang);
    if (!chosen) {
        frame_.message(lang->formatError(chosen.error()), box::kIconError);
        return;
    }
    if (!chosen->empty() && !frame_.closed) applyFolder(*chosen);
}

void ReceivePanel::openFolder() {
    // Copied: a refresh during the box below may change the folder.
    const std::string path = folder();
    if (Error error = createFolder(path)) {
        frame_.show(i18n::msg("folder.open_error", "error", error), box::kIconError);
        return;
    }
    if (!frame_.shell->openInExplorer(frame_.hwnd, path)) {
        frame_.show(i18n::msg("folder.open_error", "error", path), box::kIconError);
    }
}

void ReceivePanel::folderEdited() {
    if (folderEdit == 0 || settingFolder_) return;
    folderNotice = i18n::msg("folder.unsaved");
    frame_.sync();
}

bool ReceivePanel::refresh(const i18n::Language& lang) {
    bool receiving = false;
    if (!receiver) {
        frame_.texts.set(receiveStatus, lang.t("receive.off"));
        frame_.texts.set(receiveProgress, lang.t("receive.initial"));
    } else {
        netlan::ReceiverState state = receiver->snapshot();
        frame_.texts.set(receiveStatus, lang.render(state.status));
        frame_.texts.set(receiveProgress, lang.render(state.progress));
        receiving = state.active;
        if (state.saved > savedSeen) arrived_ = true;
        savedSeen = state.saved;
        incoming = state.incoming;
    }
    if (!receiver) incoming = 0;
    frame_.texts.set(folderNote, lang.render(folderNotice));
    if (receiving != isReceiving) {
        isReceiving = receiving;
        frame_.ui.invalidate(receiveStatus);  // its colour follows the state
    }
    frame_.ui.enable(nameEdit, !receiving);
    frame_.texts.set(receiveButton, lang.t(receiving ? "receive.stop" : "receive.start"));
    return receiving;
}

}  // namespace ambrix::app
