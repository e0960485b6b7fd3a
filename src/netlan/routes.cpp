#include "netlan/routes.h"

#include <algorithm>
#include <bit>
#include <set>

namespace ambrix::netlan {

std::string formatIPv4(const IPv4& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::string key(const ScanRoute& route) {
    return std::to_string(route.index) + "/" + formatIPv4(route.localIp);
}

namespace {

bool allBytesAre(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

// Needs at least 4 bytes; the callers check the size first.
IPv4 lastFour(std::span<const std::uint8_t> bytes) {
    IPv4 out{};
    std::copy(bytes.end() - 4, bytes.end(), out.begin());
    return out;
}

// The 4-byte mask and its count of one-bits, when the mask is canonical.
struct CanonicalMask {
    IPv4 mask;
    int ones;
};

std::optional<CanonicalMask> canonicalMask(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 16) {
        if (!allBytesAre(bytes.first(12), 0xFF)) return std::nullopt;
    } else if (bytes.size() != 4) {
        return std::nullopt;
    }
    IPv4 mask = lastFour(bytes);
    std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                          (std::uint32_t{mask[2]} << 8) | std::uint32_t{mask[3]};
    int ones = std::countl_one(value);
    // Canonical: nothing but zero-bits after the leading run of ones.
    if (ones < 32 && (value << ones) != 0) return std::nullopt;
    return CanonicalMask{mask, ones};
}

// Addresses that never name an adapter on a network: unspecified, loopback,
// multicast and the limited broadcast.
bool isUnusableAddress(const IPv4& ip) {
    return ip == IPv4{0, 0, 0, 0} || ip[0] == 127 || (ip[0] & 0xF0) == 224 || ip == kLimitedBroadcast;
}

std::vector<IPv4> broadcastTargets(const IPv4& ip, const CanonicalMask& mask, bool pointToPoint) {
    std::vector<IPv4> targets;
    // A /31 or /32 has no subnet broadcast address, and a point-to-point link
    // has no subnet to broadcast into.
    if (mask.ones <= 30 && !pointToPoint) {
        IPv4 subnet{};
        for (std::size_t i = 0; i < 4; ++i) subnet[i] = static_cast<std::uint8_t>(ip[i] | ~mask.mask[i]);
        if (subnet != kLimitedBroadcast) targets.push_back(subnet);
    }
    targets.push_back(kLimitedBroadcast);
    return targets;
}

}  // namespace

std::optional<IPv4> ipv4Form(std::span<const std::uint8_t> address) {
    if (address.size() == 4) return lastFour(address);
    // The IPv4-mapped IPv6 form, ::ffff:a.b.c.d; other 16-byte addresses yield nothing.
    if (address.size() == 16 && allBytesAre(address.first(10), 0) && address[10] == 0xFF && address[11] == 0xFF) {
        return lastFour(address);
    }
    return std::nullopt;
}

IPv4 prefixMask(int ones) {
    ones = std::clamp(ones, 0, 32);
    std::uint32_t value = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
    return IPv4{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::vector<ScanRoute> routesForInterface(const Adapter& adapter) {
    std::vector<ScanRoute> routes;
    if (adapter.index <= 0 || !adapter.up || adapter.loopback) return routes;
    std::set<std::string> seen;
    for (const AdapterAddress& address : adapter.addresses) {
        if (!address.mask) continue;
        std::optional<IPv4> ip = ipv4Form(address.ip);
        if (!ip || isUnusableAddress(*ip)) continue;
        std::string text = formatIPv4(*ip);
        if (seen.contains(text)) continue;
        std::optional<CanonicalMask> mask = canonicalMask(*address.mask);
        if (!mask) continue;
        seen.insert(text);
        routes.push_back(ScanRoute{
            .index = adapter.index,
            .name = adapter.name,
            .localIp = *ip,
            .mask = mask->mask,
            .targets = broadcastTargets(*ip, *mask, adapter.pointToPoint),
        });
    }
    return routes;
}

bool subnetContains(const ScanRoute& route, const IPv4& address) {
    for (int i = 0; i < 4; ++i) {
        if ((route.localIp[i] & route.mask[i]) != (address[i] & route.mask[i])) return false;
    }
    return true;
}

}  // namespace ambrix::netlan
