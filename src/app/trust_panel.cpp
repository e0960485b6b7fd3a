/*
 * Lets the user decide who may send files to this PC: the choice of senders, the answers to a
 * waiting request, the list of trusted devices and the switch for public networks. The settings
 * hold the lasting state, while a gate and a public-networks object, made by prepare and shared
 * with the receiver, carry it into the running receiver. A user's change is saved first, then
 * adopted, then passed to those objects, and a sync of the frame follows. Refresh goes the other
 * way: it fills the controls from the settings and the gate, and returns a question when a newer
 * request has come in.
 */
#include "app/trust_panel.h"

#include <algorithm>

#include "app/plain_text.h"
#include "base/unicode.h"

namespace ambrix::app {
namespace {

constexpr std::uint32_t kComboStyle = style::kCbsDropDownList | style::kWsTabStop | style::kWsVScroll;
constexpr std::uint32_t kListStyle =
    style::kLbsNotify | style::kLbsNoIntegralHeight | style::kWsTabStop | style::kWsVScroll;

// The choice sits beside the receive buttons (creation order 143 and 145,
// after the folder button). The rest is a column of its own right of the
// others (x 700 to 972), its controls placed on the lines of the controls
// beside them and in their creation order, so that Tab follows the reading
// order: the request's buttons on the lines of the receive buttons and the
// folder field, the trusted devices beside the send buttons.
// The choice beside the receive buttons, the request under the receive
// status, the trusted devices beside the received files (taking the extra
// height with them), and the switch, Remove and the note in the left band.
constexpr ControlRow kRows[] = {
    fieldLabelRow(143, TrustPanel::kFromLabel, "receive.from_label", 340, 262, 84, 32, FontRole::small),
    {145, "COMBOBOX", TrustPanel::kFromCombo, kComboStyle, 0, 428, 262, 116, 200, FontRole::normal, Caption::empty,
     {}, true},
    labelRow(146, TrustPanel::kRequestText, "", 24, 298, 520, 36, FontRole::normal),
    buttonRow(147, TrustPanel::kAcceptButton, "receive.accept", 24, 338, 120, 28),
    buttonRow(148, TrustPanel::kAlwaysButton, "receive.always", 152, 338, 272, 28),
    buttonRow(149, TrustPanel::kDeclineButton, "receive.decline", 432, 338, 112, 28),
    keyLabelRow(199, 0, "receive.trust_heading", 284, 452, 260, 22, FontRole::heading),
    fieldLabelRow(202, TrustPanel::kTrustedLabel, "receive.trusted_label", 284, 478, 260, 18, FontRole::small),
    stretched({203, "LISTBOX", TrustPanel::kTrustedList, kListStyle, style::kWsExClientEdge, 284, 498, 260, 38,
               FontRole::small, Caption::empty, {}, false},
              {0, 0, 0, 100}),
    stretched(buttonRow(306, TrustPanel::kPublicButton, "", 24, 540, 250, 28), follow::kBottom),
    stretched(buttonRow(307, TrustPanel::kRemoveButton, "receive.trusted_remove", 284, 540, 260, 28), follow::kBottom),
    stretched(keyLabelRow(308, TrustPanel::kTrustNote, "receive.trust_note", 24, 572, 520, 44, FontRole::small),
              follow::kBottom),
};

// The combo box's order of the choices.
constexpr config::ReceiveFrom kChoices[] = {config::ReceiveFrom::everyone, config::ReceiveFrom::ask,
                                            config::ReceiveFrom::trusted};
// Must stay in the order of kChoices, because the combo box's index is used for both arrays: index
// 1 is "ask" in each.
constexpr const char* kChoiceKeys[] = {"receive.from_everyone", "receive.from_ask", "receive.from_trusted"};

// A value missing from kChoices gives the array's size, 3, which is no entry of the box.
int choiceIndex(config::ReceiveFrom from) {
    return static_cast<int>(std::find(std::begin(kChoices), std::end(kChoices), from) - std::begin(kChoices));
}

}  // namespace

netlan::ReceivePolicy receivePolicy(config::ReceiveFrom from) {
    switch (from) {
        case config::ReceiveFrom::everyone: return netlan::ReceivePolicy::everyone;
        case config::ReceiveFrom::ask: return netlan::ReceivePolicy::ask;
        case config::ReceiveFrom::trusted: return netlan::ReceivePolicy::trusted;
    }
    // Reached only by a value outside the enumerators; asking the user is the answer then.
    return netlan::ReceivePolicy::ask;
}

// Keeps the two addresses, by which the gate is to know a sender, and drops the name, which serves
// display.
std::vector<netlan::TrustedSender> trustedSenders(const std::vector<config::TrustedDevice>& devices) {
    std::vector<netlan::TrustedSender> senders;
    for (const config::TrustedDevice& device : devices) senders.push_back({device.address, device.hardwareAddress});
    return senders;
}

TrustPanel::TrustPanel(Frame& frame, netlan::NeighbourLookup lookup, netlan::PublicAdapterSource publicAdapters)
    : frame_(frame), lookup_(std::move(lookup)), publicAdapters_(std::move(publicAdapters)) {}

std::span<const ControlRow> TrustPanel::rows() const { return kRows; }

// The combo box sends several notifications, and just the changed selection counts. The buttons
// act on any code.
void TrustPanel::command(int id, int code) {
    switch (id) {
        case kFromCombo:
            if (code == notify::kCbnSelChange) choose(frame_.ui().comboSelected(control(kFromCombo)));
            break;
        case kAcceptButton: answer(netlan::Answer::accept); break;
        case kAlwaysButton: answer(netlan::Answer::always); break;
        case kDeclineButton: answer(netlan::Answer::decline); break;
        case kRemoveButton: removeTrusted(); break;
        case kPublicButton: togglePublic(); break;
        default: break;
    }
}

TextStyle TrustPanel::textStyle(Handle handle) const {
    if (handle != 0 && handle == control(kTrustNote)) return TextStyle::muted;
    return TextStyle::normal;
}

// Call this before the receiver starts with `receiving`: it makes a fresh gate and public-networks
// object from the current settings and hands both over as shared pointers, so later changes here
// reach the receiver. The request shown so far is dropped, because it belonged to the earlier
// gate.
void TrustPanel::prepare(ReceiverSettings& receiving) {
    const config::Config& settings = frame_.settings();
    gate_ = std::make_shared<netlan::AskingGate>(receivePolicy(settings.receiveFrom),
                                                 trustedSenders(settings.trustedDevices), lookup_);
    publicNetworks_ = std::make_shared<netlan::PublicNetworks>(publicAdapters_, settings.receiveOnPublicNetworks);
    shown_.reset();
    receiving.asking = gate_;
    receiving.publicNetworks = publicNetworks_;
}

void TrustPanel::togglePublic() {
    config::Config next = frame_.settings();
    next.receiveOnPublicNetworks = !next.receiveOnPublicNetworks;
    // The running receiver hears of the switch only once it is saved, and gets the value from the
    // adopted settings. The sync below runs either way and sets the button's text from those
    // settings.
    if (save(std::move(next)) && publicNetworks_) publicNetworks_->setAllowed(frame_.settings().receiveOnPublicNetworks);
    frame_.sync();
}

// Writes the settings first and adopts them only on success, so a failure leaves both the
// program's settings and the gate unchanged, and the user sees the error in a box. On success the
// gate gets the policy and the trusted devices together. Callers sync the frame themselves.
bool TrustPanel::save(config::Config next) {
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("receive.trust_save_error", "error", error), box::kIconError);
        return false;
    }
    frame_.adoptSettings(std::move(next));
    if (gate_) gate_->setPolicy(receivePolicy(frame_.settings().receiveFrom), trustedSenders(frame_.settings().trustedDevices));
    return true;
}

