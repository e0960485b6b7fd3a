// The language catalogue: the built-in English and Russian texts plus the
// language files a user puts into a folder. Loading never fails; every problem
// with a user file becomes a one-line warning.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "i18n/language.h"

namespace ambrix::i18n {

inline constexpr std::size_t kMaxLanguageFileBytes = 262144;
inline constexpr std::size_t kMaxWarnings = 100;

class Catalog {
public:
    // Reads the built-in languages and then every "*.json" file directly in `dir`
    // (none when `dir` is empty or missing), in byte order of their names.
    static std::shared_ptr<const Catalog> load(std::string_view dir);

    // Every language: English, Russian, then the rest by lower-cased name and code.
    std::vector<std::shared_ptr<const Language>> list() const;
    // The language with the (lower-cased) code, else English.
    std::shared_ptr<const Language> select(std::string_view code) const;
    // Problems met while loading, in order, at most 100: "file.json: message".
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    void warn(std::string warning);
    void loadFile(const std::string& dir, const std::string& entryName, std::vector<std::string>& claimed);

    std::map<std::string, std::shared_ptr<const Language>, std::less<>> languages_;
    std::vector<std::string> warnings_;
};

// What one language file holds once decoded and normalised.
struct RawLanguage {
    std::string code;
    std::string name;
    // A member of "strings" is a text, or an object of plural forms named by
    // CLDR's categories ({"one": "…", "other": "…"}).
    TextMap strings;
    // Members whose plural forms could not be read, with the problem: left out
    // of `strings`, and a warning each when the file is loaded.
    std::map<std::string, std::string, std::less<>> malformed;
};

// Decodes the bytes of one language file: UTF-8, an optional byte-order mark,
// exactly one JSON object; code and name normalised and checked, the texts
// present. Fails with a plain error: "not UTF-8", the JSON reader's text,
// "trailing JSON content" or "expected a valid code, name and strings object".
Result<RawLanguage> decodeLanguage(std::string_view data);

// True when both texts hold the same set of distinct placeholders.
bool samePlaceholders(std::string_view reference, std::string_view text);
// The same for catalogue entries: every form of `entry` against the "other" form
// of `reference`.
bool sameEntryPlaceholders(const Text& reference, const Text& entry);

// Not empty, at most 8192 bytes, no control character but tab, line feed and
// carriage return.
bool validText(std::string_view text);
// A catalogue entry: its text, or every plural form it has (at least one).
bool validEntry(const Text& entry);

// Whether a language file may give `key` plural forms: the English text has
// them, or shows a {count}.
bool mayHavePluralForms(std::string_view key);

// The built-in English language; its texts are also its fallback.
const Language& builtinEnglish();
// The built-in English texts, the reference of every check.
const TextMap& builtinEnglishTexts();

}  // namespace ambrix::i18n
