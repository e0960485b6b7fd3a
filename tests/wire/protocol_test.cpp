// Protocol strings (modified UTF-8) and the discovery packets.
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "streams.h"

namespace ambrix::wire {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::fromHex;
using testing::keyOf;
using testing::toHex;

// The result is count times the unit's UTF-8 size, which is not always its size on the wire: 10923
// emoji are 43692 bytes here but 65538 once encoded.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The euro sign is three bytes in UTF-8 and on the wire, and one UTF-16 unit. The emoji below is
// four bytes in UTF-8, but two units and so six bytes on the wire. The limit cases further down
// rest on these sizes.
const std::string kEuro = "\u20ac";
const std::string kEmoji = "\U0001F600";

// ---- WriteUTF ----

struct EncodeCase {
    // Held as std::string because some inputs contain NUL bytes; those literals need the s suffix,
    // or the text would end at the first NUL.
    std::string text;
    // Hexadecimal with the two-byte length in front, high byte first. That length counts encoded
    // bytes, not characters.
    std::string wire;
};

TEST(WriteUTF, EncodesEachUtf16UnitOnItsOwn) {
    const EncodeCase cases[] = {
        {"", "00 00"},
        {"A", "00 01 41"},
        {"\0"s, "00 02 c0 80"},
        {"\u00e9", "00 02 c3 a9"},
        {"\u07ff", "00 02 df bf"},
        {"\u0800", "00 03 e0 a0 80"},
        {kEuro, "00 03 e2 82 ac"},
        {kEmoji, "00 06 ed a0 bd ed b8 80"},
        {"\U0010FFFF", "00 06 ed af bf ed bf bf"},
        {"a\0b"s, "00 04 61 c0 80 62"},
        // Invalid bytes go out as one U+FFFD each.
        {"\xff", "00 03 ef bf bd"},
        {"x\xe2\x82", "00 07 78 ef bf bd ef bf bd"},
        // UTF-8-encoded surrogates are invalid input, three bytes of it.
        {"\xed\xa0\x80", "00 09 ef bf bd ef bf bd ef bf bd"},
    };
    for (const auto& c : cases) {
        MemoryWriter out;
        EXPECT_FALSE(writeUtf(out, c.text)) << toHex(testing::toBytes(c.text));
        EXPECT_EQ(toHex(out.bytes()), c.wire) << toHex(testing::toBytes(c.text));
    }
}

struct LimitCase {
    // Names the case in failure messages in place of the text, which can be 65536 bytes long.
    const char* what;
    std::string text;
    bool fits;
};

TEST(WriteUTF, RefusesMoreThan65535BytesAndWritesNothing) {
    const LimitCase cases[] = {
        {"65535 ASCII bytes", std::string(65535, 'a'), true},
        {"65536 ASCII bytes", std::string(65536, 'a'), false},
        {"21845 euro signs", repeat(kEuro, 21845), true},
        {"21846 euro signs", repeat(kEuro, 21846), false},
        {"32767 NULs and one letter", std::string(32767, '\0') + "a", true},
        {"32768 NULs", std::string(32768, '\0'), false},
        {"10922 emoji and a euro sign", repeat(kEmoji, 10922) + kEuro, true},  // 65532 + 3
        {"10923 emoji", repeat(kEmoji, 10923), false},                         // 65538
    };
    for (const auto& c : cases) {
        MemoryWriter out;
        const Error err = writeUtf(out, c.text);
        if (c.fits) {
            EXPECT_FALSE(err) << c.what;
            ASSERT_EQ(out.bytes().size(), 65537u) << c.what;
            EXPECT_EQ(out.bytes()[0], 0xff) << c.what;
            EXPECT_EQ(out.bytes()[1], 0xff) << c.what;
        } else {
            EXPECT_EQ(keyOf(err), "error.protocol_string_too_long") << c.what;
            EXPECT_TRUE(out.bytes().empty()) << c.what;
        }
    }
}

TEST(WriteUTF, ReturnsTheWritersErrorUnchanged) {
    const Error broken = makeError("connection reset");
    for (std::size_t capacity : {0u, 1u, 2u, 4u}) {
        testing::FailingWriter out(capacity, broken);
        EXPECT_EQ(writeUtf(out, "hello"), broken) << "capacity " << capacity;
    }
}

// ---- ReadUTF ----

struct DecodeCase {
    std::string wire;
    std::string text;  // expected result when `error` is empty
    // A key here means decoding must fail, and `text` is then not compared.
    std::string error;
};

TEST(ReadUTF, DecodesModifiedUtf8) {
    const DecodeCase cases[] = {
        {"00 00", "", ""},
        {"00 01 41", "A", ""},
        {"00 02 c0 80", "\0"s, ""},
        {"00 03 e0 80 80", "\0"s, ""},        // overlong, accepted as Java does
        {"00 02 c1 81", "A", ""},             // overlong two-byte A
        {"00 02 c3 a9", "\u00e9", ""},
        {"00 03 e2 82 ac", kEuro, ""},
        {"00 06 ed a0 bd ed b8 80", kEmoji, ""},
        {"00 03 ed a0 bd", "\ufffd", ""},               // lone high surrogate
        {"00 03 ed b8 80", "\ufffd", ""},               // lone low surrogate
        {"00 06 ed b8 80 ed a0 bd", "\ufffd\ufffd", ""},  // pair in the wrong order
        {"00 04 ed a0 bd 41", "\ufffdA", ""},
        {"00 06 ed a0 bd ed a0 bd", "\ufffd\ufffd", ""},
        {"00 09 ed a0 bd ed a0 bd ed b8 80", "\ufffd" + kEmoji, ""},
        {"00 01 80", "", "error.utf"},
        {"00 01 bf", "", "error.utf"},
        {"00 01 f0", "", "error.utf"},
        {"00 03 f0 80 80", "", "error.utf"},     // would pass as an overlong U+0000
        {"00 04 f0 9f 98 80", "", "error.utf"},  // standard four-byte UTF-8
        {"00 01 ff", "", "error.utf"},
        {"00 02 e2 82", "", "error.utf"},        // cut three-byte sequence
        {"00 01 c3", "", "error.utf"},
        {"00 02 c3 41", "", "error.utf"},        // follow byte out of range
        {"00 03 e2 c2 ac", "", "error.utf"},
        {"00 03 e2 82 2c", "", "error.utf"},
        {"00 04 ed a0 bd 80", "", "error.utf"},  // high surrogate, then garbage
        {"00 04 41 42 43 80", "", "error.utf"},  // the fault may come last
    };
    for (const auto& c : cases) {
        const Bytes wire = fromHex(c.wire);
        MemoryReader reader(wire);
        const Result<std::string> got = readUtf(reader);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << c.wire << ": " << got.error().text();
            EXPECT_EQ(toHex(testing::toBytes(*got)), toHex(testing::toBytes(c.text))) << c.wire;
        } else {
            ASSERT_FALSE(got.ok()) << c.wire;
            EXPECT_EQ(keyOf(got.error()), c.error) << c.wire;
        }
        EXPECT_EQ(reader.remaining(), 0u) << c.wire;
    }
}

