/*
 * Turns a catalogue key and its arguments into text in one language. Rendering looks the key up in
 * the language's own texts, then in the fallback, takes a plural form when a count is given, and
 * fills in the placeholders. Turning an argument into text calls back into rendering for nested
 * messages, errors and sizes, so these come out in the same language as the text around them.
 */
#include "i18n/language.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace ambrix::i18n {
namespace {

constexpr std::string_view kSizeUnits[] = {"size.bytes", "size.kib", "size.mib", "size.gib"};

template <class Number>
std::string decimal(Number number) {
    // A 64-bit integer needs at most 20 characters, sign included, so the buffer suffices and `ec`
    // goes unchecked.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    return std::string(digits, end);
}

struct Replacement {
    std::string pattern;
    std::string value;
};

// Every pattern replaced in one pass from left to right; replaced text is never
// scanned again.
std::string replaceAll(std::string_view text, const std::vector<Replacement>& replacements) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Replacement* hit = nullptr;
        if (text[i] == '{') {
            // A pattern includes its closing brace, so among names without braces none is a prefix
            // of another and the order of the list does not matter.
            for (const Replacement& r : replacements) {
                if (text.substr(i).starts_with(r.pattern)) {
                    hit = &r;
                    break;
                }
            }
        }
        if (hit) {
            out += hit->value;
            i += hit->pattern.size();
        } else {
            // A brace that opens no given pattern is copied like any other character, so a
            // placeholder without an argument stays visible.
            out += text[i++];
        }
    }
    return out;
}

// The operands of the integer argument "count", if there is one.
std::optional<PluralOperands> countOperands(const ArgMap* args) {
    if (!args) return std::nullopt;
    auto it = args->find("count");
    if (it == args->end()) return std::nullopt;
    // Just the two integer alternatives count: a text "5", a truth value or a Bytes gives no
    // operands, and the caller then takes the "other" form.
    if (const auto* s = std::get_if<std::int64_t>(&it->second.storage())) return PluralOperands::ofInteger(*s);
    if (const auto* u = std::get_if<std::uint64_t>(&it->second.storage())) return PluralOperands::ofInteger(*u);
    return std::nullopt;
}

}  // namespace

std::string formatOneDecimal(double value) {
    // The largest double has 309 digits before the point; with sign, point and one decimal that
    // makes 312 characters.
    char digits[400];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "?";
    return std::string(digits, end);
}

Text Text::plural(std::array<std::string, kPluralCategoryCount> forms) {
    Text text;
    text.forms_ = std::move(forms);
    text.plural_ = true;
    return text;
}

bool Text::empty() const {
    return std::all_of(forms_.begin(), forms_.end(), [](const std::string& form) { return form.empty(); });
}

const std::string& Text::choose(PluralCategory category) const {
    const std::string& wanted = form(category);
    return wanted.empty() ? forms_[kOther] : wanted;
}

// The parameter `code` is moved from before the rule is built, so the rule reads `this->code`.
// That works because `code` is declared, and so initialised, ahead of `rule_`.
Language::Language(std::string code, std::string name, std::shared_ptr<const TextMap> strings,
                   std::shared_ptr<const TextMap> fallback)
    : code(std::move(code)),
      name(std::move(name)),
      strings_(std::move(strings)),
      fallback_(std::move(fallback)),
      rule_(PluralRule::forCode(this->code)) {}

std::string Language::t(std::string_view key) const { return render(key, nullptr); }

const std::string* Language::lookup(std::string_view key, const ArgMap* args) const {
    static const PluralRule kEnglishRule = PluralRule::forCode("en");
    // Each source is paired with its own rule, since the forms follow the language the text is
    // written in: under CLDR, 21 is "one" in Russian but "other" in English.
    std::optional<PluralOperands> count = countOperands(args);
    const TextMap* sources[] = {strings_.get(), fallback_.get()};
    const PluralRule* rules[] = {&rule_, &kEnglishRule};
    for (int source = 0; source < 2; ++source) {
        if (!sources[source]) continue;
        auto it = sources[source]->find(key);
        if (it == sources[source]->end()) continue;
        const Text& text = it->second;
        PluralCategory category =
            text.isPlural() && count ? rules[source]->select(*count) : PluralCategory::other;
        const std::string& chosen = text.choose(category);
        // An entry whose chosen form is empty falls through to the next source. The pointer leads
        // into a map this object keeps alive, so it must not outlive that map.
        if (!chosen.empty()) return &chosen;
    }
    return nullptr;
}

std::string Language::render(std::string_view key, const ArgMap* args) const {
    if (key.empty()) return {};
    const std::string* text = lookup(key, args);
    if (!text) return std::string(1, '[').append(key).append(1, ']');
    if (!args || args->empty()) return *text;
    std::vector<Replacement> replacements;
    replacements.reserve(args->size());
    for (const auto& [name, argument] : *args) {
        std::string pattern;
        pattern.reserve(name.size() + 2);
        pattern.append(1, '{').append(name).append(1, '}');
        // Each argument is turned into text before the scan, even one the text never mentions.
        replacements.push_back({std::move(pattern), value(argument)});
    }
    return replaceAll(*text, replacements);
}

std::string Language::value(const Value& argument) const {
    return std::visit(
        [this](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) return t("error.unknown");
            else if constexpr (std::is_same_v<V, Message>) return render(v);
            else if constexpr (std::is_same_v<V, Bytes>) return formatSize(v.count);
            else if constexpr (std::is_same_v<V, Error>) return formatError(v);
            else if constexpr (std::is_same_v<V, std::string>) return v;
            else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
            else return decimal(v);
        },
        argument.storage());
}

std::string Language::formatError(const Error& error) const {
    if (!error) return t("error.unknown");
    // Rendered from the message again because the error's own text() is in built-in English.
    if (const LocalError* local = findLocalError(error)) return render(local->message);
    return error.text();
}

std::string Language::formatSize(std::int64_t count) const {
    // Negative counts also end here and stay plain integers. The argument is called "value", not
    // "count", so a size text with plural forms would use "other".
    if (count < 1024) {
        ArgMap args{{"value", Value(count)}};
        return render(kSizeUnits[0], &args);
    }
    double d = static_cast<double>(count);
    int unit = 0;
    // 1536 becomes 1.5 with unit 1. The last unit has no upper limit, and the unit is settled
    // before rounding, so 1048575 bytes give "1024.0" in unit 1.
    while (d >= 1024 && unit < 3) {
        d *= 1.0 / 1024;
        ++unit;
    }
    ArgMap args{{"value", Value(formatOneDecimal(d))}};
    return render(kSizeUnits[unit], &args);
}

}  // namespace ambrix::i18n