void TrustPanel::choose(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kChoices))) return;
    // Choosing the current entry again writes nothing.
    if (kChoices[index] == frame_.settings().receiveFrom) return;
    config::Config next = frame_.settings();
    next.receiveFrom = kChoices[index];
    // A choice that could not be saved is not taken: the box shows the old one again.
    if (!save(std::move(next))) fromShown_ = -1;
    frame_.sync();
}

void TrustPanel::answer(netlan::Answer answer) {
    if (!gate_ || !shown_) return;
    // The answer goes to the request the user was looking at, taken by its id, even if others have
    // arrived since the last refresh.
    const std::uint64_t id = shown_->id;
    // Without a returned request there is nobody to add to the trusted devices, and "always" then
    // stores nothing.
    std::optional<netlan::SendRequest> answered = gate_->answer(id, answer);
    if (answered && answer == netlan::Answer::always) {
        config::Config next = frame_.settings();
        std::vector<config::TrustedDevice>& trusted = next.trustedDevices;
        // The device's earlier entry (its address, or its hardware address) gives way to this one.
        std::erase_if(trusted, [&](const config::TrustedDevice& device) {
            // An unknown hardware address is empty and must not be compared: otherwise two devices
            // that both lack one would count as the same, and trusting the second would remove the
            // first.
            return device.address == answered->address ||
                   (!answered->hardwareAddress.empty() && device.hardwareAddress == answered->hardwareAddress);
        });
        // The limit is tested after the earlier entry is gone, so a device already on a full list
        // can still be renewed: the list shrinks by one and then takes the new entry.
        if (trusted.size() < config::kMaxTrustedDevices) {
            trusted.push_back({answered->address, answered->hardwareAddress,
                               config::cleanName(deviceName(answered->address))});
        }
        // The gate has been answered by now, so a failed save shows its error but doesn't take the
        // answer back.
        save(std::move(next));
    }
    shown_.reset();
    frame_.sync();
}

