// The receivers added by address, as the send panel shows and edits them.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/send_panel.h"
#include "config/config.h"

namespace ambrix::app {

// Works out which added addresses no listed receiver was found at, and lets one button add or
// remove an address. Rows of the receivers list past the last device stand for waiting addresses,
// so a selection resolves either to such a row's text or to the selected device's addedAs. Adding
// and removing both edit a copy of the settings, adopt it, pass the list to the scanner if there
// is one, save, then sync the window.
std::vector<std::string> waitingAddresses(const std::vector<std::string>& added,
                                          const std::vector<netlan::Device>& devices) {
    std::vector<std::string> waiting;
    for (const std::string& address : added) {
        const bool found = std::any_of(devices.begin(), devices.end(),
                                       [&](const netlan::Device& device) { return device.addedAs == address; });
        if (!found) waiting.push_back(address);
    }
    return waiting;
}

// Device rows come first: with 3 devices and 2 waiting addresses, index 3 gives row 0, index 4 row
// 1, and index 5 an empty string.
std::string SendPanel::waitingAddressAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) < devices_.size()) return {};
    const std::size_t row = static_cast<std::size_t>(index) - devices_.size();
    return row < addressesShown_.size() ? addressesShown_[row] : std::string();
}

std::string SendPanel::selectedAddress() const {
    if (!selectedWaiting_.empty()) return selectedWaiting_;
    std::optional<netlan::Device> device = selectedDevice();
    return device ? device->addedAs : std::string();
}

void SendPanel::addressCommand() {
    // An empty result also covers a selected receiver whose addedAs is empty, so the button then
    // asks for a new address. The string is a copy, so it outlives the clearing of
    // selectedWaiting_ in removeAddress.
    if (std::string address = selectedAddress(); !address.empty()) {
        removeAddress(address);
    } else {
        addAddress();
    }
}

void SendPanel::addAddress() {
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    TextRequest request{.title = lang->t("scan.address_title"),
                        .prompt = lang->t("scan.address_prompt"),
                        .accept = lang->t("scan.address_ok"),
                        .cancel = lang->t("scan.address_cancel")};
    Result<std::optional<std::string>> typed = frame_.shell().askText(frame_.hwnd(), request);
    // Checked before the result, so a window that closed during the dialog shows no error box.
    if (frame_.closed()) return;
    if (!typed) {
        frame_.show(i18n::msg("error.with_system_text", "reason", lang->t("scan.address_title"), "detail",
                              typed.error().text()),
                    box::kIconError);
        return;
    }
    if (!*typed) return;  // cancelled
    std::optional<std::string> address = config::receiverAddress(**typed);
    if (!address) {
        // Of a 100-character entry the box shows the first 79 and an ellipsis.
        frame_.show(i18n::msg("scan.address_invalid", "address", shortText(**typed, 80)), box::kIconWarning);
        return;
    }
    // The dialog's modal loop ran the window meanwhile: the list is read now.
    const std::vector<std::string>& known = frame_.settings().receiverAddresses;
    if (std::find(known.begin(), known.end(), *address) != known.end()) return;  // listed already
    std::optional<std::vector<std::string>> grown = config::withReceiverAddress(known, *address);
    if (!grown) {
        frame_.show(i18n::msg("scan.address_full", "count", config::kMaxReceiverAddresses), box::kIconWarning);
        return;
    }
    config::Config next = frame_.settings();
    next.receiverAddresses = std::move(*grown);
    // The list holds for this run, saved or not.
    frame_.adoptSettings(next);
    // Without a scanner nothing is lost: startDiscovery hands over the adopted settings'
    // addresses.
    if (scanner_) scanner_->setAddresses(next.receiverAddresses);
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("scan.address_save_error", "error", error), box::kIconWarning);
        if (frame_.closed()) return;
    }
    frame_.sync();
}

void SendPanel::removeAddress(const std::string& address) {
    config::Config next = frame_.settings();
    std::erase(next.receiverAddresses, address);
    frame_.adoptSettings(next);
    // selectedAddress prefers this field, so a stale value would make the next press remove the
    // same address again instead of asking for one.
    selectedWaiting_.clear();
    if (scanner_) scanner_->setAddresses(next.receiverAddresses);
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("scan.address_save_error", "error", error), box::kIconWarning);
        // The warning box runs a modal loop in which the window may close.
        if (frame_.closed()) return;
    }
    frame_.sync();
}

}  // namespace ambrix::app
