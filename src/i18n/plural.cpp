/*
 * Chooses the plural category of a number in a given language. A language code is resolved to a
 * table entry, with shorter codes tried in turn, and the resulting rule holds that entry's
 * function. The function is applied to operands made either from an integer or from a decimal text
 * with an optional compact exponent.
 */
#include "i18n/plural.h"

#include <algorithm>
#include <array>
#include <string>

namespace ambrix::i18n {
namespace {

struct PluralRuleEntry {
    std::string_view code;  // lower case, parts joined by "_"
    PluralCategory (*function)(const PluralOperands&);
    std::uint8_t forms;  // bit 1 << category for each category the language has
};

#include "i18n/plural_rules.inc"

// Must stay in the numeric order of PluralCategory, because names and categories are converted by
// index.
constexpr std::array<std::string_view, kPluralCategoryCount> kCategoryNames = {"zero", "one", "two",
                                                                                "few",  "many", "other"};
// The largest 18-digit number is below 2^64, so digitsValue cannot overflow.
constexpr int kMaxDigits = 18;

// Binary search: it finds entries reliably only while the table is sorted by code in byte order.
const PluralRuleEntry* findEntry(std::string_view code) {
    auto it = std::lower_bound(kPluralRules.begin(), kPluralRules.end(), code,
                               [](const PluralRuleEntry& entry, std::string_view c) { return entry.code < c; });
    return it != kPluralRules.end() && it->code == code ? &*it : nullptr;
}

PluralCategory onlyOther(const PluralOperands&) { return PluralCategory::other; }

std::optional<std::uint64_t> digitsValue(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::string_view pluralCategoryName(PluralCategory category) {
    return kCategoryNames[static_cast<std::size_t>(category)];
}

std::optional<PluralCategory> pluralCategoryFromName(std::string_view name) {
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        if (kCategoryNames[i] == name) return static_cast<PluralCategory>(i);
    }
    return std::nullopt;
}

PluralOperands PluralOperands::ofInteger(std::uint64_t number) {
    PluralOperands operands;
    operands.i = number;
    return operands;
}

PluralOperands PluralOperands::ofInteger(std::int64_t number) {
    // The rules read the absolute value; the cast keeps INT64_MIN whole.
    std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    return ofInteger(magnitude);
}

std::optional<PluralOperands> PluralOperands::parse(std::string_view text) {
    std::uint32_t exponent = 0;
    if (std::size_t mark = text.find_first_of("ce"); mark != std::string_view::npos) {
        // A sign is not a digit, so "1c-3" fails, as does a mark with nothing after it.
        std::optional<std::uint64_t> e = digitsValue(text.substr(mark + 1));
        if (!e || *e > kMaxDigits) return std::nullopt;
        exponent = static_cast<std::uint32_t>(*e);
        text = text.substr(0, mark);
    }
    std::string_view whole = text, fraction;
    if (std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        if (fraction.empty()) return std::nullopt;
    }
    // The whole part is required, so ".5" and "-1" both fail.
    if (!digitsValue(whole) || (!fraction.empty() && !digitsValue(fraction))) return std::nullopt;
    // The compact exponent moves the point: "1.1c3" is 1100, "1.0001c3" 1000.1.
    std::string digits(whole);
    std::string rest(fraction);
    // For "1.0001c3" three fraction digits move over, giving "1000" and rest "1". For "1.1c3" just
    // one can move, giving "11", and two zeros are appended to make "1100".
    std::size_t shift = std::min<std::size_t>(exponent, rest.size());
    digits += rest.substr(0, shift);
    rest.erase(0, shift);
    digits.append(exponent - shift, '0');
    // Leading zeros are dropped so that they don't use up the digit limit; an all-zero number
    // keeps its last "0".
    std::string_view significant = std::string_view(digits).substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    std::optional<std::uint64_t> i = digitsValue(significant);
    // The shift can exceed the limit: "1c18" has 19 digits and is refused.
    if (!i) return std::nullopt;

    PluralOperands operands;
    operands.i = *i;
    operands.e = exponent;
    operands.v = static_cast<std::uint32_t>(rest.size());
    if (!rest.empty()) {
        // `rest` is the tail of a fraction already checked, so reading its value cannot fail.
        // "1.50" gives v=2, f=50, w=1, t=5, while "1.00" gives v=2 and zero for f, w and t.
        operands.f = *digitsValue(rest);
        std::size_t last = rest.find_last_not_of('0');
        std::string_view trimmed = last == std::string::npos ? std::string_view() : std::string_view(rest).substr(0, last + 1);
        operands.w = static_cast<std::uint32_t>(trimmed.size());
        operands.t = trimmed.empty() ? 0 : *digitsValue(trimmed);
    }
    return operands;
}

PluralRule PluralRule::forCode(std::string_view code) {
    std::string key;
    for (char c : code) key += c == '-' ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Drops the last part until an entry matches: "pt-BR" is tried as "pt_br", then as "pt".
    while (!key.empty()) {
        if (const PluralRuleEntry* entry = findEntry(key)) return PluralRule(entry->function, entry->forms);
        std::size_t cut = key.rfind('_');
        key.resize(cut == std::string::npos ? 0 : cut);
    }
    // An unknown or empty code still gets a usable rule, one that has the single category "other".
    return PluralRule(onlyOther, 1 << static_cast<int>(PluralCategory::other));
}

PluralCategory PluralRule::select(const PluralOperands& operands) const { return function_(operands); }

}  // namespace ambrix::i18n