TEST(ReadUTF, ReportsWhereTheStreamEnded) {
    struct Case {
        std::string wire;
        const Error& expected;
    };
    const Case cases[] = {
        {"", errEOF()},
        {"00", errUnexpectedEOF()},
        {"00 05", errEOF()},  // nothing of the text arrived
        {"00 05 41 42", errUnexpectedEOF()},
    };
    for (const auto& c : cases) {
        const Bytes wire = fromHex(c.wire);
        MemoryReader reader(wire);
        const Result<std::string> got = readUtf(reader);
        ASSERT_FALSE(got.ok()) << c.wire;
        EXPECT_TRUE(got.error().is(c.expected)) << c.wire << ": " << got.error().text();
    }
}

TEST(ReadUTF, ReadsNoFurtherThanTheAnnouncedLength) {
    // Delivered one byte at a time; a read beyond the 5 bytes fails the test.
    testing::ExactReader reader(fromHex("00 03 e2 82 ac"), 1);
    const Result<std::string> got = readUtf(reader);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, kEuro);

    const Bytes wire = fromHex("00 01 41 00 01 42");
    MemoryReader twoStrings(wire);
    EXPECT_EQ(*readUtf(twoStrings), "A");
    EXPECT_EQ(*readUtf(twoStrings), "B");
}

TEST(ReadUTF, PassesReadErrorsThrough) {
    const Error broken = makeError("timeout");
    testing::ScriptedReader reader({{fromHex("00 04"), Error()}, {fromHex("41"), Error()}, {{}, broken}});
    const Result<std::string> got = readUtf(reader);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), broken);
}

