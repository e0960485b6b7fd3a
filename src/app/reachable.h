// How phones can reach this PC, in the words of the receive area and of the
// notification-area tip: the device name and this PC's addresses on the
// adapters it listens on, instead of the receiver's technical status line
// (whose fallback TCP port only `ambrix receive` and the docs show). Pure
// functions on values, so that they are tested over tables of adapters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "desktop/firewall.h"
#include "i18n/message.h"
#include "netlan/incoming.h"
#include "netlan/public_networks.h"

namespace ambrix::app {

// Addresses one line names; a PC with more adapters rarely needs them all.
inline constexpr std::size_t kMaxShownAddresses = 3;

// The addresses worth telling the user of a phone, from those the receiver
// listens on (dotted): the private ones (10/8, 172.16/12, 192.168/16) first,
// then the others, each group in its order; link-local ones (169.254/16, an
// adapter that got no address from the network) only when nothing else is
// left; at most kMaxShownAddresses. Anything that is not a dotted address is
// left out.
std::vector<std::string> phoneAddresses(const std::vector<std::string>& listening);

// "A", "A or B", "A, B or C" (receive.addresses_two, receive.addresses_more);
// an empty message for none.
i18n::Message addressList(const std::vector<std::string>& addresses);

// What the receive area says for `state`: once the receiver is ready on every
// adapter (receive.on) and has addresses, receive.phones_find {name,
// addresses}; else the receiver's own status.
i18n::Message receiveLine(const netlan::ReceiverState& state);

// The tip's short form of the same: tray.tip_reachable {name, address}, the
// first address only; an empty message when receiveLine shows the status.
i18n::Message reachableTip(const netlan::ReceiverState& state);

// The characters of a network's name the window shows; a longer one is cut,
// so that a name of one long word of the widest letters still fits the
// receive line.
inline constexpr std::size_t kShownNetworkName = 24;

// Windows Firewall keeping phones from reaching this PC on one network.
struct FirewallBlock {
    // The network, its kind and name: the icon's notice tells of each once.
    std::string network;
    // receive.firewall_blocks {network}: firewall.network_private, _domain or
    // _public {name}, or without a name firewall.private, .domain or .public.
    i18n::Message sentence;
};

// What the receive area says instead when Windows Firewall keeps phones from
// reaching `executable` on a network this PC is on now: the first such
// network of `networks` (the system's network list), private ones first,
// then domain, then public, named by its name (escaped, at most
// kShownNetworkName characters) and kind. Without a network list (it could
// not be read, or names no network), the first such kind of network the
// firewall calls active, in words of the kind only. Public networks count
// only with `includePublic` (the user receives there; otherwise the receiver
// keeps out of them, and the fix leaves them alone). Nothing when every such
// network lets phones through, or none is active.
std::optional<FirewallBlock> firewallBlock(const desktop::FirewallState& state,
                                           const std::vector<netlan::ConnectedNetwork>& networks,
                                           std::string_view executable, bool includePublic);

}  // namespace ambrix::app
