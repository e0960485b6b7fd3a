// The receiving side of the window: switching the receiver on and off, and the
// folder row, where the user types, browses for, applies and opens the folder
// that received files go to. A folder is in use only once it is prepared,
// saved in the settings and, while receiving, taken by the receiver.
#include <string>
#include <utility>

#include "app/window.h"
#include "base/unicode.h"
#include "netlan/receiver.h"

namespace ambrix::app {
namespace {

// The real receiver behind the window's view of it.
class NetworkReceiving final : public Receiving {
public:
    explicit NetworkReceiving(std::unique_ptr<netlan::Receiver> receiver) : receiver_(std::move(receiver)) {}
    netlan::ReceiverState Snapshot() const override { return receiver_->Snapshot(); }
    Error SetFolder(std::string_view folder) override { return receiver_->SetFolder(folder); }
    void Stop() override { receiver_->Stop(); }

private:
    std::unique_ptr<netlan::Receiver> receiver_;
};

void showError(Window& w, const i18n::Message& text) {
    std::shared_ptr<const i18n::Language> lang = w.heldLanguage();
    w.message(w.hwnd, lang->Render(text), box::iconError);
}

}  // namespace

Result<std::unique_ptr<Receiving>> startNetworkReceiver(std::string_view id, std::string_view name,
                                                        std::string_view folder) {
    Result<std::unique_ptr<netlan::Receiver>> started = netlan::Receiver::NewReceiver(id, name, folder);
    if (!started) return started.error();
    return std::unique_ptr<Receiving>(std::make_unique<NetworkReceiving>(std::move(*started)));
}

void Window::toggleReceiver() {
    if (receiverActive()) {
        receiver->Stop();
        receiver.reset();
        sync();
        return;
    }

    // A folder typed but not applied is applied first; receiving waits for a
    // usable one.
    std::string typed(trimSpace(text(folderEdit)));
    if (typed != folder && !applyFolder(typed)) return;

    std::string typedName = text(nameEdit);
    texts[nameEdit] = typedName;  // what the field holds now
    std::string name = config::CleanName(typedName);
    setText(nameEdit, name);
    cfg.DeviceName = name;
    if (Error error = saveSettings(cfg)) {
        // The name still holds for this run.
        std::shared_ptr<const i18n::Language> lang = heldLanguage();
        message(hwnd, lang->Render(i18n::M("app.name_save_error", "error", error)), box::iconWarning);
        if (closed) return;
    }

    Result<std::unique_ptr<Receiving>> started = newReceiver(cfg.InstanceID, name + " #" + cfg.DeviceID, folder);
    if (!started) {
        showError(*this, i18n::M("receive.start_error", "error", started.error()));
        return;
    }
    receiver = std::move(*started);
    sync();
}

bool Window::receiverActive() const { return receiver && receiver->Snapshot().Active; }

bool Window::applyFolder(std::string_view path) {
    Result<std::string> prepared = prepareFolder(path);
    if (!prepared) {
        showError(*this, i18n::M("folder.error", "error", prepared.error()));
        return false;
    }
    config::Config next = cfg;
    next.ReceiveFolder = *prepared;
    if (Error error = saveSettings(next)) {
        showError(*this, i18n::M("folder.config_error", "error", error));
        return false;
    }
    if (receiver) {
        if (Error error = receiver->SetFolder(*prepared)) {
            // The settings must name the folder still in use.
            (void)saveSettings(cfg);
            showError(*this, i18n::M("folder.error", "error", error));
            return false;
        }
    }
    cfg = std::move(next);
    folder = *prepared;

    // Writing the field sends EN_CHANGE at once; settingFolder keeps that from
    // counting as the user's change.
    settingFolder = true;
    texts[folderEdit] = text(folderEdit);
    setText(folderEdit, folder);
    settingFolder = false;

    folderNotice = i18n::M("folder.applied");
    sync();
    return true;
}

void Window::browseFolder() {
    std::shared_ptr<const i18n::Language> lang = heldLanguage();
    Result<std::string> chosen = shell->chooseFolder(hwnd, folder, *lang);
    if (!chosen) {
        message(hwnd, lang->FormatError(chosen.error()), box::iconError);
        return;
    }
    if (!chosen->empty() && !closed) applyFolder(*chosen);
}

void Window::openFolder() {
    if (Error error = createFolder(folder)) {
        showError(*this, i18n::M("folder.open_error", "error", error));
        return;
    }
    if (!shell->openInExplorer(hwnd, folder)) showError(*this, i18n::M("folder.open_error", "error", folder));
}

}  // namespace ambrix::app
