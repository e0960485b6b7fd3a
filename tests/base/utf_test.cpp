/*
 * Checks the UTF-8 and UTF-16 functions of base/utf.h with tables of hand-written bytes at the
 * range limits and with loops over whole ranges of input. The rule behind the decoding tests is
 * that a byte which starts no valid sequence counts as one replacement character of width 1, and
 * reading goes on at the very next byte. The small helpers turn the single-rune functions into
 * whole-string ones, so encoder and decoder can be checked against each other. The tests share no
 * changing state and need no order.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrix {
namespace {

using Decoded = std::vector<std::pair<char32_t, std::size_t>>;

// Steps through the text by the width of each result, so a width of 0 would make this loop
// forever. Widths are kept beside the runes because they show where the next read began.
Decoded decodeAll(std::string_view text) {
    Decoded out;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune decoded = decodeRune(text, pos);
        out.emplace_back(decoded.rune, decoded.width);
        pos += decoded.width;
    }
    return out;
}

std::string encode(char32_t rune) {
    std::string out;
    appendUtf8(out, rune);
    return out;
}

bool isSurrogate(char32_t rune) { return rune >= 0xD800 && rune <= 0xDFFF; }

// The rune alone can't tell an error from a real U+FFFD in the text, but the width can: the bytes
// EF BF BD give {kBad, 3}, a bad byte gives {kBad, 1}.
constexpr char32_t kBad = kReplacementChar;

struct DecodeCase {
    const char* name;
    std::string_view bytes;
    Decoded expected;
};

class DecodeRuneTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRuneTest, DecodesLikeGo) {
    EXPECT_EQ(decodeAll(GetParam().bytes), GetParam().expected);
}

// The Bounds cases hold the first and last character of each multi-byte length. In LeadThenLead
// the first C3 has no continuation byte, so it alone is replaced, and the second C3 still joins A9
// to give U+00E9. The lambda makes the name field the test's suffix, so names must be unique and
// use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRuneTest,
    testing::Values(
        DecodeCase{"Ascii", "a\x7f", {{'a', 1}, {0x7F, 1}}},
        DecodeCase{"TwoByteBounds", "\xC2\x80\xDF\xBF", {{0x80, 2}, {0x7FF, 2}}},
        DecodeCase{"ThreeByteBounds", "\xE0\xA0\x80\xEF\xBF\xBF", {{0x800, 3}, {0xFFFF, 3}}},
        DecodeCase{"AroundSurrogates", "\xED\x9F\xBF\xEE\x80\x80", {{0xD7FF, 3}, {0xE000, 3}}},
        DecodeCase{"FourByteBounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {{0x10000, 4}, {0x10FFFF, 4}}},
        DecodeCase{"Euro", "\xE2\x82\xAC", {{0x20AC, 3}}},
        DecodeCase{"Emoji", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
        DecodeCase{"GenuineReplacementChar", "\xEF\xBF\xBD", {{kBad, 3}}},
        DecodeCase{"CutEuro", "\xE2\x82", {{kBad, 1}, {kBad, 1}}},
        DecodeCase{"CutEuroBeforeAscii", "\xE2\x82z", {{kBad, 1}, {kBad, 1}, {'z', 1}}},
        DecodeCase{"CutEmoji", "\xF0\x9F\x98", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"EncodedLowSurrogate", "\xED\xBF\xBF", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"OverlongNul", "\xC0\x80", {{kBad, 1}, {kBad, 1}}},
        DecodeCase{"OverlongC1", "\xC1\xBF", {{kBad, 1}, {kBad, 1}}},
        DecodeCase{"OverlongThreeByte", "\xE0\x9F\xBF", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"OverlongFourByte", "\xF0\x8F\xBF\xBF", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"AboveMax", "\xF4\x90\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"LeadF5", "\xF5\x80\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
        DecodeCase{"LoneContinuation", "\x80\xBF", {{kBad, 1}, {kBad, 1}}},
        DecodeCase{"ByteFF", "\xFF", {{kBad, 1}}},
        DecodeCase{"LeadThenLead", "\xC3\xC3\xA9", {{kBad, 1}, {0xE9, 2}}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(DecodeRune, DecodesTheEncodingOfEveryCharacter) {
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        // A surrogate has no encoding of its own: encode() gives the replacement character's
        // bytes, which would not decode back to the same rune.
        if (isSurrogate(rune)) continue;
        const std::string bytes = encode(rune);
        const DecodedRune decoded = decodeRune(bytes, 0);
        ASSERT_EQ(decoded.rune, rune);
        ASSERT_EQ(decoded.width, bytes.size()) << std::hex << static_cast<unsigned>(rune);
    }
}

// Together with the test above: a multi-byte result is only ever produced for
// the exact, shortest encoding of a character, over every two- and three-byte
// input.
TEST(DecodeRune, AcceptsOnlyShortestEncodingsOfShortInputs) {
    // The buffer stays three bytes long, so a four-byte lead such as F0 can't be completed and has
    // to come back as width 1. For a two-byte character b2 is just the byte that follows.
    std::string bytes(3, '\0');
    for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
        for (int b1 = 0; b1 <= 0xFF; ++b1) {
            for (int b2 = 0; b2 <= 0xFF; ++b2) {
                bytes[0] = static_cast<char>(b0);
                bytes[1] = static_cast<char>(b1);
                bytes[2] = static_cast<char>(b2);
                const DecodedRune decoded = decodeRune(bytes, 0);
                // The first byte is never ASCII here, so width 1 can only mean an invalid byte. A
                // genuine EF BF BD has width 3 and goes on to the checks below.
                if (decoded.width == 1) {
                    ASSERT_EQ(decoded.rune, kReplacementChar);
                    continue;
                }
                ASSERT_FALSE(isSurrogate(decoded.rune));
                // Encoding again gives the shortest form, which exposes overlong input: if E0 9F
                // BF were accepted as U+07FF, it would come back as DF BF and differ.
                ASSERT_EQ(encode(decoded.rune), bytes.substr(0, decoded.width))
                    << std::hex << b0 << ' ' << b1 << ' ' << b2;
            }
        }
    }
}

TEST(AppendUtf8, WritesReplacementForSurrogatesAndOutOfRange) {
    // Both ends of the high and low surrogate ranges, the first value past the last character, and
    // the largest value the type can hold.
    for (char32_t rune : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                          char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(encode(rune), "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(rune);
    }
}

// For valid text, repaired equals text. Otherwise each bad byte grows to the three bytes EF BF BD,
// so "a\xE2\x82z" goes from 4 bytes to 8.
struct ValidityCase {
    std::string_view text;
    bool valid;
    std::string_view repaired;
};

TEST(Utf8Validity, ChecksAndRepairsEachInvalidByte) {
    const ValidityCase cases[] = {
        {"", true, ""},
        {"plain.txt", true, "plain.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
        {"a\xE2\x82z", false, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ok\xFF", false, "ok\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
        EXPECT_EQ(toValidUtf8(c.text), c.repaired) << testing::PrintToString(c.text);
        // A repair must leave nothing that would need a second one.
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.text)));
    }
}

struct Utf16Case {
    std::string_view utf8;
    std::u16string_view utf16;
};

TEST(Utf16, ConvertsValidTextBothWays) {
    const Utf16Case cases[] = {
        {"", u""},
        {"name.jpg", u"name.jpg"},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"a\xF0\x9F\x98\x80z\xF4\x8F\xBF\xBF", u"a\xD83D\xDE00z\xDBFF\xDFFF"},
        {"\xEF\xBF\xBF\xEE\x80\x80", u"\xFFFF\xE000"},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
        // Takes the UTF-8 text, yet must agree with the size of the converted text.
        EXPECT_EQ(utf16Length(c.utf8), c.utf16.size()) << testing::PrintToString(c.utf8);
    }
}

TEST(Utf16, RoundTripsEveryCharacter) {
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        if (isSurrogate(rune)) continue;
        const std::string bytes = encode(rune);
        const std::u16string units = utf8ToUtf16(bytes);
        // Characters from U+10000 up need a surrogate pair, the others a single unit.
        ASSERT_EQ(units.size(), rune < 0x10000 ? 1u : 2u);
        ASSERT_EQ(utf16Length(bytes), units.size());
        ASSERT_EQ(utf16ToUtf8(units), bytes) << std::hex << static_cast<unsigned>(rune);
    }
}

// Tested in one direction only, since the replacement character converts back to FFFD and not to
// the lone surrogate. In the last case the first D83D is replaced while the second still pairs
// with DE00.
TEST(Utf16, ReplacesLoneSurrogates) {
    const Utf16Case cases[] = {
        {"\xEF\xBF\xBD", u"\xD800"},
        {"\xEF\xBF\xBD", u"\xDC00"},
        {"a\xEF\xBF\xBD", u"a\xD83D"},
        {"\xEF\xBF\xBDz", u"\xD83Dz"},
        {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},
        {"\xEF\xBF\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
    }
}

TEST(Utf16, TurnsEachInvalidByteIntoOneReplacementUnit) {
    EXPECT_EQ(utf8ToUtf16("\xE2\x82"), u"\xFFFD\xFFFD");
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");
    EXPECT_EQ(utf8ToUtf16("x\xC0\x80y"), u"x\xFFFD\xFFFDy");
    // One unit each for x and y, and one for each of the two bad bytes.
    EXPECT_EQ(utf16Length("x\xC0\x80y"), 4u);
}

struct LengthCase {
    std::string_view text;
    std::size_t utf16Units;
    std::size_t runes;
};

TEST(Lengths, CountUnitsAndCharacters) {
    // The two counts differ only for characters above U+FFFF: "a", the euro sign and the emoji are
    // 3 runes but 1 + 1 + 2 = 4 units. Bad bytes add one to both.
    const LengthCase cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"\xF0\x9F\x98\x80", 2, 1},
        {"a\xE2\x82\xAC\xF0\x9F\x98\x80", 4, 3},
        {"\xE2\x82", 2, 2},
        {"\xED\xA0\x80", 3, 3},
        {"\xF4\x90\x80\x80z", 5, 5},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(utf16Length(c.text), c.utf16Units) << testing::PrintToString(c.text);
        EXPECT_EQ(runeCount(c.text), c.runes) << testing::PrintToString(c.text);
    }
}

struct FirstRunesCase {
    std::string_view text;
    std::size_t count;
    std::string_view expected;
};

// A count beyond the end gives the whole text. A bad byte uses up one of the count, so one rune of
// "\xE2\x82z" is the single byte E2, left as it is and not repaired.
TEST(FirstRunes, CutsAtCharacterBoundaries) {
    const FirstRunesCase cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"a\xF0\x9F\x98\x80z", 2, "a\xF0\x9F\x98\x80"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
        {"\xE2\x82z", 1, "\xE2"},
        {"\xE2\x82z", 2, "\xE2\x82"},
    };
    for (const FirstRunesCase& c : cases) {
        const std::string_view prefix = firstRunes(c.text, c.count);
        EXPECT_EQ(prefix, c.expected) << testing::PrintToString(c.text) << ' ' << c.count;
        // The result must be a view into the caller's text, starting at the same address, even
        // when it is empty. It therefore lives only as long as that text.
        EXPECT_EQ(prefix.data(), c.text.data());
    }
}

}  // namespace
}  // namespace ambrix
