/*
 * Checks the conversion between an interface index and the packet-information control record in
 * both directions. Hand-built buffers go through parsePacketInterface, which yields the index, or
 * 0 when no usable record is found. The output of makePacketInterface is compared byte by byte and
 * then fed back to the parser. The tests share no state, so their order does not matter.
 */
#include "netlan/packet_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace ambrix::netlan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record header: 8-byte length, 4-byte level, 4-byte type, little-endian.
Bytes record(std::uint64_t length, std::uint32_t level, std::uint32_t type, std::uint32_t index, std::size_t size) {
    // Bytes 16 to 19, which no loop writes, stay zero. The size is separate from the length field,
    // so a header can claim more or less than the buffer holds. It must be at least 8, because the
    // first loop has no bounds check.
    Bytes out(size, 0);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); ++i) out[8 + i] = static_cast<std::uint8_t>(level >> (8 * i));
    for (int i = 0; i < 4 && 12 + i < static_cast<int>(size); ++i) out[12 + i] = static_cast<std::uint8_t>(type >> (8 * i));
    for (int i = 0; i < 4 && 20 + i < static_cast<int>(size); ++i) out[20 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PacketInfo, WindowsAlignRoundsUpToEight) {
    EXPECT_EQ(windowsAlign(0), 0u);
    EXPECT_EQ(windowsAlign(1), 8u);
    EXPECT_EQ(windowsAlign(8), 8u);
    EXPECT_EQ(windowsAlign(20), 24u);
    EXPECT_EQ(windowsAlign(24), 24u);
}

struct ParseCase {
    const char* name;
    Bytes control;
    std::uint32_t index;
};

TEST(PacketInfo, ParseFindsTheFirstPacketInfoRecord) {
    const Bytes packetInfo = record(24, 0, 19, 12, 24);
    // With length 17 in a 20-byte buffer the record itself fits, but the next would start at
    // windowsAlign(17) = 24, past the end. A length of 2^64 - 1 would wrap to 0 if it were rounded
    // up in 64 bits before being compared with the buffer size.
    const ParseCase cases[] = {
        {"empty", {}, 0},
        {"15 bytes", Bytes(packetInfo.begin(), packetInfo.begin() + 15), 0},
        {"one packet-info record", packetInfo, 12},
        {"length field 8", record(8, 0, 19, 12, 24), 0},
        {"length field 20 on a packet-info record", record(20, 0, 19, 12, 24), 0},
        {"length beyond the buffer", record(32, 0, 19, 12, 24), 0},
        {"other type then packet-info", concat(record(24, 0, 7, 99, 24), record(24, 0, 19, 42, 24)), 42},
        {"other level then packet-info", concat(record(24, 41, 19, 99, 24), record(24, 0, 19, 42, 24)), 42},
        {"unaligned 20-byte record then packet-info at 24",
         concat(record(20, 0, 7, 99, 24), record(24, 0, 19, 42, 24)), 42},
        {"aligned step beyond the buffer", record(17, 0, 7, 0, 20), 0},
        {"packet-info then another", concat(record(24, 0, 19, 5, 24), record(24, 0, 19, 6, 24)), 5},
        {"packet-info longer than 24", record(32, 0, 19, 77, 32), 77},
        {"other record then a cut header", concat(record(24, 0, 7, 0, 24), Bytes(10, 0xFF)), 0},
        {"huge length does not wrap", record(~std::uint64_t{0}, 0, 19, 12, 24), 0},
        {"index uses all 32 bits", record(24, 0, 19, 0xFEDCBA98, 24), 0xFEDCBA98},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePacketInterface(c.control), c.index);
    }
}

TEST(PacketInfo, MakeBuildsTheWindowsRecord) {
    auto bytes = makePacketInterface(7, IPv4{192, 168, 1, 20});
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              (Bytes{0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0, 0, 0, 0xC0, 0xA8, 0x01, 0x14, 0x07, 0, 0, 0}));
    auto noSource = makePacketInterface(0x01020304, std::nullopt);
    EXPECT_EQ(Bytes(noSource.begin() + 16, noSource.end()), (Bytes{0, 0, 0, 0, 4, 3, 2, 1}));
    // The index field has 4 bytes, so just the low 32 bits survive: 0x100000005 becomes 5.
    auto truncated = makePacketInterface(0x1'0000'0005, std::nullopt);
    EXPECT_EQ(Bytes(truncated.begin() + 20, truncated.end()), (Bytes{5, 0, 0, 0}));
}

TEST(PacketInfo, MadeRecordParsesBack) {
    auto bytes = makePacketInterface(16'777'215, IPv4{10, 0, 0, 1});
    EXPECT_EQ(parsePacketInterface(bytes), 16'777'215u);
}

}  // namespace
}  // namespace ambrix::netlan
