/*
 * Turns a receiver's snapshot and the firewall's state into messages for the window and the tip.
 * receiveLine and reachableTip share one test, a name from readyName and at least one address from
 * phoneAddresses, so the long and the short form appear together. firewallBlock works apart from
 * them and picks the first network, in order of kind, that the firewall does not let through.
 * Nothing here keeps state between calls.
 */
#include "app/reachable.h"

#include <optional>

#include "base/unicode.h"
#include "netlan/sender.h"

namespace ambrix::app {
namespace {

// The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 pass: 20 & 0xF0 is
// 16, while 32 & 0xF0 is 32.
bool isPrivate(const netlan::IPv4& ip) {
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

bool isLinkLocal(const netlan::IPv4& ip) { return ip[0] == 169 && ip[1] == 254; }

// The announced name of a ready status; empty when it is not one.
std::string readyName(const i18n::Message& status) {
    if (status.key != "receive.on" || !status.args) return {};
    auto name = status.args->find("name");
    // A name that is missing or not held as text ends as an empty string, which both callers treat
    // as not ready.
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
    // The cut comes last, so private addresses push out the others: two private and two other
    // addresses give both private ones and the first other.
    if (shown.size() > kMaxShownAddresses) shown.resize(kMaxShownAddresses);
    return shown;
}

i18n::Message addressList(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return {};
    if (addresses.size() == 1) return i18n::msg("receive.address_one", "address", addresses[0]);
    // From the end: "B or C", then "A, B or C".
    i18n::Message list = i18n::msg("receive.addresses_two", "first", addresses[addresses.size() - 2], "second",
                                   addresses.back());
    // The last two addresses are already in the list, so i enters the body at size - 3. For A, B,
    // C, D it puts B before "C or D", then A before that; with two addresses the body does not
    // run.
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

std::optional<FirewallBlock> firewallBlock(const desktop::FirewallState& state,
                                           const std::vector<netlan::ConnectedNetwork>& networks,
                                           std::string_view executable, bool includePublic) {
    using desktop::NetworkKind;
    using desktop::Reach;
    using Category = netlan::ConnectedNetwork::Category;
    struct Kind {
        NetworkKind kind;
        Category category;
        const char* words;  // the kind without a name
        const char* named;  // the kind with a name
    };
    static constexpr Kind kKinds[] = {
        {NetworkKind::privateNetwork, Category::privateNetwork, "firewall.private", "firewall.network_private"},
        {NetworkKind::domain, Category::domain, "firewall.domain", "firewall.network_domain"},
        {NetworkKind::publicNetwork, Category::publicNetwork, "firewall.public", "firewall.network_public"},
    };
    // Every answer except open and allowed counts as a block.
    auto blocks = [&](NetworkKind kind) {
        const Reach reach = desktop::reachOn(state, kind, executable);
        return reach != Reach::open && reach != Reach::allowed;
    };
    auto sentence = [](i18n::Message network) { return i18n::msg("receive.firewall_blocks", "network", network); };
    // The kinds form the outer loop, so their order decides: a blocked private network listed last
    // still comes before a blocked public one listed first.
    for (const Kind& kind : kKinds) {
        if (kind.kind == NetworkKind::publicNetwork && !includePublic) continue;
        if (networks.empty()) {
            // The NetworkKind values serve as bits of activeProfiles here.
            if ((state.activeProfiles & static_cast<unsigned>(kind.kind)) == 0 || !blocks(kind.kind)) continue;
            return FirewallBlock{kind.words, sentence(i18n::msg(kind.words))};
        }
        for (const netlan::ConnectedNetwork& network : networks) {
            if (network.category != kind.category || !blocks(kind.kind)) continue;
            // A name that is blank after trimming falls back to the words for the kind.
            const std::string name = shownText(trimSpace(network.name), kShownNetworkName);
            if (name.empty()) return FirewallBlock{kind.words, sentence(i18n::msg(kind.words))};
            // This string holds the catalogue key, not its translation: a private network named
            // Home gives "firewall.private Home", whatever the window's language.
            return FirewallBlock{std::string(kind.words) + " " + name,
                                 sentence(i18n::msg(kind.named, "name", name))};
        }
    }
    return std::nullopt;
}

}  // namespace ambrix::app
