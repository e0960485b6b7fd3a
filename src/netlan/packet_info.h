// The packet-info control record in the layout of 64-bit Windows: a
// WSACMSGHDR (8-byte length, 4-byte level, 4-byte type) followed by IN_PKTINFO
// (4-byte IPv4 address in network order, 4-byte interface index), all other
// integers little-endian. Built and read by hand so that both builds share the
// exact bytes; Linux's own record (struct in_pktinfo) is handled in
// socket_posix.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "netlan/routes.h"

namespace ambrix::netlan {

inline constexpr std::size_t kPacketInfoRecordSize = 24;
inline constexpr std::uint32_t kIPProtoIP = 0;
inline constexpr std::uint32_t kIPPacketInfo = 19;

// `length` raised to the next multiple of 8 (add 7, clear the three low bits).
std::uint64_t windowsAlign(std::uint64_t length);

// The interface index of the first packet-info record (level 0, type 19,
// length at least 24) in a buffer of control records, or 0 when there is none
// or the records are malformed or truncated. Never reads outside `control`.
std::uint32_t parsePacketInterface(std::span<const std::uint8_t> control);

// One 24-byte packet-info record naming `index` (truncated to 32 bits) and, when
// present, the source address to use (else 0.0.0.0: the system chooses).
std::array<std::uint8_t, kPacketInfoRecordSize> makePacketInterface(std::int64_t index,
                                                                    std::optional<IPv4> source);

}  // namespace ambrix::netlan
