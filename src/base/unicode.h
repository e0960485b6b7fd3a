// Character properties from the generated Unicode tables, and the text helpers
// built on them.
#pragma once

#include <string>
#include <string_view>

namespace ambrix {

// U+0000 to U+001F and U+007F to U+009F.
bool isControl(char32_t rune);
// General category Cf (format characters such as U+00AD, U+200B, U+FEFF).
bool isFormat(char32_t rune);
// The Unicode White_Space property (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isWhiteSpace(char32_t rune);
// General category Zs: the blanks that keep a line one line (the space, the
// no-break space, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000).
bool isSpaceSeparator(char32_t rune);
// The Default_Ignorable_Code_Point property: characters that draw nothing
// unless a font gives them a glyph of their own. The Hangul fillers (U+115F,
// U+1160, U+3164, U+FFA0), variation selectors, the combining grapheme joiner,
// format characters such as U+00AD, U+200B and U+FEFF, and code points kept
// unassigned for such use.
bool isDefaultIgnorable(char32_t rune);
// Whether the character draws as a blank or as nothing at all: white space
// other than the controls, a default-ignorable character, or U+2800 (braille
// pattern blank).
bool drawsBlank(char32_t rune);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: the
// characters that a quoted text shows as they are.
bool isPrintable(char32_t rune);
// The simple (one character to one character) lower-case mapping.
char32_t simpleLower(char32_t rune);

// Every character lower-cased by the simple mapping; invalid bytes become U+FFFD.
std::string toLower(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trimSpace(std::string_view text);

// The text in double quotes with backslash escapes: \" and \\; \a \b \f \n \r
// \t \v; other control characters below U+0080 and DEL as \xNN; an invalid byte as
// \xNN; other non-printable characters as \uNNNN or \UNNNNNNNN. Printable
// characters stand as they are.
std::string quote(std::string_view text);

// The text made harmless to show on a terminal or in a window, on one line:
// characters that are not printable (control and format characters, line and
// paragraph separators, private-use and unassigned ones) are escaped as quote
// escapes them, and invalid bytes as \xNN; printable characters, spaces, " and
// \ stand as they are. A result longer than `maxChars` characters is cut
// between two characters or escapes and ends with "…" (maxChars in all).
std::string shownText(std::string_view text, std::size_t maxChars = std::string_view::npos);

}  // namespace ambrix
