// One loaded language: its own texts with the built-in English texts behind them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "i18n/message.h"

namespace ambrix::i18n {

using TextMap = std::map<std::string, std::string, std::less<>>;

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
    const std::string* lookup(std::string_view key) const;

    std::shared_ptr<const TextMap> strings_;
    std::shared_ptr<const TextMap> fallback_;
};

// "%.1f" of `value`, correctly rounded on every platform.
std::string formatOneDecimal(double value);

}  // namespace ambrix::i18n
