#include "netlan/routes.h"

#include <gtest/gtest.h>

#include <vector>

namespace ambrix::netlan {
namespace {

using Bytes = std::vector<std::uint8_t>;

AdapterAddress v4(IPv4 ip, int prefix) {
    IPv4 mask = prefixMask(prefix);
    return {Bytes(ip.begin(), ip.end()), Bytes(mask.begin(), mask.end())};
}

Adapter upAdapter(int index, std::vector<AdapterAddress> addresses) {
    return Adapter{.index = index, .name = "eth", .up = true, .addresses = std::move(addresses)};
}

// Ten zero bytes, two 0xFF and then the address make the IPv4-mapped IPv6 form.
Bytes mapped(IPv4 ip) { return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, ip[0], ip[1], ip[2], ip[3]}; }

// The first twelve bytes stay 0xFF and only the last four hold the IPv4 mask. A zero among those
// twelve makes the mask unusable, as a case in the no-route table checks.
Bytes mask16(IPv4 mask) {
    Bytes out(16, 0xFF);
    for (std::size_t i = 0; i < 4; ++i) out[12 + i] = mask[i];
    return out;
}

TEST(Routes, ClassAAddressGetsSubnetThenLimitedBroadcast) {
    Adapter adapter = upAdapter(5, {v4({10, 1, 2, 3}, 8)});
    adapter.name = "Ethernet 2";
    std::vector<ScanRoute> routes = routesForInterface(adapter);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0], (ScanRoute{5, "Ethernet 2", {10, 1, 2, 3}, {255, 0, 0, 0},
                                    {{10, 255, 255, 255}, {255, 255, 255, 255}}}));
    EXPECT_EQ(key(routes[0]), "5/10.1.2.3");
}

struct TargetCase {
    const char* name;
    Adapter adapter;
    std::vector<IPv4> targets;
};

TEST(Routes, TargetsFollowMaskAndLinkKind) {
    Adapter pointToPoint = upAdapter(3, {v4({10, 8, 0, 2}, 24)});
    pointToPoint.pointToPoint = true;
    const TargetCase cases[] = {
        {"/24", upAdapter(1, {v4({192, 168, 1, 20}, 24)}), {{192, 168, 1, 255}, kLimitedBroadcast}},
        {"/30", upAdapter(1, {v4({192, 168, 5, 6}, 30)}), {{192, 168, 5, 7}, kLimitedBroadcast}},
        {"/31", upAdapter(1, {v4({192, 168, 5, 7}, 31)}), {kLimitedBroadcast}},
        {"/32", upAdapter(1, {v4({192, 168, 5, 7}, 32)}), {kLimitedBroadcast}},
        {"point-to-point /24", pointToPoint, {kLimitedBroadcast}},
        {"/0 gives the limited broadcast once", upAdapter(1, {v4({10, 0, 0, 1}, 0)}), {kLimitedBroadcast}},
        {"link-local /16", upAdapter(1, {v4({169, 254, 10, 20}, 16)}), {{169, 254, 255, 255}, kLimitedBroadcast}},
        {"IPv4-mapped address and 16-byte mask",
         upAdapter(1, {{mapped({192, 168, 1, 20}), mask16(prefixMask(24))}}),
         {{192, 168, 1, 255}, kLimitedBroadcast}},
        {"IPv4 address with 16-byte mask", upAdapter(1, {{Bytes{192, 168, 1, 20}, mask16(prefixMask(24))}}),
         {{192, 168, 1, 255}, kLimitedBroadcast}},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScanRoute> routes = routesForInterface(c.adapter);
        ASSERT_EQ(routes.size(), 1u);
        EXPECT_EQ(routes[0].targets, c.targets);
    }
}

TEST(Routes, MappedFormIsReducedToFourBytes) {
    std::vector<ScanRoute> routes =
        routesForInterface(upAdapter(2, {{mapped({192, 168, 1, 20}), mask16(prefixMask(24))}}));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].localIp, (IPv4{192, 168, 1, 20}));
    EXPECT_EQ(routes[0].mask, (IPv4{255, 255, 255, 0}));
    EXPECT_EQ(key(routes[0]), "2/192.168.1.20");
}

