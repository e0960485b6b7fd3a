#include "app/reachable.h"

#include <optional>

#include "netlan/sender.h"

namespace ambrix::app {
namespace {

bool isPrivate(const netlan::IPv4& ip) {
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

bool isLinkLocal(const netlan::IPv4& ip) { return ip[0] == 169 && ip[1] == 254; }

// The announced name of a ready status; empty when it is not one.
std::string readyName(const i18n::Message& status) {
    if (status.key != "receive.on" || !status.args) return {};
    auto name = status.args->find("name");
    const std::string* text = name == status.args->end() ? nullptr : name->second.text();
    return text ? *text : std::string();
}

}  // namespace

std::vector<std::string> phoneAddresses(const std::vector<std::string>& listening) {
    std::vector<std::string> privateOnes, otherOnes, linkLocal;
    for (const std::string& address : listening) {
        std::optional<netlan::IPv4> ip = netlan::parseIPv4(address);
        if (!ip) continue;
        const std::string dotted = netlan::formatIPv4(*ip);
        if (isLinkLocal(*ip)) {
            linkLocal.push_back(dotted);
        } else if (isPrivate(*ip)) {
            privateOnes.push_back(dotted);
        } else {
            otherOnes.push_back(dotted);
        }
    }
    std::vector<std::string> shown = std::move(privateOnes);
    shown.insert(shown.end(), otherOnes.begin(), otherOnes.end());
    if (shown.empty()) shown = std::move(linkLocal);
    if (shown.size() > kMaxShownAddresses) shown.resize(kMaxShownAddresses);
    return shown;
}

i18n::Message addressList(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return {};
    if (addresses.size() == 1) return i18n::msg("receive.address_one", "address", addresses[0]);
    // From the end: "B or C", then "A, B or C".
    i18n::Message list = i18n::msg("receive.addresses_two", "first", addresses[addresses.size() - 2], "second",
                                   addresses.back());
    for (std::size_t i = addresses.size() - 2; i-- > 0;) {
        list = i18n::msg("receive.addresses_more", "first", addresses[i], "rest", list);
    }
    return list;
}

i18n::Message receiveLine(const netlan::ReceiverState& state) {
    const std::string name = readyName(state.status);
    const std::vector<std::string> addresses = phoneAddresses(state.addresses);
    if (name.empty() || addresses.empty()) return state.status;
    return i18n::msg("receive.phones_find", "name", name, "addresses", addressList(addresses));
}

i18n::Message reachableTip(const netlan::ReceiverState& state) {
    const std::string name = readyName(state.status);
    const std::vector<std::string> addresses = phoneAddresses(state.addresses);
    if (name.empty() || addresses.empty()) return {};
    return i18n::msg("tray.tip_reachable", "name", name, "address", addresses.front());
}

std::optional<i18n::Message> firewallNotice(const desktop::FirewallState& state, std::string_view executable) {
    using desktop::NetworkKind;
    using desktop::Reach;
    for (auto [kind, key] : {std::pair{NetworkKind::privateNetwork, "firewall.private"},
                             std::pair{NetworkKind::domain, "firewall.domain"},
                             std::pair{NetworkKind::publicNetwork, "firewall.public"}}) {
        if ((state.activeProfiles & static_cast<unsigned>(kind)) == 0) continue;
        const Reach reach = desktop::reachOn(state, kind, executable);
        if (reach == Reach::open || reach == Reach::allowed) continue;
        return i18n::msg("receive.firewall_blocks", "network", i18n::msg(key));
    }
    return std::nullopt;
}

}  // namespace ambrix::app
