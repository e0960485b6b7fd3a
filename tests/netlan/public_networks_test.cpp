// Public networks: their routes left out and named, their discovery requests
// unanswered and their connections to the fallback listener closed, unless
// the user receives on public networks too.
#include "netlan/public_networks.h"

#include "receiver_fixture.h"

namespace ambrix::netlan::receiver_testing {
namespace {

using namespace std::chrono_literals;

// The targets stay empty: such a route can be filtered by its index and addresses, but gives
// nowhere to send a request.
ScanRoute route(int index, std::string name, IPv4 local) {
    ScanRoute made;
    made.index = index;
    made.name = std::move(name);
    made.localIp = local;
    made.mask = {255, 255, 255, 0};
    return made;
}

// The lambda holds its own copy of the set, so the source stays valid after this call and gives
// the same indexes at each read, whatever the system says of its real adapters.
PublicAdapterSource marked(std::set<int> indexes) {
    return [indexes] { return Result<std::set<int>>(indexes); };
}

TEST(PublicNetworksTest, RoutesOnPublicAdaptersAreLeftOutAndNamedUnlessAllowed) {
    const ScanRoute home = route(3, "Ethernet", {192, 168, 1, 20});
    const ScanRoute cafe = route(7, "Wi-Fi", {10, 8, 0, 5});
    const ScanRoute cafeSecond = route(7, "Wi-Fi", {10, 9, 0, 5});
    PublicNetworks networks(marked({7}), false);
    RoutesResult kept = networks.keepOutOfPublic({{home, cafe, cafeSecond}, Error()});
    EXPECT_EQ(kept.routes, std::vector<ScanRoute>{home});
    EXPECT_EQ(networks.leftOut(), std::vector<std::string>{"Wi-Fi"});
    EXPECT_TRUE(networks.isPublicIndex(7));
    EXPECT_FALSE(networks.isPublicIndex(3));
    EXPECT_FALSE(networks.isPublicIndex(0)) << "a request without its adapter is not known to be public";
    EXPECT_TRUE(networks.isPublicAddress({10, 9, 0, 5}));
    EXPECT_FALSE(networks.isPublicAddress({192, 168, 1, 20}));

    // The source still marks 7, so the permission alone must turn the index lookup to false. The
    // routes are filtered again before the names left out are read.
    networks.setAllowed(true);
    kept = networks.keepOutOfPublic({{home, cafe}, Error()});
    EXPECT_EQ(kept.routes.size(), 2u);
    EXPECT_TRUE(networks.leftOut().empty());
    EXPECT_FALSE(networks.isPublicIndex(7));

    // Categories that cannot be read leave every network served.
    PublicNetworks unknown([] { return Result<std::set<int>>(makeError("no network list")); }, false);
    EXPECT_EQ(unknown.keepOutOfPublic({{home, cafe}, Error()}).routes.size(), 2u);
    EXPECT_TRUE(unknown.leftOut().empty());
#ifndef _WIN32
    EXPECT_TRUE(publicAdapters()->empty()) << "only Windows marks networks public";
#endif
}

// Between two test adapters, ambrix1 on a public network: no listener of
// its own, no discovery answer, its connections to the fallback listener
// closed at once; ambrix0 served as always. Allowed, ambrix1 is served too.
TEST(PublicNetworksTest, AReceiverKeepsOutOfAPublicNetworkUntilAllowed) {
    REQUIRE_TEST_NETWORK();
    ScanRoute route0 = adapterRoute(kAmbrix0), route1 = adapterRoute(kAmbrix1);
    auto fake = std::make_shared<FakeRoutes>();
    fake->set({{route0, route1}, Error()});
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    // The test and the receiver share this one object through the pointer, which is how the later
    // setAllowed reaches a receiver already running.
    options.publicNetworks = std::make_shared<PublicNetworks>(marked({route1.index}), false);
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    ReceiverState left = running.waitFor("receive.public_left_out");
    EXPECT_EQ(argText(left.status, "networks"), route1.name);
    const std::uint16_t fallback = static_cast<std::uint16_t>(left.port);

    Asker ask0(route0), ask1(route1);
    ASSERT_TRUE(ask0.ok() && ask1.ok());
    const Endpoint to0{route0.targets[0], kTestDiscoveryPort}, to1{route1.targets[0], kTestDiscoveryPort};
    // An announcement may still carry the fallback port until ambrix0's own listener is up, so
    // those are passed over. On time-out askUntil returns the last one received, wanted or not,
    // hence the port check below.
    std::optional<wire::Announcement> got0 = ask0.askUntil(to0, [&](const wire::Announcement& a) { return a.port != fallback; });
    ASSERT_TRUE(got0);
    EXPECT_NE(got0->port, fallback) << "ambrix0 has its own listener";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ask1.askOnce(to1, 300ms)) << "a public network is answered";

    // Both sends use the same port and differ only in the address dialled, so the network alone
    // decides which is served.
    EXPECT_TRUE(sendFile(Endpoint{kAmbrix0, fallback}, "home.txt", "h").ok());
    Result<std::string> cafe = sendFile(Endpoint{kAmbrix1, fallback}, "cafe.txt", "c");
    EXPECT_FALSE(cafe.ok()) << "a connection through the public network was served";
    // The refused transfer must leave nothing behind, not even a partial file.
    EXPECT_EQ(entries(running.folder.dir()), std::set<std::string>{"home.txt"});

    options.publicNetworks->setAllowed(true);
    ReceiverState on = running.waitFor("receive.on");
    std::optional<wire::Announcement> got1 = ask1.askUntil(to1, [&](const wire::Announcement& a) { return a.port != fallback; });
    ASSERT_TRUE(got1);
    EXPECT_NE(got1->port, fallback);
    EXPECT_TRUE(sendFile(Endpoint{kAmbrix1, got1->port}, "cafe.txt", "c").ok());
    // Allowing public networks must not move the fallback listener to another port.
    EXPECT_EQ(on.port, fallback);
}

}  // namespace
}  // namespace ambrix::netlan::receiver_testing
