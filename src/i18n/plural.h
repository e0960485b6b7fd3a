// Plural categories of the Unicode CLDR: which form of a text a number takes
// in a language ("1 file", "2 files"; Russian "1 файл", "2 файла", "5 файлов").
// The rules are generated from CLDR's plurals.xml by scripts/gen_plural_rules.py.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ambrix::i18n {

enum class PluralCategory : std::uint8_t { zero, one, two, few, many, other };
inline constexpr int kPluralCategoryCount = 6;

// The CLDR name of a category ("one"), and back; nullopt for any other word.
std::string_view pluralCategoryName(PluralCategory category);
std::optional<PluralCategory> pluralCategoryFromName(std::string_view name);

// The operands of CLDR's rules for one number: i the integer digits, v and w the
// count of visible fraction digits with and without trailing zeros, f and t the
// fraction digits as a number with and without trailing zeros, e the exponent
// of the compact form ("1c6"). The absolute value n is i plus the fraction.
struct PluralOperands {
    std::uint64_t i = 0;
    std::uint64_t f = 0;
    std::uint64_t t = 0;
    std::uint32_t v = 0;
    std::uint32_t w = 0;
    std::uint32_t e = 0;

    static PluralOperands ofInteger(std::int64_t number);
    static PluralOperands ofInteger(std::uint64_t number);
    // A number as CLDR writes its samples: digits, an optional fraction and an
    // optional compact exponent ("1.50", "1.1c6"). Nullopt when malformed or
    // beyond 18 digits either side.
    static std::optional<PluralOperands> parse(std::string_view text);
};

// The cardinal rules of one language.
class PluralRule {
public:
    // The rule of a language code ("ru", "pt-br", "sr_Latn"): the code's own,
    // else that of the code without its last "-" or "_" part, and so on; a code
    // CLDR does not know gets the rule with "other" alone.
    static PluralRule forCode(std::string_view code);

    PluralCategory select(const PluralOperands& operands) const;
    // Whether the language uses the category at all (its texts need that form).
    bool uses(PluralCategory category) const { return (forms_ >> static_cast<int>(category)) & 1; }

private:
    using Function = PluralCategory (*)(const PluralOperands&);
    PluralRule(Function function, std::uint8_t forms) : function_(function), forms_(forms) {}

    Function function_;
    std::uint8_t forms_;
};

}  // namespace ambrix::i18n
