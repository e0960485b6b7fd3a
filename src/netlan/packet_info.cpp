/*
 * Reads and writes the control records that carry a packet's interface index. A record begins with
 * a 16-byte header: an 8-byte length that counts the header too, then a 4-byte level and a 4-byte
 * type, all little-endian. The parser walks the records until one matches, and the builder lays
 * out a single record at the same offsets.
 */
#include "netlan/packet_info.h"

#include <algorithm>

namespace ambrix::netlan {

namespace {

constexpr std::size_t kHeaderSize = 16;

std::uint64_t readLittle(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

void writeLittle(std::span<std::uint8_t> out, std::uint64_t value) {
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace

// Rounds up to a multiple of 8: 28 becomes 35, then 32 once the low three bits are cleared.
std::uint64_t windowsAlign(std::uint64_t length) { return (length + 7) & ~std::uint64_t{7}; }

std::uint32_t parsePacketInterface(std::span<const std::uint8_t> control) {
    while (control.size() >= kHeaderSize) {
        std::uint64_t length = readLittle(control.subspan(0, 8));
        // A length of zero would keep the walk on the same record forever, and one past the end
        // would let reads leave the buffer.
        if (length < kHeaderSize || length > control.size()) return 0;
        std::uint64_t level = readLittle(control.subspan(8, 4));
        std::uint64_t type = readLittle(control.subspan(12, 4));
        if (level == kIPProtoIP && type == kIPPacketInfo && length >= kPacketInfoRecordSize) {
            return static_cast<std::uint32_t>(readLittle(control.subspan(20, 4)));
        }
        std::uint64_t step = windowsAlign(length);
        if (step > control.size()) return 0;
        control = control.subspan(static_cast<std::size_t>(step));
    }
    return 0;
}

std::array<std::uint8_t, kPacketInfoRecordSize> makePacketInterface(std::int64_t index,
                                                                    std::optional<IPv4> source) {
    std::array<std::uint8_t, kPacketInfoRecordSize> record{};
    std::span<std::uint8_t> out(record);
    writeLittle(out.subspan(0, 8), kPacketInfoRecordSize);
    writeLittle(out.subspan(8, 4), kIPProtoIP);
    writeLittle(out.subspan(12, 4), kIPPacketInfo);
    if (source) std::copy(source->begin(), source->end(), out.begin() + 16);
    // Only the low 32 bits of the index are written. Without a source, bytes 16 to 19 stay zero.
    writeLittle(out.subspan(20, 4), static_cast<std::uint64_t>(index));
    return record;
}

}  // namespace ambrix::netlan
