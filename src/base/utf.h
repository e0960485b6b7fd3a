// UTF-8 and UTF-16 conversions. Invalid UTF-8 is never rejected here: each byte
// that does not start a valid sequence stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ambrix {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
    char32_t rune;      // kReplacementChar for an invalid byte
    std::size_t width;  // bytes consumed: 1 to 4; 1 for an invalid byte
};

// Decodes the character at `pos` (< text.size()). Overlong forms, surrogates
// encoded in UTF-8, values above U+10FFFF and cut sequences are invalid; then
// exactly one byte is consumed.
DecodedRune decodeRune(std::string_view text, std::size_t pos);

bool isValidUtf8(std::string_view text);

// Appends the UTF-8 encoding of `rune`; surrogates and values above U+10FFFF
// are written as U+FFFD.
void appendUtf8(std::string& out, char32_t rune);

// The text with every invalid byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// UTF-8 to UTF-16: characters above U+FFFF become surrogate pairs, each invalid
// byte one U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8: a surrogate pair becomes one character, any lone surrogate U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

#ifdef _WIN32
// The same conversions for the wide strings of the Windows API.
std::wstring toWide(std::string_view text);
std::string fromWide(std::wstring_view text);
#endif

// The number of UTF-16 code units the text converts to (invalid bytes count one each).
std::size_t utf16Length(std::string_view text);

// The number of characters (code points, invalid bytes counting one each).
std::size_t runeCount(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view firstRunes(std::string_view text, std::size_t count);

}  // namespace ambrix
