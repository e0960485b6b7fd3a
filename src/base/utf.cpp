/*
 * Converts text between UTF-8 and UTF-16, and checks, counts or cuts UTF-8 by character.
 * decodeRune picks a decoder from the lead byte; a malformed sequence yields U+FFFD with width 1,
 * so the caller moves on by one byte and decodes afresh there. forEachRune drives this for the
 * conversions and counts, while appendUtf8 and appendUtf16 encode the results. No state is kept
 * between calls, and positions are byte offsets.
 */
#include "base/utf.h"

#include <cstdint>

namespace ambrix {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;

// Width 1 tells a failure from a genuine U+FFFD, which takes three bytes. Only one byte is
// consumed, so a good character after a truncated sequence survives: E2 82 41 decodes to U+FFFD,
// U+FFFD, 'A'.
constexpr DecodedRune kInvalidByte{kReplacementChar, 1};

// char may be signed; without the cast, bytes from 0x80 up could compare as negative numbers.
std::uint8_t byteAt(std::string_view text, std::size_t pos) {
    return static_cast<std::uint8_t>(text[pos]);
}

bool isAscii(std::uint8_t byte) { return byte < 0x80; }

// True when text[pos] exists and lies in [low, high]. The lead byte decides the
// range of the first continuation byte; this is what rules out overlong forms,
// encoded surrogates and values above U+10FFFF without decoding them first.
bool continuationIn(std::string_view text, std::size_t pos, std::uint8_t low, std::uint8_t high) {
    // Text that ends inside a sequence counts as a mismatch, which keeps the decoders from reading
    // past the end.
    if (pos >= text.size()) return false;
    const std::uint8_t byte = byteAt(text, pos);
    return byte >= low && byte <= high;
}

bool isContinuation(std::string_view text, std::size_t pos) {
    return continuationIn(text, pos, 0x80, 0xBF);
}

// The low six bits of a continuation byte; the decoders check the byte's range before they call
// this.
char32_t payload(std::string_view text, std::size_t pos) {
    return byteAt(text, pos) & 0x3F;
}

DecodedRune decodeTwoBytes(std::string_view text, std::size_t pos) {
    if (!isContinuation(text, pos + 1)) return kInvalidByte;
    // C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
    const char32_t rune = (char32_t{byteAt(text, pos)} & 0x1F) << 6 | payload(text, pos + 1);
    return {rune, 2};
}

DecodedRune decodeThreeBytes(std::string_view text, std::size_t pos) {
    const std::uint8_t lead = byteAt(text, pos);
    // After E0, a second byte below A0 would encode a value under U+0800; after ED, one above 9F
    // would encode U+D800 to U+DFFF.
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // shortest form only
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (!continuationIn(text, pos + 1, low, high) || !isContinuation(text, pos + 2)) {
        return kInvalidByte;
    }
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    const char32_t rune =
        (char32_t{lead} & 0x0F) << 12 | payload(text, pos + 1) << 6 | payload(text, pos + 2);
    return {rune, 3};
}

DecodedRune decodeFourBytes(std::string_view text, std::size_t pos) {
    const std::uint8_t lead = byteAt(text, pos);
    // After F0, a second byte below 90 would encode a value under U+10000, which has a shorter
    // form.
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;   // shortest form only
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (!continuationIn(text, pos + 1, low, high) || !isContinuation(text, pos + 2) ||
        !isContinuation(text, pos + 3)) {
        return kInvalidByte;
    }
    const char32_t rune = (char32_t{lead} & 0x07) << 18 | payload(text, pos + 1) << 12 |
                          payload(text, pos + 2) << 6 | payload(text, pos + 3);
    return {rune, 4};
}

bool isSurrogate(char32_t rune) { return rune >= kSurrogateFirst && rune <= kSurrogateLast; }

bool isHighSurrogate(char16_t unit) {
    return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// Expects a high and a low surrogate, in that order, already checked. Each carries ten bits of the
// offset from 0x10000: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, so U+1F600.
char32_t combineSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((char32_t{high} - kHighSurrogateFirst) << 10 | (char32_t{low} - kLowSurrogateFirst));
}

// Does not check `rune`; it relies on the decoder, which yields neither surrogates nor values
// above U+10FFFF.
void appendUtf16(std::u16string& out, char32_t rune) {
    if (rune < 0x10000) {
        out.push_back(static_cast<char16_t>(rune));
        return;
    }
    const char32_t offset = rune - 0x10000;
    out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10)));
    out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF)));
}

