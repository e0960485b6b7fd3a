// Real sockets on the test adapters ambrix0 (198.51.100.1/24) and ambrix1
// (203.0.113.1/24), which exist only inside the test runner's private network
// namespace; without AMBRIX_TEST_NETWORK these tests skip.
#include "support/environment.h"
#include "netlan/socket.h"
#include "netlan/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr IPv4 kAmbrix0{198, 51, 100, 1};
constexpr IPv4 kAmbrix1{203, 0, 113, 1};

// Takes a fresh listing from the system on each call and returns the first route whose local
// address matches. A miss is recorded without stopping the test, and the caller goes on with a
// default route.
ScanRoute routeOf(const IPv4& localIP) {
    RoutesResult found = interfaceRoutes();
    for (const ScanRoute& route : found.routes) {
        if (route.localIp == localIP) return route;
    }
    ADD_FAILURE() << "no route for " << formatIPv4(localIP);
    return {};
}

// Returns null after recording a failure, because ASSERT macros can't be used in a function that
// returns a value. Callers must therefore assert the pointer before they dereference it.
UdpSocketPtr open(const ScanRoute& route) {
    Result<UdpSocketPtr> opened = openBoundUDP(Context(), route);
    if (!opened) {
        ADD_FAILURE() << opened.error().text();
        return nullptr;
    }
    return *opened;
}

// Asks the socket itself, since the port is chosen by the system at bind time and is known only
// afterwards. On failure it records the error and returns a default endpoint, so a comparison that
// follows may fail as well.
Endpoint boundAddress(UdpSocket& socket) {
    Result<Endpoint> local = socket.localAddress();
    EXPECT_TRUE(local.ok()) << local.error().text();
    return local ? *local : Endpoint{};
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads one datagram; closes the socket if nothing came within 5 seconds, so
// that a lost datagram fails the test instead of hanging it.
Result<DiscoveryPacket> readGuarded(UdpSocket& socket, Bytes& data) {
    // The watchdog and this function share the signal and the socket by reference, so the thread
    // has to be joined before either goes out of scope.
    Signal done;
    std::thread watchdog([&] {
        // waitFor gives false only when the 5 seconds pass without a fire. Closing then wakes the
        // blocked read with an error, and the socket stays closed for the rest of the test.
        if (!done.waitFor(5s)) socket.close();
    });
    Result<DiscoveryPacket> packet = readDiscoveryPacket(socket, data);
    // Firing must come before the join. Otherwise the join would last the full 5 seconds and the
    // watchdog would close a socket that the caller still uses.
    done.fire();
    watchdog.join();
    return packet;
}

TEST(InterfaceIndex, OutOfRangeFailsWithoutTouchingTheSocket) {
    // An invalid handle shows that nothing reached the system: the system would
    // have answered with its own error.
    for (std::int64_t index : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{16'777'216}}) {
        SCOPED_TRACE(index);
        std::string range = "invalid Windows interface index " + std::to_string(index);
        EXPECT_EQ(setOutboundInterface(kInvalidSocket, index).text(), range);
        EXPECT_EQ(setStreamInterface(kInvalidSocket, index).text(), range);
        // interfaceControl only builds the hook; the second call runs it on the handle. The hook
        // puts its own prefix before the range error and keeps that error as its cause, so both
        // texts are checked.
        Error hooked = interfaceControl(index)(kInvalidSocket);
        EXPECT_EQ(hooked.text(), "select IPv4 interface " + std::to_string(index) + ": " + range);
        EXPECT_EQ(hooked.cause().text(), range);
        EXPECT_EQ(streamInterfaceControl(index)(kInvalidSocket).text(),
                  "select TCP interface " + std::to_string(index) + ": " + range);
    }
    // A returned Error is false when there is none, so these two lines check that both ends of the
    // range, 1 and 16777215, are accepted. The loop above covers the values just outside it, 0 and
    // 16777216.
    EXPECT_FALSE(checkInterfaceIndex(1));
    EXPECT_FALSE(checkInterfaceIndex(16'777'215));
}

TEST(InterfaceIndex, SystemRefusalIsWrappedByTheHook) {
    REQUIRE_TEST_NETWORK();
    // In range but handed an invalid handle: the system's error, wrapped.
    Error hooked = interfaceControl(5)(kInvalidSocket);
    ASSERT_TRUE(hooked);
    EXPECT_TRUE(hooked.text().starts_with("select IPv4 interface 5: ")) << hooked.text();
    // The chain must hold a system error. This tells a refusal by the system from the range check,
    // which would have failed before any system call.
    EXPECT_NE(hooked.find<SystemErrorNode>(), nullptr);
}