void TrustPanel::removeTrusted() {
    const int index = frame_.ui().listSelected(control(kTrustedList));
    const std::vector<config::TrustedDevice>& trusted = frame_.settings().trustedDevices;
    // Rows stand in the order of the settings, so the row's index is also the device's. The line
    // shown for an empty list can be selected as index 0, but with 0 devices it is turned away
    // here.
    if (index < 0 || index >= static_cast<int>(trusted.size())) return;
    config::Config next = frame_.settings();
    next.trustedDevices.erase(next.trustedDevices.begin() + index);
    save(std::move(next));
    frame_.sync();
}

// Looks in the devices of the last refresh. One that isn't listed there, or is listed without a
// name, goes by its address.
std::string TrustPanel::deviceName(const std::string& address) const {
    for (const netlan::Device& device : devices_) {
        if (device.ip == address && !device.name.empty()) return device.name;
    }
    return address;
}

void TrustPanel::fillCombos(const i18n::Language& lang) {
    std::vector<std::string> from;
    for (const char* key : kChoiceKeys) from.push_back(lang.t(key));
    const Handle fromCombo = control(kFromCombo);
    const int chosen = choiceIndex(frame_.settings().receiveFrom);
    // The box is refilled only when its texts differ, as after a change of language, so ordinary
    // refreshes don't disturb the user's selection. Refilling loses the selection, and the -1
    // forces it to be set again below.
    if (from != fromEntries_) {
        frame_.ui().comboReset(fromCombo);
        for (const std::string& entry : from) frame_.ui().comboAdd(fromCombo, entry);
        fromEntries_ = std::move(from);
        fromShown_ = -1;
    }
    // The remembered index stands for what the box shows. Since -1 equals no choice, choose() sets
    // it after a failed save to have the old entry selected here again.
    if (chosen != fromShown_) {
        frame_.ui().comboSelect(fromCombo, chosen);
        fromShown_ = chosen;
    }

    std::vector<std::string> trusted;
    for (const config::TrustedDevice& device : frame_.settings().trustedDevices) {
        const std::string name = shownText(device.name);
        // deviceName gives the address when it knows no name, so name and address can be the same;
        // the entry then shows it once.
        trusted.push_back(name == device.address ? name
                                                 : lang.render(i18n::msg("receive.trusted_entry", "name", name,
                                                                         "address", device.address)));
    }
    // Refilling moves the selection to the first device, so it happens only when an entry has
    // changed. Otherwise a refresh would take away the row the user picked for Remove.
    if (trusted != trustedEntries_) {
        const Handle list = control(kTrustedList);
        frame_.ui().listReset(list);
        for (const std::string& entry : trusted) frame_.ui().listAdd(list, entry);
        if (trusted.empty()) frame_.ui().listAdd(list, lang.t("receive.trusted_none"));
        frame_.ui().listSelect(list, trusted.empty() ? -1 : 0);
        trustedEntries_ = std::move(trusted);
    }
    // Goes by the remembered entries and not by the rows of the box, as the line for an empty list
    // is no device.
    frame_.ui().enable(control(kRemoveButton), !trustedEntries_.empty());
    frame_.texts().set(control(kPublicButton),
                       lang.t(frame_.settings().receiveOnPublicNetworks ? "receive.public_on" : "receive.public_off"));
}

// Shows the first open request and returns the question for the last one, if that hasn't been
// announced yet; the caller decides how to tell the user.
std::optional<i18n::Message> TrustPanel::refresh(const i18n::Language& lang, std::span<const netlan::Device> devices) {
    // Copied first, because deviceName reads this list below and again when an answer is given,
    // after the caller's span may be gone.
    devices_.assign(devices.begin(), devices.end());
    fillCombos(lang);

    std::vector<netlan::SendRequest> open = gate_ ? gate_->requests() : std::vector<netlan::SendRequest>{};
    shown_ = open.empty() ? std::nullopt : std::optional<netlan::SendRequest>(open.front());
    std::string line;
    std::optional<i18n::Message> announce;
    // Names from the network are shown escaped.
    auto question = [this](netlan::SendRequest request) {
        for (std::string& name : request.names) name = shownText(name);
        return netlan::requestMessage(request, shownText(deviceName(request.address)));
    };
    if (shown_) {
        line = lang.render(question(*shown_));
        if (open.size() > 1) {
            line += " · " + lang.render(i18n::msg("receive.requests_more", "count", open.size() - 1));
        }
        // Say requests 4, 5 and 6 are open and 4 was the last announced: the line shows 4 with "2
        // more", and 6 is announced, while 5 gets no notice of its own. The next refresh finds 6
        // not greater than 6 and returns nothing.
        if (open.back().id > lastAnnounced_) {
            lastAnnounced_ = open.back().id;
            announce = question(open.back());
        }
    }
    frame_.texts().set(control(kRequestText), line);
    // With no open request the line is empty and the three buttons are off, so they can't be
    // pressed without something to answer.
    for (int id : {kAcceptButton, kAlwaysButton, kDeclineButton}) frame_.ui().enable(control(id), shown_.has_value());
    return announce;
}

}  // namespace ambrix::app
