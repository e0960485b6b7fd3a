// One loaded language: its own texts with the built-in English texts behind them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "i18n/message.h"
#include "i18n/plural.h"

namespace ambrix::i18n {

// One catalogue text: a single text, or forms chosen by the plural category of
// the integer argument "count" in the text's language (CLDR's rules). An absent
// form is empty; a text whose forms are all empty counts as missing.
class Text {
public:
    Text() = default;
    Text(std::string single) { forms_[kOther] = std::move(single); }
    Text(const char* single) : Text(std::string(single)) {}
    static Text plural(std::array<std::string, kPluralCategoryCount> forms);

    bool isPlural() const { return plural_; }
    bool empty() const;
    // The form of `category` as written, empty when absent; a single text is its
    // "other" form.
    const std::string& form(PluralCategory category) const { return forms_[static_cast<std::size_t>(category)]; }
    // The form of `category`, else the "other" form; empty when neither exists.
    const std::string& choose(PluralCategory category) const;
    // Every form, "zero" to "other", absent ones empty.
    const std::array<std::string, kPluralCategoryCount>& forms() const { return forms_; }

    friend bool operator==(const Text&, const Text&) = default;

private:
    static constexpr std::size_t kOther = static_cast<std::size_t>(PluralCategory::other);
    std::array<std::string, kPluralCategoryCount> forms_;
    bool plural_ = false;
};

using TextMap = std::map<std::string, Text, std::less<>>;

// Placeholders: "{" name "}", the name an ASCII letter or underscore followed by
// ASCII letters, digits and underscores.
inline constexpr std::string_view kPlaceholderPattern = R"(\{[A-Za-z_][A-Za-z0-9_]*\})";

// Never changed once built, so any thread may render with it.
class Language {
public:
    Language(std::string code, std::string name, std::shared_ptr<const TextMap> strings,
             std::shared_ptr<const TextMap> fallback);

    const std::string code;  // lower case, unique within a catalogue
    const std::string name;  // shown in the language list

    // Render of `key` with no arguments.
    std::string t(std::string_view key) const;
    // The text of `key` (own text, else English, else "[key]") with every
    // "{name}" of the given arguments replaced in one left-to-right pass. Never fails.
    // A text with plural forms takes the form of the category of the integer
    // argument "count" (by this language's rule for its own texts, English's for
    // the English ones), else its "other" form, else the English text; without
    // an integer "count", the "other" form.
    std::string render(std::string_view key, const ArgMap* args) const;
    std::string render(const Message& message) const { return render(message.key, message.args.get()); }
    // The text for an error: its first LocalError rendered in this language, else
    // the error's own text; "unknown error" (translated) for the empty Error.
    std::string formatError(const Error& error) const;

    const TextMap& strings() const { return *strings_; }

    // A byte count as this language writes sizes ("512 B", "18.6 MiB").
    std::string formatSize(std::int64_t count) const;

private:
    std::string value(const Value& argument) const;
    const std::string* lookup(std::string_view key, const ArgMap* args) const;

    std::shared_ptr<const TextMap> strings_;
    std::shared_ptr<const TextMap> fallback_;
    PluralRule rule_;
};

// "%.1f" of `value`, correctly rounded on every platform.
std::string formatOneDecimal(double value);

}  // namespace ambrix::i18n