TEST(ProtocolString, RoundTripsAnyTextAsItsValidUtf8) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "\0\0x\0"s,
        "Привет, мир",
        "\u4e2d\u6587 \U0001F600\U0001F4F1 \u20ac\u00a0",
        "\U00010000\U0010FFFF\uFFFF\uFFFE",
        "bad \xc3 and \xff\xfe tail",
        repeat(kEmoji, 10000),
    };
    for (const auto& text : texts) {
        MemoryWriter out;
        ASSERT_FALSE(writeUtf(out, text));
        MemoryReader in(out.bytes());
        const Result<std::string> back = readUtf(in);
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(*back, toValidUtf8(text));
    }
}

// Neither bytes nor characters are counted: the euro sign's three bytes are one unit and the
// single emoji is two. An invalid byte counts as the one U+FFFD it is sent as, so "a\xff" gives 1
// + 1 = 2.
TEST(JavaLength, CountsUtf16Units) {
    EXPECT_EQ(javaLength(""), 0u);
    EXPECT_EQ(javaLength("abc"), 3u);
    EXPECT_EQ(javaLength(kEuro), 1u);
    EXPECT_EQ(javaLength(kEmoji), 2u);
    EXPECT_EQ(javaLength("a\xff"), 2u);
}

// ---- Discovery ----

TEST(Discovery, RequestIsTheSixFixedBytesAndAFreshCopy) {
    std::vector<std::uint8_t> first = request();
    EXPECT_EQ(toHex(first), "41 58 44 31 01 01");
    first[0] = 'X';
    EXPECT_EQ(toHex(request()), "41 58 44 31 01 01");
}

TEST(Discovery, IsRequestOnlyForExactlyTheRequestBytes) {
    struct Case {
        std::string packet;
        bool request;
    };
    const Case cases[] = {
        {"41 58 44 31 01 01", true},
        {"41 58 44 31 01 01 00", false},
        {"41 58 44 31 01 01 01 01", false},
        {"41 58 44 31 01", false},
        {"41 58 44 31 01 02", false},
        {"41 58 44 31 02 01", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRequest(fromHex(c.packet)), c.request) << c.packet;
}

TEST(Announcement, EncodesTheExactBytes) {
    const auto packet = encodeAnnouncement("id-1", "Caf\u00e9", 50123);
    ASSERT_TRUE(packet.ok()) << packet.error().text();
    EXPECT_EQ(toHex(*packet),
              "41 58 44 31 01 02"
              " 00 04 69 64 2d 31"
              " 00 05 43 61 66 c3 a9"
              " c3 cb");
}

TEST(Announcement, EncoderChecksFieldLimits) {
    struct Case {
        const char* what;
        std::string id;
        std::string name;
        int port;
        bool valid;
    };
    const Case cases[] = {
        {"smallest", "i", "n", 1, true},
        {"highest port", "i", "n", 65535, true},
        {"64 BMP characters in the ID", repeat("\u0436", 64), "n", 80, true},
        {"65 characters in the ID", std::string(65, 'i'), "n", 80, false},
        {"32 emoji in the ID", repeat(kEmoji, 32), "n", 80, true},
        {"33 emoji in the ID", repeat(kEmoji, 33), "n", 80, false},
        {"120 units of name", "i", repeat(kEuro, 120), 80, true},
        {"121 units of name", "i", repeat(kEuro, 119) + kEmoji, 80, false},
        {"empty ID", "", "n", 80, false},
        {"empty name", "i", "", 80, false},
        {"port 0", "i", "n", 0, false},
        {"negative port", "i", "n", -1, false},
        {"port 65536", "i", "n", 65536, false},
    };
    for (const auto& c : cases) {
        const auto packet = encodeAnnouncement(c.id, c.name, c.port);
        if (c.valid) {
            ASSERT_TRUE(packet.ok()) << c.what << ": " << packet.error().text();
            const auto decoded = decodeAnnouncement(*packet);
            ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error().text();
            EXPECT_EQ(decoded->id, c.id) << c.what;
            EXPECT_EQ(decoded->name, c.name) << c.what;
            EXPECT_EQ(decoded->port, c.port) << c.what;
        } else {
            ASSERT_FALSE(packet.ok()) << c.what;
            EXPECT_EQ(keyOf(packet.error()), "error.invalid_announcement") << c.what;
        }
    }
}

TEST(Announcement, LargestValidAnnouncementStaysWellUnderThePacketLimit) {
    const auto packet = encodeAnnouncement(repeat(kEuro, 64), repeat(kEuro, 120), 65535);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->size(), 564u);
}

