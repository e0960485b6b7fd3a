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

// What the receive area says instead when Windows Firewall keeps phones
// from reaching `executable` on a network this PC is on now (the first such
// kind of network: private, then domain, then public): receive.firewall_blocks
// {network: firewall.private, .domain or .public}. Nothing when every
// active network lets them through, or none is active.
std::optional<i18n::Message> firewallNotice(const desktop::FirewallState& state, std::string_view executable);

}  // namespace ambrix::app
