// Whom the window takes files from: the choice next to the receive button
// (everyone, ask, trusted devices only), the open request of a device not yet
// trusted with Accept, Always accept from this device and Decline, and the
// list of trusted devices with a way to remove each. It makes the gate each
// new receiver asks through and answers the gate's requests; the choice and
// the trusted devices live in the settings. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/receive_panel.h"
#include "app/window_part.h"
#include "i18n/message.h"
#include "netlan/asking.h"
#include "netlan/public_networks.h"
#include "netlan/scanner.h"

namespace ambrix::app {

// The gate's view of the settings' choice and trusted devices.
netlan::ReceivePolicy receivePolicy(config::ReceiveFrom from);
std::vector<netlan::TrustedSender> trustedSenders(const std::vector<config::TrustedDevice>& devices);

class TrustPanel final : public WindowPart {
public:
    static constexpr int kFromCombo = 2060;
    static constexpr int kRequestText = 2061;
    static constexpr int kAcceptButton = 2062;
    static constexpr int kAlwaysButton = 2063;
    static constexpr int kDeclineButton = 2064;
    static constexpr int kTrustedList = 2065;
    static constexpr int kRemoveButton = 2066;
    static constexpr int kTrustNote = 2067;
    static constexpr int kFromLabel = 2068;
    static constexpr int kTrustedLabel = 2069;
    static constexpr int kPublicButton = 2070;
    // The controls without an access key: the window's letters are all taken
    // by the controls above; these are reached with Tab.
    static constexpr int kWithoutAccessKeys[] = {kFromLabel,    kAcceptButton,  kAlwaysButton,
                                                 kDeclineButton, kTrustedLabel, kRemoveButton,
                                                 kPublicButton};

    // `lookup` reads the neighbour table for the hardware addresses of
    // senders; `publicAdapters` the system's network categories.
    TrustPanel(Frame& frame, netlan::NeighbourLookup lookup, netlan::PublicAdapterSource publicAdapters);

    std::span<const ControlRow> rows() const override;
    void command(int id, int code) override;
    TextStyle textStyle(Handle control) const override;

    // What a receiver that starts now takes from the panel: the gate with
    // the settings' choice and trusted devices, which stays the panel's to
    // answer until the next one, and the public networks it keeps out of.
    void prepare(ReceiverSettings& settings);

    // --- Commands ---

    // The choice of the combo box at `index` (its order: everyone, ask,
    // trusted): saved, and the running receiver's gate follows it.
    void choose(int index);
    // Answers the request shown; "always" also keeps the sender among the
    // trusted devices, under the name it announces as a receiver.
    void answer(netlan::Answer answer);
    // Removes the trusted device chosen in the list.
    void removeTrusted();
    // Switches "Receive on public networks too": saved, and the running
    // receiver follows within seconds.
    void togglePublic();

    // --- Refresh ---

    // The combo boxes, the request line and its buttons. `devices` are the
    // receivers discovery lists, by whose address a sender is named. Returns
    // the question of a request that opened since the last refresh, for a
    // notice while the user looks elsewhere.
    std::optional<i18n::Message> refresh(const i18n::Language& language, std::span<const netlan::Device> devices);
    // The request shown now, if any.
    const std::optional<netlan::SendRequest>& shownRequest() const { return shown_; }

private:
    // How the sender at `address` is shown: the name it announces as a
    // receiver, else its address.
    std::string deviceName(const std::string& address) const;
    // Saves `next` and holds it; on failure shows why in a box.
    bool save(config::Config next);
    void fillCombos(const i18n::Language& language);

    Frame& frame_;
    const netlan::NeighbourLookup lookup_;
    const netlan::PublicAdapterSource publicAdapters_;
    netlan::AskingGatePtr gate_;
    netlan::PublicNetworksPtr publicNetworks_;
    std::optional<netlan::SendRequest> shown_;
    std::uint64_t lastAnnounced_ = 0;  // the id of the last request a notice was asked for
    std::vector<netlan::Device> devices_;  // as the last refresh saw them
    // What the combo boxes were filled with last.
    std::vector<std::string> fromEntries_;
    std::vector<std::string> trustedEntries_;
    int fromShown_ = -1;
};

}  // namespace ambrix::app
