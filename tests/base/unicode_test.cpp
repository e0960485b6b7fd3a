/*
 * Pins down the character classes, simple lower casing, trimming, quoting and display escaping
 * with tables of inputs and expected results. Single-character tables sit on the edges of ranges,
 * and two loops over the code points up to U+10FFFF check rules that must hold between functions.
 * The text tables go on to whole UTF-8 strings, where invalid bytes matter as much as valid ones.
 * Test cases share no state, so a new row can go anywhere in its table.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf.h"

namespace ambrix {
namespace {

// The rune is a plain number, not UTF-8 text, so a row can hold values no valid text contains,
// such as the surrogate U+D800 or 0x110000, one past the last code point.
struct PropertyCase {
    char32_t rune;
    bool expected;
};

// Names a character in failure messages, padded to at least four digits: 9 gives U+0009, 0x1F600
// gives U+1F600. Even eight digits need only 11 bytes with the prefix and the terminator, so 16
// suffice.
std::string hexName(char32_t rune) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(rune));
    return name;
}

// U+180E, U+200B, U+2060 and U+FEFF look like spaces but lack the property. 0x10020 and 0x110020
// end in the same 16 bits as a space, so a lookup that cut the rune short would wrongly accept
// them.
TEST(IsWhiteSpace, FollowsTheWhiteSpaceProperty) {
    const PropertyCase cases[] = {
        {U'\t', true},   {U'\n', true},   {U'\v', true},   {U'\f', true},   {U'\r', true},
        {U' ', true},    {0x0085, true},  {0x00A0, true},  {0x1680, true},  {0x2000, true},
        {0x2007, true},  {0x200A, true},  {0x2028, true},  {0x2029, true},  {0x202F, true},
        {0x205F, true},  {0x3000, true},  {0x0008, false}, {0x000E, false}, {0x001C, false},
        {0x001F, false}, {U'a', false},   {0x00AD, false}, {0x180E, false}, {0x200B, false},
        {0x2060, false}, {0xFEFF, false}, {0x3001, false}, {0x10020, false}, {0x110020, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(isWhiteSpace(c.rune), c.expected) << hexName(c.rune);
}

// Neighbours on both sides of a range fix its ends: U+200A is out and U+200B in, U+2064 in and
// U+2065 out, U+E007F in and U+E0080 out.
TEST(IsFormat, FollowsCategoryCf) {
    const PropertyCase cases[] = {
        {0x00AD, true},  {0x200B, true},  {0x200C, true},   {0x200D, true},   {0x200E, true},
        {0x200F, true},  {0x202A, true},  {0x202B, true},   {0x202C, true},   {0x202D, true},
        {0x202E, true},  {0x2060, true},  {0x2061, true},   {0x2062, true},   {0x2063, true},
        {0x2064, true},  {0xFEFF, true},  {0x110BD, true},  {0xE0001, true},  {0xE007F, true},
        {0x0000, false}, {U'a', false},   {0x00A0, false},  {0x200A, false},  {0x2010, false},
        {0x2065, false}, {0xFEFE, false}, {0xE0000, false}, {0xE0080, false}, {0x110000, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(isFormat(c.rune), c.expected) << hexName(c.rune);
}

// This set is wider than isFormat(): it also holds unassigned characters such as U+2065 and
// letters such as the filler U+3164. U+2800 stays out although it shows nothing, which is why
// drawsBlank() has to add it.
TEST(IsDefaultIgnorable, FollowsTheProperty) {
    const PropertyCase cases[] = {
        {0x00AD, true},  {0x034F, true},  {0x115F, true},  {0x1160, true},  {0x17B4, true},
        {0x180B, true},  {0x200B, true},  {0x2065, true},  {0x3164, true},  {0xFE00, true},
        {0xFE0F, true},  {0xFEFF, true},  {0xFFA0, true},  {0xFFF0, true},  {0x1BCA0, true},
        {0x1D173, true}, {0xE0000, true}, {0xE0100, true}, {0xE01EF, true}, {0xE0FFF, true},
        {U' ', false},   {U'a', false},   {0x00A0, false}, {0x1161, false}, {0x2800, false},
        {0x3000, false}, {0x3165, false}, {0xFE10, false}, {0xE1000, false}, {0x110000, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(isDefaultIgnorable(c.rune), c.expected) << hexName(c.rune);
}

// Not simply the union of the two sets above: tab, newline and U+0085 are white space yet must
// give false here, while U+2028 gives true. U+2801, with one dot, is the visible neighbour of the
// blank U+2800.
TEST(DrawsBlank, CoversSpacesIgnorablesAndTheBrailleBlank) {
    const PropertyCase cases[] = {
        {U' ', true},    {0x00A0, true},  {0x1680, true},  {0x2003, true},  {0x2028, true},
        {0x3000, true},  {0x115F, true},  {0x3164, true},  {0xFFA0, true},  {0xFE0F, true},
        {0x200B, true},  {0xE0100, true}, {0x2800, true},  {U'\t', false},  {U'\n', false},
        {0x0085, false}, {U'a', false},   {U'_', false},   {0x2801, false}, {0x3165, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(drawsBlank(c.rune), c.expected) << hexName(c.rune);
}

TEST(IsControl, CoversC0DeleteAndC1) {
    const PropertyCase cases[] = {
        {0x0000, true}, {0x001F, true}, {0x007F, true}, {0x0080, true}, {0x009F, true},
        {0x0020, false}, {0x007E, false}, {0x00A0, false}, {0x2028, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(isControl(c.rune), c.expected) << hexName(c.rune);
}

// U+0020 is the one space accepted; U+00A0 and U+3000 are not. Unassigned U+0378, surrogates,
// private use and noncharacters are refused, but U+FFFD is an ordinary symbol and passes.
TEST(IsPrintable, AcceptsLettersMarksNumbersPunctuationSymbolsAndSpace) {
    const PropertyCase cases[] = {
        {U' ', true},      {U'~', true},     {U'a', true},      {0x00E9, true},   {0x0301, true},
        {0x0664, true},    {0x00BF, true},   {0x20AC, true},    {0xFFFD, true},   {0x1F600, true},
        {0x20000, true},   {0x0000, false},  {0x007F, false},   {0x0085, false},  {0x00A0, false},
        {0x00AD, false},   {0x0378, false},  {0x2028, false},   {0x3000, false},  {0xD800, false},
        {0xE000, false},   {0xFFFE, false},  {0xE0001, false},  {0x10FFFF, false}, {0x110000, false},
    };
    for (const PropertyCase& c : cases) EXPECT_EQ(isPrintable(c.rune), c.expected) << hexName(c.rune);
}

// The categories are disjoint, so a table that leaks one into another is wrong.
TEST(Properties, PrintableExcludesControlFormatAndOtherSpace) {
    // The loop variable ends at 0x110000, which char32_t can hold, so the loop stops. The
    // assertions are fatal so that a broken table reports one character instead of many thousands.
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        if (!isPrintable(rune)) continue;
        ASSERT_FALSE(isControl(rune)) << hexName(rune);
        ASSERT_FALSE(isFormat(rune)) << hexName(rune);
        ASSERT_TRUE(rune == U' ' || !isWhiteSpace(rune)) << hexName(rune);
    }
}

struct LowerCase {
    char32_t upper;
    char32_t lower;
};

// One character in, one out, even where full Unicode lowering gives two: U+0130 becomes a plain i
// without the combining dot. Characters with no mapping come back unchanged, including 0x110000,
// which is out of range. U+2C62 to U+026B and U+A77D to U+1D79 are far jumps that a small offset
// could not hold.
TEST(SimpleLower, MapsOneCharacterToOne) {
    const LowerCase cases[] = {
        {U'A', U'a'},         {U'Z', U'z'},         {U'a', U'a'},         {U'1', U'1'},
        {U'[', U'['},         {0x00C4, 0x00E4},     {0x00D7, 0x00D7},     {0x03A3, 0x03C3},
        {0x03C2, 0x03C2},     {0x0130, U'i'},       {0x0131, 0x0131},     {0x0416, 0x0436},
        {0x0100, 0x0101},     {0x0101, 0x0101},     {0x01C5, 0x01C6},     {0x1E9E, 0x00DF},
        {0x212A, U'k'},       {0x2C62, 0x026B},     {0xA77D, 0x1D79},     {0xFF21, 0xFF41},
        {0x10400, 0x10428},   {0x1E921, 0x1E943},   {0x1E922, 0x1E922},   {0x20AC, 0x20AC},
        {0x110000, 0x110000},
    };
    for (const LowerCase& c : cases) {
        EXPECT_EQ(static_cast<unsigned>(simpleLower(c.upper)), static_cast<unsigned>(c.lower))
            << hexName(c.upper);
    }
}

// A second pass must change nothing, so text lowered twice still compares equal to text lowered
// once.
TEST(SimpleLower, IsIdempotentAndStaysInRange) {
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        const char32_t lower = simpleLower(rune);
        ASSERT_LE(lower, char32_t{0x10FFFF}) << hexName(rune);
        ASSERT_EQ(simpleLower(lower), lower) << hexName(rune);
    }
}

// A view made from a bare literal ends at the first NUL, so an input holding a NUL byte needs an
// explicit length, as one of the quote cases has.
struct TextCase {
    std::string_view input;
    std::string_view expected;
};

// Each invalid byte becomes its own U+FFFD: the cut sequence E2 82 yields two. The result may
// differ in length from the input, as the two bytes of U+0130 shrink to one. Literals are split
// after \xFF because the B would otherwise be read as another hex digit.
TEST(ToLower, LowersEveryCharacterAndReplacesInvalidBytes) {
    const TextCase cases[] = {
        {"", ""},
        {"README.TXT", "readme.txt"},
        {"\xC3\x84pfel \xD0\x96UK", "\xC3\xA4pfel \xD0\xB6uk"},
        // Simple mapping: no final-sigma rule.
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},
        {"\xC4\xB0stanbul", "istanbul"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"A\xFF" "B\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(toLower(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

// Trimming from the end has to decode whole characters. A stray 0x80 after U+00A0 stops it, so the
// space before that byte stays, while U+3000 after a stray 0x80 is removed whole and the stray
// byte kept.
TEST(TrimSpace, RemovesWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80\xC2\xA0", ""},
        {"  a b  ", "a b"},
        {"\xE3\x80\x80photo.jpg\xC2\xA0", "photo.jpg"},
        {"\xE2\x80\xAF" "x\xE2\x80\x87", "x"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"\x1C" "x\x1F", "\x1C" "x\x1F"},
        // Invalid bytes are not space, even 0xA0 or a cut U+3000.
        {" \xA0 ", "\xA0"},
        {" \xC2 ", "\xC2"},
        {"x\xE3\x80", "x\xE3\x80"},
        {"x \x80", "x \x80"},
        {"x\xC2\xA0\x80", "x\xC2\xA0\x80"},
        {"\x80\xE3\x80\x80", "\x80"},
        {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
    };
    for (const TextCase& c : cases) {
        const std::string_view trimmed = trimSpace(c.input);
        EXPECT_EQ(trimmed, c.expected) << testing::PrintToString(c.input);
        // The result must be a window into the input, not a view of other storage. An empty result
        // is left out, since where it points is not part of what is checked.
        if (!trimmed.empty()) {
            EXPECT_GE(trimmed.data(), c.input.data());
            EXPECT_LE(trimmed.data() + trimmed.size(), c.input.data() + c.input.size());
        }
    }
}

class QuoteTest : public testing::TestWithParam<TextCase> {};

TEST_P(QuoteTest, QuotesLikeGo) {
    EXPECT_EQ(quote(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(
        TextCase{"", R"("")"},
        TextCase{"photo 1.jpg", R"("photo 1.jpg")"},
        TextCase{R"(a"b\c)", R"("a\"b\\c")"},
        TextCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        TextCase{std::string_view("\x00", 1), R"("\x00")"},
        TextCase{"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
        TextCase{"\x7f", R"("\x7f")"},
        TextCase{"\xff", R"("\xff")"},
        TextCase{"\xE2\x82", R"("\xe2\x82")"},
        TextCase{"\xED\xA0\x80", R"("\xed\xa0\x80")"},
        TextCase{"\xC2\x85", R"("\u0085")"},
        TextCase{"\xC2\xA0", R"("\u00a0")"},
        TextCase{"\xC2\xAD", R"("\u00ad")"},
        TextCase{"\xE2\x80\xA8", R"("\u2028")"},
        TextCase{"\xEE\x80\x80", R"("\ue000")"},
        TextCase{"\xF3\xA0\x80\x81", R"("\U000e0001")"},
        TextCase{"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
        TextCase{"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        TextCase{"e\xCC\x81", "\"e\xCC\x81\""},
        TextCase{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        TextCase{"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        TextCase{"a\xEF\xBF\xBD\xBD", "\"a\xEF\xBF\xBD\\xbd\""}));

// The limit counts characters of the result, not bytes, with escapes at their written length and
// the ellipsis included.
struct ShownCase {
    std::string_view input;
    std::size_t maxChars;
    std::string_view expected;
};

// What a terminal or a window must never receive raw: anything that moves the
// cursor, starts an escape sequence, breaks the line or reorders the text.
TEST(ShownTextTest, EscapesWhatCouldSteerTheDisplayAndCutsLongTexts) {
    constexpr std::size_t kAll = std::string_view::npos;
    // Unlike quote(), this adds no outer quotes and leaves backslashes, quotes and wide spaces
    // alone. With a limit of 10, eleven letters become nine and the ellipsis. In the escape case
    // seven letters plus the four characters of \x1b would make 11, so the whole escape goes; with
    // a limit of 6, two letters and one escape fit exactly.
    const ShownCase cases[] = {
        {"Pixel 7", kAll, "Pixel 7"},
        {"\x1b[2J\x1b[HPwned", kAll, R"(\x1b[2J\x1b[HPwned)"},
        {"Phone\nFake  198.51.100.9:1", kAll, R"(Phone\nFake  198.51.100.9:1)"},
        {"a\rb\tc", kAll, R"(a\rb\tc)"},
        {"\xC2\x9B" "31m", kAll, R"(\u009b31m)"},                    // C1 control sequence introducer
        {"abc\xE2\x80\xAEgpj.exe", kAll, R"(abc\u202egpj.exe)"},     // right-to-left override
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", kAll, R"(x\u2028y\u2029z)"},  // line and paragraph separators
        {"zero\xE2\x80\x8Bwidth", kAll, R"(zero\u200bwidth)"},
        {"bad\xFF", kAll, R"(bad\xff)"},
        {R"(C:\Users\"x")", kAll, R"(C:\Users\"x")"},
        {"no\xC2\xA0" "break\xE3\x80\x80wide", kAll, "no\xC2\xA0" "break\xE3\x80\x80wide"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", kAll, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcdefghi\xE2\x80\xA6"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        {"abcdefg\x1bhij", 10, "abcdefg\xE2\x80\xA6"},  // never half an escape
        {"ab\x1b", 6, R"(ab\x1b)"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(shownText(c.input, c.maxChars), c.expected) << testing::PrintToString(std::string(c.input));
    }
}

TEST(ShownTextTest, AWholeMaximalReplyBecomesOneShortLine) {
    const std::string reply(65535, '\n');
    // Each newline takes two characters as \n. One of the 240 is kept for the ellipsis, leaving
    // 239: 119 escapes use 238, and a 120th would not fit.
    const std::string shown = shownText(reply, 240);
    EXPECT_EQ(runeCount(shown), 239u);  // 119 whole escapes and the ellipsis
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6"));
}

}  // namespace
}  // namespace ambrix

