// IPv4 routes: one usable IPv4 address of one active adapter, with the
// broadcast destinations that a discovery request on that address goes to.
// Everything here is pure and portable; the platform's adapter list is turned
// into an Adapter by interfaceRoutes (socket.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ambrix::netlan {

// An IPv4 address or mask in network order (192.168.1.20 is {192, 168, 1, 20}).
using IPv4 = std::array<std::uint8_t, 4>;

inline constexpr IPv4 kLimitedBroadcast{255, 255, 255, 255};

// One usable IPv4 address of one adapter. Every table of routes in the system
// is keyed by key(route).
struct ScanRoute {
    int index = 0;     // the system's interface index; always > 0 in a route
    std::string name;  // the adapter's name (on Windows its friendly name)
    IPv4 localIp{};
    IPv4 mask{};
    // First the subnet broadcast address when there is one, then always
    // 255.255.255.255.
    std::vector<IPv4> targets;

    friend bool operator==(const ScanRoute&, const ScanRoute&) = default;
};

// "192.168.1.20".
std::string formatIPv4(const IPv4& address);

// "%d/%s" of Index and LocalIP: "12/192.168.1.20".
std::string key(const ScanRoute& route);

// One address of an adapter as the system lists it: 4 bytes (IPv4) or 16 bytes
// (IPv6, possibly an IPv4-mapped form). `Mask` is the prefix mask (4 or 16
// bytes) of an interface network; it is absent for a bare address, which never
// makes a route.
struct AdapterAddress {
    std::vector<std::uint8_t> ip;
    std::optional<std::vector<std::uint8_t>> mask;
};

// One adapter, described portably.
struct Adapter {
    int index = 0;
    std::string name;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;
    std::vector<AdapterAddress> addresses;
};

// The IPv4 form of a 4-byte address, or of a 16-byte IPv4-mapped address
// (::ffff:a.b.c.d); absent for every other length and every other IPv6 address.
std::optional<IPv4> ipv4Form(std::span<const std::uint8_t> address);

// The routes of one adapter, in address order. None when the index is 0 or
// less, or the adapter is down or a loopback adapter. Skipped addresses: bare
// ones, those without an IPv4 form, 0.0.0.0, 127.0.0.0/8, 224.0.0.0/4,
// 255.255.255.255, repeats of an earlier address, and those whose mask is not
// canonical (a 16-byte mask must start with twelve 0xFF bytes). A /31, /32 or
// point-to-point address gets 255.255.255.255 as its only target.
std::vector<ScanRoute> routesForInterface(const Adapter& adapter);

// The 4-byte mask of a prefix length (0..32; larger lengths count as 32).
IPv4 prefixMask(int ones);

// Whether `address` lies in the route's subnet (its address under its mask).
bool subnetContains(const ScanRoute& route, const IPv4& address);

}  // namespace ambrix::netlan