struct NoRouteCase {
    const char* name;
    Adapter adapter;
};

TEST(Routes, AdaptersAndAddressesThatGiveNoRoute) {
    Adapter loopback = upAdapter(1, {v4({10, 0, 0, 1}, 8)});
    loopback.loopback = true;
    Adapter down = upAdapter(4, {v4({10, 0, 0, 1}, 8)});
    down.up = false;
    Bytes v6(16, 0);
    v6[0] = 0xFE;
    v6[1] = 0x80;
    v6[15] = 1;
    Bytes v6Mask(16, 0);
    std::fill(v6Mask.begin(), v6Mask.begin() + 8, 0xFF);
    const NoRouteCase cases[] = {
        {"loopback adapter", loopback},
        {"down adapter", down},
        {"index 0", upAdapter(0, {v4({10, 0, 0, 1}, 8)})},
        {"negative index", upAdapter(-1, {v4({10, 0, 0, 1}, 8)})},
        {"IPv6 only", upAdapter(4, {{v6, v6Mask}})},
        {"bare address without mask", upAdapter(4, {{Bytes{10, 0, 0, 1}, std::nullopt}})},
        {"0.0.0.0", upAdapter(4, {v4({0, 0, 0, 0}, 8)})},
        {"loopback address", upAdapter(4, {v4({127, 0, 0, 2}, 8)})},
        {"multicast", upAdapter(4, {v4({239, 1, 2, 3}, 8)})},
        {"limited broadcast", upAdapter(4, {v4({255, 255, 255, 255}, 32)})},
        {"non-canonical mask", upAdapter(4, {{Bytes{10, 0, 0, 1}, Bytes{255, 0, 255, 0}}})},
        {"16-byte mask not starting with twelve 0xFF",
         upAdapter(4, {{Bytes{10, 0, 0, 1}, Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 0, 0, 0}}})},
        {"mask of another length", upAdapter(4, {{Bytes{10, 0, 0, 1}, Bytes{255, 0, 0}}})},
        {"address of another length", upAdapter(4, {{Bytes{10, 0, 1}, Bytes{255, 0, 0, 0}}})},
        {"16-byte non-mapped IPv4-compatible form", upAdapter(4, {{Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, mask16(prefixMask(8))}})},
    };
    for (const NoRouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(routesForInterface(c.adapter).empty());
    }
}

TEST(Routes, RepeatedAddressGivesOneRouteAndOthersKeepOrder) {
    Adapter adapter = upAdapter(7, {v4({10, 0, 0, 1}, 8), {mapped({10, 0, 0, 1}), mask16(prefixMask(16))},
                                    v4({192, 168, 1, 2}, 24), v4({10, 0, 0, 1}, 24)});
    std::vector<ScanRoute> routes = routesForInterface(adapter);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(key(routes[0]), "7/10.0.0.1");
    EXPECT_EQ(routes[0].mask, (IPv4{255, 0, 0, 0}));  // the first listing wins
    EXPECT_EQ(key(routes[1]), "7/192.168.1.2");
}

TEST(Routes, SkippedBadMaskDoesNotHideALaterGoodListing) {
    // The address only counts as seen once it made a route.
    Adapter adapter = upAdapter(7, {{Bytes{10, 0, 0, 1}, Bytes{255, 0, 255, 0}}, v4({10, 0, 0, 1}, 8)});
    std::vector<ScanRoute> routes = routesForInterface(adapter);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].mask, (IPv4{255, 0, 0, 0}));
}

TEST(Routes, PrefixMaskBoundaries) {
    EXPECT_EQ(prefixMask(0), (IPv4{0, 0, 0, 0}));
    EXPECT_EQ(prefixMask(1), (IPv4{128, 0, 0, 0}));
    // 23 bits are two full bytes and seven bits of the third, hence 254. A length above 32, such
    // as 64, must give the full mask.
    EXPECT_EQ(prefixMask(23), (IPv4{255, 255, 254, 0}));
    EXPECT_EQ(prefixMask(32), (IPv4{255, 255, 255, 255}));
    EXPECT_EQ(prefixMask(64), (IPv4{255, 255, 255, 255}));
}

}  // namespace
}  // namespace ambrix::netlan
