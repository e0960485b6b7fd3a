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
    EXPECT_EQ(receiveLine(ready({})).key, "receive.on");
    netlan::ReceiverState partial = ready({"10.0.0.5"});
    partial.status = i18n::msg("receive.route_partial", "working", 1, "failed", 1, "error", makeError("x"));
    EXPECT_EQ(receiveLine(partial).key, "receive.route_partial");
    EXPECT_EQ(reachableTip(partial).key, "");
    EXPECT_EQ(en.render(reachableTip(ready({"10.0.0.7", "192.168.1.23"}))),
              "Receiving as \"Desk #376740\" at 10.0.0.7");
}

TEST(Reachable, TheWindowAndTheTipSayIt) {
    Harness h;
    h.build();
    h.receiving(ready({"192.168.1.23", "10.0.0.5"}));
    h.window().sync();
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23 or 10.0.0.5");
    ASSERT_FALSE(h.area.tips.empty());
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving as \"Desk #376740\" at 192.168.1.23");
    // Receiving off: the tip says so again.
    h.window().receive().toggleReceiver();
    h.window().sync();
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving is off");
}

// The notice over a table of active networks and rule sets.
TEST(Reachable, TheFirewallNoticeNamesTheFirstNetworkThatBlocks) {
    using desktop::FirewallRule;
    using desktop::NetworkKind;
    const std::string exe = "C:\\Apps\\File sharing with Corvenna.exe";
    const std::vector<desktop::FirewallProfile> on{{NetworkKind::domain, true, true, false},
                                                   {NetworkKind::privateNetwork, true, true, false},
                                                   {NetworkKind::publicNetwork, true, true, false}};
    const FirewallRule allowPrivate{.name = "a", .application = exe, .allow = true, .profiles = 2};
    const FirewallRule blockPublic{.name = "b", .application = exe, .allow = false, .profiles = 4};
    struct Case {
        const char* networks;
        unsigned active;
        std::vector<FirewallRule> rules;
        std::string notice;  // empty: none
    };
    const Case cases[] = {
        {"no network", 0, {}, ""},
        {"a private network, no rule", 2, {}, "private networks"},
        {"a private network, allowed", 2, {allowPrivate}, ""},
        {"private allowed, public blocked, both on", 2 | 4, {allowPrivate, blockPublic}, "public networks"},
        {"a domain network, no rule", 1, {allowPrivate}, "the domain network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.networks);
        std::optional<i18n::Message> notice = firewallNotice({on, c.rules, c.active}, exe);
        if (c.notice.empty()) {
            EXPECT_FALSE(notice);
        } else {
            ASSERT_TRUE(notice);
            EXPECT_EQ(i18n::builtinEnglish().render(*notice),
                      "Windows Firewall blocks phones from reaching this PC on " + c.notice +
                          ". An administrator can allow it: \"File sharing with Corvenna.exe\" --allow-firewall");
        }
    }
}

TEST(Reachable, TheReceiveAreaSaysWhatTheFirewallBlocksAndAsksAgainWhenTheAdaptersChange) {
    Harness h;
    std::optional<i18n::Message> answer = i18n::msg("receive.firewall_blocks", "network", i18n::msg("firewall.private"));
    h.checkFirewall = [&] { return answer; };
    h.build();
    h.receiving(ready({"192.168.1.23"}));
    h.window().sync();
    const int checks = h.firewallChecks;
    EXPECT_GE(checks, 1);
    h.window().sync();
    EXPECT_EQ(h.firewallChecks, checks) << "asked again without a change of adapters";
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Windows Firewall blocks phones from reaching this PC on private networks. An administrator can allow "
              "it: \"File sharing with Corvenna.exe\" --allow-firewall");
    EXPECT_EQ(h.area.tips.back(), "File sharing with Corvenna\nReceiving files");
    // Allowed meanwhile, and another adapter came: asked again.
    answer.reset();
    h.receiverState->state.addresses = {"192.168.1.23", "10.0.0.5"};
    h.window().sync();
    EXPECT_EQ(h.firewallChecks, checks + 1);
    EXPECT_EQ(h.control(ReceivePanel::kReceiveStatus).text,
              "Phones can find this PC as \"Desk #376740\" at 192.168.1.23 or 10.0.0.5");
}

}  // namespace
}  // namespace ambrix::app