// Calls `onRune(DecodedRune)` for every character in order, skipping the
// decoder for ASCII bytes, which make up most file names.
template <typename OnRune>
void forEachRune(std::string_view text, OnRune onRune) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::uint8_t byte = byteAt(text, pos);
        const DecodedRune decoded = isAscii(byte) ? DecodedRune{byte, 1} : decodeRune(text, pos);
        onRune(decoded);
        // The width is at least 1, even for an invalid byte, so the loop always ends.
        pos += decoded.width;
    }
}

}  // namespace

// `pos` must be below text.size(), as the lead byte is read without a bounds check. The tests run
// in ascending order, so each needs only an upper bound.
DecodedRune decodeRune(std::string_view text, std::size_t pos) {
    const std::uint8_t lead = byteAt(text, pos);
    if (isAscii(lead)) return {lead, 1};
    if (lead < 0xC2) return kInvalidByte;  // continuation byte, or overlong C0/C1
    if (lead < 0xE0) return decodeTwoBytes(text, pos);
    if (lead < 0xF0) return decodeThreeBytes(text, pos);
    if (lead < 0xF5) return decodeFourBytes(text, pos);
    return kInvalidByte;
}

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (isAscii(byteAt(text, pos))) {
            ++pos;
            continue;
        }
        const DecodedRune decoded = decodeRune(text, pos);
        if (decoded.width == 1) return false;  // only invalid bytes decode non-ASCII to width 1
        pos += decoded.width;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t rune) {
    // Replacing first keeps the output valid UTF-8 whatever value is passed.
    if (rune > kMaxRune || isSurrogate(rune)) rune = kReplacementChar;
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        // The shift binds tighter than the |. U+00E9 gives C0 | 03 = C3, then 80 | 29 = A9.
        out.push_back(static_cast<char>(0xC0 | rune >> 6));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | rune >> 12));
        out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | rune >> 18));
        out.push_back(static_cast<char>(0x80 | (rune >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
}

std::string toValidUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    // An invalid byte grows from one byte to three, so the extra 8 covers four of them before the
    // string must grow.
    out.reserve(text.size() + 8);
    forEachRune(text, [&out](DecodedRune decoded) { appendUtf8(out, decoded.rune); });
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence gives more units than it has bytes, and four bytes give
    // two.
    out.reserve(text.size());
    forEachRune(text, [&out](DecodedRune decoded) { appendUtf16(out, decoded.rune); });
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size, since one unit can need three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The bound is tested before text[i + 1] is read. A high surrogate without a low one after
        // it is handled alone, and the next unit is then looked at in its own right.
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, combineSurrogates(unit, text[i + 1]));
            ++i;
        } else {
            // appendUtf8 turns a lone surrogate into U+FFFD.
            appendUtf8(out, unit);
        }
    }
    return out;
}

// Equals utf8ToUtf16(text).size() without building the string.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    forEachRune(text, [&units](DecodedRune decoded) { units += decoded.rune < 0x10000 ? 1 : 2; });
    return units;
}

// Each invalid byte counts as one character.
std::size_t runeCount(std::string_view text) {
    std::size_t count = 0;
    forEachRune(text, [&count](DecodedRune) { ++count; });
    return count;
}

// Returns a view into `text`, so it lives no longer than that storage. Text with fewer than
// `count` characters comes back whole, and a multi-byte character is never split.
std::string_view firstRunes(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        const std::uint8_t byte = byteAt(text, pos);
        pos += isAscii(byte) ? 1 : decodeRune(text, pos).width;
    }
    return text.substr(0, pos);
}

#ifdef _WIN32
// wchar_t is 16 bits wide on Windows, so the units carry over one to one.
std::wstring toWide(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string fromWide(std::wstring_view text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }
#endif

}  // namespace ambrix