class DecodeAnnouncementTest : public ::testing::Test {
protected:
    // "AXD1" 01 02, ID "ab", name "Phone", port 8080.
    const Bytes valid_ = fromHex("41 58 44 31 01 02 00 02 61 62 00 05 50 68 6f 6e 65 1f 90");

    // Works on a copy, so `valid` stays intact for the next case. Indexes in `valid` count from 0:
    // prefix 0 to 5, ID length 6 and 7, ID 8 and 9, name length 10 and 11, name 12 to 16, port 17
    // and 18.
    static Bytes with(Bytes packet, std::size_t index, std::uint8_t value) {
        packet.at(index) = value;
        return packet;
    }
};

TEST_F(DecodeAnnouncementTest, DecodesTheFields) {
    const auto got = decodeAnnouncement(valid_);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->id, "ab");
    EXPECT_EQ(got->name, "Phone");
    EXPECT_EQ(got->port, 8080);
}

TEST_F(DecodeAnnouncementTest, RejectsMalformedPackets) {
    Bytes trailing = valid_;
    trailing.push_back(0);
    Bytes padded1024 = valid_;
    padded1024.resize(1024, 0);
    Bytes padded1025 = valid_;
    padded1025.resize(1025, 0);
    const Bytes cut = Bytes(valid_.begin(), valid_.end() - 1);

    struct Case {
        const char* what;
        Bytes packet;
        std::string error;
    };
    const Case cases[] = {
        {"5 bytes", fromHex("41 58 44 31 01"), "error.unknown_discovery"},
        {"1025 bytes", padded1025, "error.unknown_discovery"},
        {"sixth byte 0x01", with(valid_, 5, 0x01), "error.unknown_discovery"},
        {"a request", request(), "error.unknown_discovery"},
        {"version 2", with(valid_, 4, 0x02), "error.unknown_discovery"},
        {"other magic", with(valid_, 0, 'B'), "error.unknown_discovery"},
        {"port 0", with(with(valid_, 17, 0), 18, 0), "error.invalid_announcement"},
        {"one trailing byte", trailing, "error.invalid_announcement"},
        {"1024 bytes with padding", padded1024, "error.invalid_announcement"},
        {"empty ID", fromHex("41 58 44 31 01 02 00 00 00 01 4e 00 50"), "error.invalid_announcement"},
        {"empty name", fromHex("41 58 44 31 01 02 00 01 49 00 00 00 50"), "error.invalid_announcement"},
        {"bad text", with(valid_, 8, 0x80), "error.utf"},
        {"just the prefix", fromHex("41 58 44 31 01 02"), ""},
        {"cut in the port", cut, ""},
    };
    for (const auto& c : cases) {
        const auto got = decodeAnnouncement(c.packet);
        ASSERT_FALSE(got.ok()) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(keyOf(got.error()), c.error) << c.what;
        }
    }
}

TEST_F(DecodeAnnouncementTest, ShortPacketsEndWithTheEndOfDataErrors) {
    EXPECT_TRUE(decodeAnnouncement(fromHex("41 58 44 31 01 02")).error().is(errEOF()));
    EXPECT_TRUE(decodeAnnouncement(fromHex("41 58 44 31 01 02 00 05 61")).error().is(errUnexpectedEOF()));
    EXPECT_TRUE(decodeAnnouncement(Bytes(valid_.begin(), valid_.end() - 2)).error().is(errEOF()));
    EXPECT_TRUE(decodeAnnouncement(Bytes(valid_.begin(), valid_.end() - 1)).error().is(errUnexpectedEOF()));
}

TEST_F(DecodeAnnouncementTest, CountsIdLimitInUtf16UnitsOnTheWire) {
    auto packetWithId = [](const std::string& id) {
        MemoryWriter out;
        EXPECT_FALSE(writeAll(out, fromHex("41 58 44 31 01 02")));
        EXPECT_FALSE(writeUtf(out, id));
        EXPECT_FALSE(writeUtf(out, "n"));
        EXPECT_FALSE(writeAll(out, fromHex("00 50")));
        return out.bytes();
    };
    EXPECT_TRUE(decodeAnnouncement(packetWithId(repeat(kEmoji, 32))).ok());
    EXPECT_EQ(keyOf(decodeAnnouncement(packetWithId(repeat(kEmoji, 33))).error()), "error.invalid_announcement");
    EXPECT_EQ(keyOf(decodeAnnouncement(packetWithId(std::string(65, 'x'))).error()), "error.invalid_announcement");
}

}  // namespace
}  // namespace ambrix::wire