TEST(InterfaceRoutes, ListsTheTestAdaptersWithMasksAndTargets) {
    REQUIRE_TEST_NETWORK();
    RoutesResult found = interfaceRoutes();
    EXPECT_FALSE(found.error) << found.error.text();
    for (const ScanRoute& route : found.routes) EXPECT_NE(route.localIp[0], 127) << key(route);
    ScanRoute first = routeOf(kAmbrix0), second = routeOf(kAmbrix1);
    EXPECT_EQ(first.name, "ambrix0");
    EXPECT_EQ(second.name, "ambrix1");
    EXPECT_GT(first.index, 0);
    EXPECT_GT(second.index, 0);
    EXPECT_NE(first.index, second.index);
    EXPECT_EQ(first.mask, (IPv4{255, 255, 255, 0}));
    EXPECT_EQ(first.targets, (std::vector<IPv4>{{198, 51, 100, 255}, kLimitedBroadcast}));
    EXPECT_EQ(second.targets, (std::vector<IPv4>{{203, 0, 113, 255}, kLimitedBroadcast}));
}

TEST(BoundSocket, BindsTheRouteAddressWithASystemPort) {
    REQUIRE_TEST_NETWORK();
    UdpSocketPtr socket = open(routeOf(kAmbrix0));
    ASSERT_TRUE(socket);
    Endpoint local = boundAddress(*socket);
    EXPECT_EQ(local.ip, kAmbrix0);
    EXPECT_NE(local.port, 0);
}

TEST(BoundSocket, FailingHookAbortsTheOpen) {
    REQUIRE_TEST_NETWORK();
    ScanRoute route = routeOf(kAmbrix0);
    // One above the largest accepted index. The address stays valid, so the open can fail only
    // through the hook, and the expected text shows the three layers in order: the listen, the
    // hook, the range check.
    route.index = 16'777'216;
    Result<UdpSocketPtr> opened = openBoundUDP(Context(), route);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), "listen udp4 198.51.100.1:0: select IPv4 interface 16777216: "
                                     "invalid Windows interface index 16777216");
}

TEST(BoundSocket, EndedContextOpensNothing) {
    CancelScope scope{Context()};
    // Cancelled before the open. A default route can otherwise be opened, as the broadcast test
    // does, so the failure here comes from the ended context alone.
    scope.cancel();
    Result<UdpSocketPtr> opened = openBoundUDP(scope.context(), ScanRoute{});
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().is(errCanceled()));
}

TEST(PacketInfoSocket, BroadcastReportsTheAdapterItCameInOn) {
    REQUIRE_TEST_NETWORK();
    // A socket on 0.0.0.0 hears the subnet broadcasts of both adapters.
    UdpSocketPtr listener = open(ScanRoute{});
    ASSERT_TRUE(listener);
    // Has to precede the reads, since the arrival index checked below depends on it. As elsewhere
    // in these tests, ASSERT_FALSE on an Error means that the call succeeded.
    ASSERT_FALSE(enablePacketInfo(*listener));
    std::uint16_t port = boundAddress(*listener).port;
    for (const IPv4& local : {kAmbrix0, kAmbrix1}) {
        ScanRoute route = routeOf(local);
        SCOPED_TRACE(key(route));
        UdpSocketPtr sender = open(route);
        ASSERT_TRUE(sender);
        ASSERT_FALSE(sendDatagram(*sender, bytesOf("ping"), Endpoint{route.targets[0], port}));
        Bytes data(1024);
        Result<DiscoveryPacket> packet = readGuarded(*listener, data);
        ASSERT_TRUE(packet.ok()) << packet.error().text();
        EXPECT_EQ(packet->size, 4u);
        EXPECT_FALSE(packet->oversized);
        // The sender's port is part of the comparison, so a datagram from some other socket on the
        // same adapter would not pass.
        EXPECT_EQ(packet->from, boundAddress(*sender));
        EXPECT_EQ(packet->interfaceIndex, static_cast<std::uint32_t>(route.index));
    }
}

