// How phones can reach this PC: the addresses told over a table of adapters,
// the receive area's line in every language, and the notification-area tip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fake_controls.h"
#include "app/reachable.h"
#include "app/window.h"

namespace ambrix::app {
namespace {

using testing::Harness;
using Addresses = std::vector<std::string>;

TEST(Reachable, TheAddressesToldAreThoseAPhoneOnTheNetworkCanUse) {
    struct Case {
        const char* adapters;
        Addresses listening;
        Addresses told;
    };
    const Case cases[] = {
        {"one Wi-Fi adapter", {"192.168.178.25"}, {"192.168.178.25"}},
        {"Ethernet and Wi-Fi", {"10.0.0.5", "192.168.1.23"}, {"10.0.0.5", "192.168.1.23"}},
        {"a public address after the private ones", {"198.51.100.7", "172.20.1.4"}, {"172.20.1.4", "198.51.100.7"}},
        {"172.32/16 is no private range", {"172.32.0.1", "172.31.9.9"}, {"172.31.9.9", "172.32.0.1"}},
        {"an adapter without DHCP beside a working one", {"169.254.10.20", "192.168.0.2"}, {"192.168.0.2"}},
        {"only adapters without DHCP", {"169.254.10.20"}, {"169.254.10.20"}},
        {"many adapters", {"10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.3.1"}, {"10.0.0.1", "10.0.1.1", "10.0.2.1"}},
        {"no adapter", {}, {}},
        {"something that is no address", {"not an address", "", "10.0.0.1"}, {"10.0.0.1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(phoneAddresses(c.listening), c.told) << c.adapters;
}

// A receiver that is on and has nothing to complain about. The port stands both in the status
// message and in its own field, so the test that looks for "33821" in the line would find it from
// either source.
netlan::ReceiverState ready(Addresses addresses) {
    netlan::ReceiverState state;
    state.active = true;
    state.status = i18n::msg("receive.on", "name", "Desk #376740", "port", 33821);
    state.port = 33821;
    state.addresses = std::move(addresses);
    return state;
}

TEST(Reachable, TheLineNamesThePcAndItsAddressesInEachLanguage) {
    auto catalog = i18n::Catalog::load("");
    const i18n::Language& en = *catalog->select("en");
    const i18n::Language& ru = *catalog->select("ru");
    EXPECT_EQ(en.render(receiveLine(ready({"192.168.1.23"}))),
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23");
    EXPECT_EQ(en.render(receiveLine(ready({"192.168.1.23", "10.0.0.5"}))),
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23 or 10.0.0.5");
    EXPECT_EQ(en.render(receiveLine(ready({"10.0.0.5", "10.0.0.6", "10.0.0.7"}))),
              "Phones can find this PC as \"Desk #376740\" at 10.0.0.5, 10.0.0.6 or 10.0.0.7");
    EXPECT_EQ(ru.render(receiveLine(ready({"10.0.0.5", "10.0.0.6"}))),
              "Телефоны найдут этот ПК как «Desk #376740» по адресу 10.0.0.5 или 10.0.0.6");
    // The port never shows; the technical status stays where the line cannot
    // name an address, and for every other status.
    EXPECT_EQ(en.render(receiveLine(ready({"10.0.0.5"}))).find("33821"), std::string::npos);
    // With no address to tell, the receiver's own status message comes back unchanged.
    EXPECT_EQ(receiveLine(ready({})).key, "receive.on");
    // An address is there, but the status is no longer receive.on. The line must pass the route
    // trouble on instead of hiding it behind a friendly sentence.
    netlan::ReceiverState partial = ready({"10.0.0.5"});
    partial.status = i18n::msg("receive.route_partial", "working", 1, "failed", 1, "error", makeError("x"));
    EXPECT_EQ(receiveLine(partial).key, "receive.route_partial");
    // Unlike the line, the tip does not fall back to the status: an empty key says that there is
    // no address text to show.
    EXPECT_EQ(reachableTip(partial).key, "");
    // The tip names just the first address, where the line would name both.
    EXPECT_EQ(en.render(reachableTip(ready({"10.0.0.7", "192.168.1.23"}))),
              "Receiving as \"Desk #376740\" at 10.0.0.7");
}

TEST(Reachable, TheWindowAndTheTipSayIt) {
    Harness h;
    h.build();
    // Puts the state into the fake receiver; the texts are checked after the sync() that follows.
    h.receiving(ready({"192.168.1.23", "10.0.0.5"}));
    h.window().sync();
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23 or 10.0.0.5");
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(h.area.tips.empty());
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving as \"Desk #376740\" at 192.168.1.23");
    // Receiving off: the tip says so again.
    h.window().receive().toggleReceiver();
    // The window is synchronised again after the toggle, and the newest tip is the one that
    // counts; earlier ones stay in the list.
    h.window().sync();
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving is off");
}

// The receive line over a table of networks and rule sets: named by the
// network list when it names one, else by the firewall's active profiles.
TEST(Reachable, TheFirewallLineNamesTheFirstNetworkThatBlocks) {
    using desktop::FirewallRule;
    using desktop::NetworkKind;
    using Category = netlan::ConnectedNetwork::Category;
    const std::string exe = "C:\\Apps\\File sharing with Corvenna.exe";
    // The three profiles are set alike, so the rows differ only by their rules, the active
    // profiles, the listed networks and the user's choice about public networks.
    const std::vector<desktop::FirewallProfile> on{{NetworkKind::domain, true, true, false},
                                                   {NetworkKind::privateNetwork, true, true, false},
                                                   {NetworkKind::publicNetwork, true, true, false}};
    // Profiles are bits: 1 for domain, 2 for private, 4 for public. The same bits make up "active"
    // in the table, so 2 | 4 means that a private and a public profile are on together.
    const FirewallRule allowPrivate{.name = "a", .application = exe, .allow = true, .profiles = 2};
    const FirewallRule blockPublic{.name = "b", .application = exe, .allow = false, .profiles = 4};
    const netlan::ConnectedNetwork home{3, "Home", Category::privateNetwork};
    const netlan::ConnectedNetwork cafe{4, "Café Wi-Fi", Category::publicNetwork};
    const netlan::ConnectedNetwork office{5, "corp.example", Category::domain};
    // A name of blanks only counts as no name, so the line must not show empty quotation marks.
    const netlan::ConnectedNetwork unnamed{6, "  ", Category::privateNetwork};
    // U+202E reverses the direction of the text after it and the line feed would break the line,
    // so a network's name could garble the sentence if shown raw.
    const netlan::ConnectedNetwork hostile{7, "Home\u202e\nlink " + std::string(60, 'x'), Category::privateNetwork};
    struct Case {
        const char* networks;
        unsigned active;
        std::vector<FirewallRule> rules;
        std::vector<netlan::ConnectedNetwork> listed;
        bool includePublic;
        std::string line;  // after "...reaching this PC on "; empty: none
        // Has a default so that rows without a block can leave it out.
        std::string network = {};  // the network the line names, when it names one
    };
    const Case cases[] = {
        {"no network", 0, {}, {}, true, ""},
        {"a private network, no rule", 2, {}, {}, true, "private networks.", "firewall.private"},
        {"a private network, allowed", 2, {allowPrivate}, {}, true, ""},
        {"private allowed, public blocked, both on", 2 | 4, {allowPrivate, blockPublic}, {}, true, "public networks.",
         "firewall.public"},
        {"public blocked, but the user keeps out of public networks", 2 | 4, {allowPrivate, blockPublic}, {}, false,
         ""},
        {"a domain network, no rule", 1, {allowPrivate}, {}, true, "the domain network.", "firewall.domain"},
        {"named: a private network, no rule", 2, {}, {home}, true, "\"Home\" (private network).",
         "firewall.private Home"},
        {"named: private allowed, the public café blocked", 2 | 4, {allowPrivate}, {home, cafe}, true,
         "\"Café Wi-Fi\" (public network).", "firewall.public Café Wi-Fi"},
        {"named: the café left out", 2 | 4, {allowPrivate}, {cafe, home}, false, ""},
        {"named: private before domain, whatever the list's order", 1 | 2, {}, {office, home}, true,
         "\"Home\" (private network).", "firewall.private Home"},
        {"named: the domain network", 1 | 2, {allowPrivate}, {home, office}, true,
         "\"corp.example\" (domain network).", "firewall.domain corp.example"},
        {"a network without a name: the kind's words", 2, {}, {unnamed}, true, "private networks.",
         "firewall.private"},
        {"a name with control characters, too long: escaped and cut", 2, {}, {hostile}, true,
         "\"Home\\u202e\\nlink " + std::string(6, 'x') + "…\" (private network).",
         "firewall.private Home\\u202e\\nlink " + std::string(6, 'x') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.networks);
        std::optional<FirewallBlock> block = firewallBlock({on, c.rules, c.active}, c.listed, exe, c.includePublic);
        if (c.line.empty()) {
            // No block means an empty optional, not a block with an empty sentence.
            EXPECT_FALSE(block);
        } else {
            ASSERT_TRUE(block);
            EXPECT_EQ(i18n::builtinEnglish().render(block->sentence),
                      "Windows Firewall blocks phones from reaching this PC on " + c.line);
            // The identifier is the catalogue key of the kind and, for a named network, a blank
            // and the name as displayed, escaped and cut. Unlike the sentence it does not depend
            // on the language.
            EXPECT_EQ(block->network, c.network);
        }
    }
}

TEST(Reachable, TheReceiveAreaSaysWhatTheFirewallBlocksAndAsksAgainWhenTheAdaptersChange) {
    Harness h;
    std::optional<FirewallBlock> answer =
        FirewallBlock{"firewall.private", i18n::msg("receive.firewall_blocks", "network", i18n::msg("firewall.private"))};
    // Captures the answer by reference, so that resetting it later changes what the next check
    // returns. The argument is ignored, as this test does not vary the choice about public
    // networks.
    h.checkFirewall = [&](bool) { return answer; };
    h.build();
    h.receiving(ready({"192.168.1.23"}));
    h.window().sync();
    // Remembers the count instead of expecting exactly one, so the test does not depend on how
    // often the window asks while it starts up. From here on only the difference matters.
    const int checks = h.firewallChecks;
    EXPECT_GE(checks, 1);
    h.window().sync();
    EXPECT_EQ(h.firewallChecks, checks) << "asked again without a change of adapters";
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Windows Firewall blocks phones from reaching this PC on private networks.");
    // While the firewall blocks, the tip drops the name and address too; it must not promise a way
    // in that the line in the window denies.
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving files");
    // Allowed meanwhile, and another adapter came: asked again.
    answer.reset();
    // The new address is what triggers the next check. The reset answer alone would go unnoticed,
    // since a sync() with the same addresses does not ask, as shown above.
    h.receiverState->state.addresses = {"192.168.1.23", "10.0.0.5"};
    h.window().sync();
    // Exactly one more check for one change of addresses; its empty answer brings the line with
    // the addresses back.
    EXPECT_EQ(h.firewallChecks, checks + 1);
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23 or 10.0.0.5");
}

}  // namespace
}  // namespace ambrix::app
