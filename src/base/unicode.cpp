#include "base/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/utf.h"

namespace ambrix {

namespace {

// Entry types of the generated tables. Characters up to U+FFFF, nearly all that
// occur in practice, use 16-bit entries, which halves the size of the tables.
struct Range16 {
    std::uint16_t first;
    std::uint16_t last;
};

struct Range32 {
    std::uint32_t first;
    std::uint32_t last;
};

// first, first + stride, ... up to last lower-case to themselves plus delta.
// BMP characters lower-case within the BMP, so the 16-bit delta is applied
// modulo 2^16.
struct LowerRun16 {
    std::uint16_t first;
    std::uint16_t last;
    std::uint16_t stride;
    std::uint16_t delta;
};

struct LowerRun32 {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t stride;
    std::int32_t delta;
};

#include "base/unicode_tables.inc"

constexpr char32_t kLastBmpRune = 0xFFFF;

// The entry with the greatest `first` not above `rune`, or nullptr. Entries
// cover disjoint intervals, so only this one can contain `rune`.
template <typename Entry>
const Entry* candidateEntry(std::span<const Entry> table, char32_t rune) {
    const auto after = std::upper_bound(table.begin(), table.end(), rune,
                                        [](char32_t r, const Entry& entry) { return r < entry.first; });
    return after == table.begin() ? nullptr : &*(after - 1);
}

template <typename Range>
bool inRanges(std::span<const Range> table, char32_t rune) {
    const Range* range = candidateEntry(table, rune);
    return range != nullptr && rune <= range->last;
}

bool inTable(std::span<const Range16> bmp, std::span<const Range32> supplementary, char32_t rune) {
    return rune <= kLastBmpRune ? inRanges(bmp, rune) : inRanges(supplementary, rune);
}

// The run's delta applied to `rune`, or `rune` when the run skips it.
template <typename Run>
std::uint32_t applyRun(const Run* run, char32_t rune) {
    if (run == nullptr || rune > run->last || (rune - run->first) % run->stride != 0) return rune;
    return static_cast<std::uint32_t>(rune + static_cast<std::uint32_t>(run->delta));
}

bool isAsciiWhiteSpace(char32_t rune) { return rune == ' ' || (rune >= '\t' && rune <= '\r'); }

// Where the last character of `text` (non-empty) starts. Scanning back to its
// lead byte and decoding forward from there yields the same characters as
// decoding the whole text from the front.
std::size_t lastRuneStart(std::string_view text) {
    const std::size_t end = text.size();
    const auto isLeadByte = [&text](std::size_t pos) { return (text[pos] & 0xC0) != 0x80; };
    std::size_t start = end - 1;
    const std::size_t limit = end >= 4 ? end - 4 : 0;
    while (start > limit && !isLeadByte(start)) --start;
    return decodeRune(text, start).width == end - start ? start : end - 1;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0xF]);
    }
}

// The short escape of a C control character, or 0 when it has none.
char shortEscape(char32_t rune) {
    switch (rune) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}


void appendEscapedRune(std::string& out, char32_t rune, bool escapeQuotes = true) {
    if (escapeQuotes && (rune == '"' || rune == '\\')) {
        out.push_back('\\');
        out.push_back(static_cast<char>(rune));
    } else if (isPrintable(rune) || (!escapeQuotes && isSpaceSeparator(rune))) {
        appendUtf8(out, rune);
    } else if (const char escape = shortEscape(rune); escape != 0) {
        out.push_back('\\');
        out.push_back(escape);
    } else if (rune < 0x20 || rune == 0x7F) {
        out.append("\\x");
        appendHex(out, rune, 2);
    } else if (rune <= kLastBmpRune) {
        out.append("\\u");
        appendHex(out, rune, 4);
    } else {
        out.append("\\U");
        appendHex(out, rune, 8);
    }
}

}  // namespace

bool isControl(char32_t rune) { return rune <= 0x1F || (rune >= 0x7F && rune <= 0x9F); }

bool isFormat(char32_t rune) {
    if (rune < 0x80) return false;
    return inTable(kFormat16, kFormat32, rune);
}

bool isWhiteSpace(char32_t rune) {
    if (rune < 0x80) return isAsciiWhiteSpace(rune);
    return inTable(kWhiteSpace16, kWhiteSpace32, rune);
}

bool isSpaceSeparator(char32_t rune) {
    return isWhiteSpace(rune) && !isControl(rune) && rune != 0x2028 && rune != 0x2029;
}

bool isDefaultIgnorable(char32_t rune) {
    if (rune < 0x80) return false;
    return inTable(kDefaultIgnorable16, kDefaultIgnorable32, rune);
}

bool drawsBlank(char32_t rune) {
    constexpr char32_t kBraillePatternBlank = 0x2800;
    if (isControl(rune)) return false;
    return isWhiteSpace(rune) || isDefaultIgnorable(rune) || rune == kBraillePatternBlank;
}

bool isPrintable(char32_t rune) {
    if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
    return inTable(kPrintable16, kPrintable32, rune);
}

char32_t simpleLower(char32_t rune) {
    if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + ('a' - 'A') : rune;
    if (rune <= kLastBmpRune) {
        const LowerRun16* run = candidateEntry<LowerRun16>(kLowerRuns16, rune);
        return static_cast<std::uint16_t>(applyRun(run, rune));
    }
    return applyRun(candidateEntry<LowerRun32>(kLowerRuns32, rune), rune);
}

std::string toLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedRune decoded = decodeRune(text, pos);
        appendUtf8(out, simpleLower(decoded.rune));
        pos += decoded.width;
    }
    return out;
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        const DecodedRune first = decodeRune(text, 0);
        if (!isWhiteSpace(first.rune)) break;
        text.remove_prefix(first.width);
    }
    while (!text.empty()) {
        const std::size_t start = lastRuneStart(text);
        if (!isWhiteSpace(decodeRune(text, start).rune)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedRune decoded = decodeRune(text, pos);
        // A width-1 U+FFFD is an invalid byte; a genuine U+FFFD is three bytes.
        if (decoded.width == 1 && decoded.rune == kReplacementChar) {
            out.append("\\x");
            appendHex(out, static_cast<unsigned char>(text[pos]), 2);
        } else {
            appendEscapedRune(out, decoded.rune);
        }
        pos += decoded.width;
    }
    out.push_back('"');
    return out;
}

std::string shownText(std::string_view text, std::size_t maxChars) {
    static constexpr std::string_view kEllipsis = "\u2026";
    std::string out;
    out.reserve(std::min(text.size(), std::size_t{4096}));
    std::size_t chars = 0;
    std::size_t pos = 0;
    // Where the text would be cut, and its length there, once the result
    // reaches the last character that leaves room for the ellipsis.
    std::size_t cutAt = std::string::npos;
    while (pos < text.size()) {
        const DecodedRune decoded = decodeRune(text, pos);
        std::string piece;
        if (decoded.width == 1 && decoded.rune == kReplacementChar) {
            piece = "\\x";
            appendHex(piece, static_cast<unsigned char>(text[pos]), 2);
        } else {
            appendEscapedRune(piece, decoded.rune, false);
        }
        const std::size_t pieceChars = runeCount(piece);
        if (maxChars != std::string_view::npos && chars + pieceChars + 1 > maxChars && cutAt == std::string::npos) {
            cutAt = out.size();
        }
        if (maxChars != std::string_view::npos && chars + pieceChars > maxChars) {
            out.resize(cutAt);
            out.append(kEllipsis);
            return out;
        }
        out += piece;
        chars += pieceChars;
        pos += decoded.width;
    }
    return out;
}

}  // namespace ambrix