// A pinned socket reaches a local address of its own adapter only (traffic
// between the two test adapters would carry a local source address into the
// other adapter, which the system drops), so asker and answerer share one
// adapter; each adapter in turn shows that the index is that adapter's.
TEST(PacketInfoSocket, ReplyThroughTheArrivalAdapterReachesTheAsker) {
    REQUIRE_TEST_NETWORK();
    for (const IPv4& local : {kAmbrix0, kAmbrix1}) {
        ScanRoute route = routeOf(local);
        SCOPED_TRACE(key(route));
        UdpSocketPtr asker = open(route);
        UdpSocketPtr answerer = open(route);
        ASSERT_TRUE(asker && answerer);
        ASSERT_FALSE(enablePacketInfo(*answerer));
        // Both rounds use the same two sockets. Each round reads the request and the reply it
        // caused, so nothing is left queued to be mistaken for the next round's datagram.
        for (bool throughIndex : {true, false}) {
            SCOPED_TRACE(throughIndex ? "through the arrival index" : "ordinary datagram");
            ASSERT_FALSE(sendDatagram(*asker, bytesOf("ask"), boundAddress(*answerer)));
            Bytes data(1024);
            Result<DiscoveryPacket> request = readGuarded(*answerer, data);
            ASSERT_TRUE(request.ok()) << request.error().text();
            ASSERT_EQ(request->from, boundAddress(*asker));
            ASSERT_EQ(request->interfaceIndex, static_cast<std::uint32_t>(route.index));
            // Index 0 selects no adapter and leaves the reply an ordinary datagram. Both ways must
            // reach the asker.
            std::int64_t index = throughIndex ? request->interfaceIndex : 0;
            ASSERT_FALSE(replyDiscoveryPacket(*answerer, bytesOf("answer"), request->from, index, std::nullopt));
            Result<DiscoveryPacket> reply = readGuarded(*asker, data);
            ASSERT_TRUE(reply.ok()) << reply.error().text();
            // The buffer still has its full 1024 bytes and held the request before, so only the
            // first reply->size bytes are compared.
            EXPECT_EQ(Bytes(data.begin(), data.begin() + reply->size), bytesOf("answer"));
            EXPECT_EQ(reply->from, boundAddress(*answerer));
        }
    }
}

TEST(PacketInfoSocket, OversizedDatagramIsIgnorableAndTheNextOneIsRead) {
    REQUIRE_TEST_NETWORK();
    UdpSocketPtr sender = open(routeOf(kAmbrix1));
    UdpSocketPtr receiver = open(routeOf(kAmbrix1));
    ASSERT_TRUE(sender && receiver);
    ASSERT_FALSE(enablePacketInfo(*receiver));
    Endpoint to = boundAddress(*receiver);
    // 2000 bytes do not fit the 1024-byte buffer used below. Both datagrams are sent before the
    // first read, so the second is already on its way when the oversized one is handled.
    ASSERT_FALSE(sendDatagram(*sender, Bytes(2000, 0x5A), to));
    ASSERT_FALSE(sendDatagram(*sender, bytesOf("next"), to));
    Bytes data(1024);
    Result<DiscoveryPacket> oversized = readGuarded(*receiver, data);
    // An oversized datagram is reported as a successful read with a flag, not as an error, so a
    // read loop need not stop for it. Its excess bytes must not turn up in the next read.
    ASSERT_TRUE(oversized.ok()) << oversized.error().text();
    EXPECT_TRUE(oversized->oversized);
    Result<DiscoveryPacket> next = readGuarded(*receiver, data);
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_FALSE(next->oversized);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + next->size), bytesOf("next"));
}

TEST(UdpSocketLifetime, CloseFromAnotherThreadWakesABlockedRead) {
    REQUIRE_TEST_NETWORK();
    UdpSocketPtr socket = open(routeOf(kAmbrix0));
    ASSERT_TRUE(socket);
    std::promise<Error> result;
    std::thread reader([&] {
        Bytes data(1024);
        Result<DiscoveryPacket> packet = readDiscoveryPacket(*socket, data);
        // A read that succeeds yields an empty Error, which fails the errClosed check below.
        result.set_value(packet ? Error() : packet.error());
    });
    // Give the reader time to block; the close below must wake it either way.
    std::this_thread::sleep_for(100ms);
    auto closedAt = SteadyClock::now();
    socket->close();
    std::future<Error> outcome = result.get_future();
    // The result is awaited with a limit before the join, because join itself would wait without
    // one if the close failed to wake the reader.
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_LT(SteadyClock::now() - closedAt, 5s);
    reader.join();
    Error error = outcome.get();
    EXPECT_TRUE(error.is(errClosed())) << error.text();
    // Closing lasts: a read started afterwards must fail with the same error as the one that was
    // interrupted.
    Bytes data(16);
    Result<DiscoveryPacket> afterClose = readDiscoveryPacket(*socket, data);
    ASSERT_FALSE(afterClose.ok());
    EXPECT_TRUE(afterClose.error().is(errClosed()));
}

}  // namespace
}  // namespace ambrix::netlan

namespace ambrix::netlan {
namespace {

// The system's own route choice, on the test network's two adapters; an
// address without a route fails, and nothing is sent to find out.
TEST(RouteToward, GivesTheAddressOfTheAdapterTheSystemWouldUse) {
    if (!std::getenv("AMBRIX_TEST_NETWORK")) GTEST_SKIP() << "AMBRIX_TEST_NETWORK is not set";
    struct Case {
        IPv4 remote;
        // Empty when the lookup has to fail.
        std::optional<IPv4> local;
    };
    const Case cases[] = {
        {{198, 51, 100, 20}, kAmbrix0},
        {{203, 0, 113, 250}, kAmbrix1},
        {{127, 0, 0, 1}, IPv4{127, 0, 0, 1}},
        {{192, 0, 2, 1}, std::nullopt},  // no route toward it (no default route)
    };
    for (const Case& c : cases) {
        Result<IPv4> local = localAddressToward(c.remote);
        if (c.local) {
            ASSERT_TRUE(local.ok()) << formatIPv4(c.remote) << ": " << local.error().text();
            EXPECT_EQ(*local, *c.local) << formatIPv4(c.remote);
        } else {
            EXPECT_FALSE(local.ok()) << formatIPv4(c.remote);
        }
    }
}

TEST(ReceiverAddress, DottedAddressesStandAndHostNamesAreLookedUp) {
    Result<IPv4> dotted = resolveReceiverAddress("203.0.113.9");
    ASSERT_TRUE(dotted.ok()) << dotted.error().text();
    EXPECT_EQ(*dotted, (IPv4{203, 0, 113, 9}));
    Result<IPv4> local = resolveReceiverAddress("localhost");
    ASSERT_TRUE(local.ok()) << local.error().text();
    EXPECT_EQ((*local)[0], 127);
    // The top-level domain "invalid" never exists.
    Result<IPv4> missing = resolveReceiverAddress("nowhere.invalid");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("nowhere.invalid"), std::string::npos) << missing.error().text();
}

TEST(ScanSocket, KeepsACopyOfItsRouteAndBindsItsAddress) {
    if (!std::getenv("AMBRIX_TEST_NETWORK")) GTEST_SKIP() << "AMBRIX_TEST_NETWORK is not set";
    ScanRoute route;
    for (const ScanRoute& listed : interfaceRoutes().routes) {
        if (listed.localIp == IPv4{198, 51, 100, 1}) route = listed;
    }
    // A default route has no positive index, so this stops the test when the adapter was not
    // listed.
    ASSERT_GT(route.index, 0);
    Result<ScanSocket> opened = openScanSocket(Context(), route);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(key(opened->route), key(route));
    EXPECT_EQ(opened->route.targets, route.targets);
    Result<Endpoint> local = opened->conn->localAddress();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->ip, route.localIp);
    EXPECT_NE(local->port, 0);
}

TEST(ScanSocket, ReadTimeoutEndsAQuietRead) {
    // Loopback with port 0 and no hook needs no test adapter, so this test runs everywhere.
    // Nothing is sent to the port, which keeps the read quiet.
    Result<UdpSocketPtr> socket = listenUDP(Context(), Endpoint{{127, 0, 0, 1}, 0}, nullptr);
    ASSERT_TRUE(socket) << socket.error().text();
    ASSERT_FALSE(setReadTimeout(**socket, std::chrono::milliseconds(100)));
    Signal done;
    std::thread watchdog([&] {
        // Ends the read if the 100 ms timeout does not. The read would then fail with an error
        // other than errTimeout, so the test fails instead of hanging.
        if (!done.waitFor(std::chrono::seconds(5))) (*socket)->close();
    });
    std::vector<std::uint8_t> data(1024);
    auto start = SteadyClock::now();
    Result<DiscoveryPacket> packet = readDiscoveryPacket(**socket, data);
    done.fire();
    watchdog.join();
    ASSERT_FALSE(packet);
    EXPECT_TRUE(packet.error().is(errTimeout())) << packet.error().text();
    // A loose bound, so that a slow machine does not fail the test: it shows only that the read
    // ended before the watchdog's 5 seconds.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ambrix::netlan
