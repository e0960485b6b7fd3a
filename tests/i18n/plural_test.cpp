// The generated plural rules against CLDR's own sample numbers, the operands of
// CLDR's number syntax, and which rule a language code gets.
#include "i18n/plural.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ambrix::i18n {
namespace {

// The ruleSet is an index into kPluralSampleCodes, whose entries list the language codes sharing
// that rule, separated by spaces. The struct has to precede the include below, whose sample table
// is made of it.
struct PluralSample {
    int ruleSet;
    PluralCategory category;
    std::string_view number;
};

#include "plural_samples.inc"

// Splits at single spaces and returns views into the given text, which must outlive them. For the
// last word find() gives npos, so substr takes the rest and the loop ends. Two spaces in a row
// would yield an empty word.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t space = text.find(' ');
        out.push_back(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return out;
}

TEST(PluralTest, EveryLanguageGivesCldrsSampleNumbersTheirCategory) {
    std::size_t checked = 0;
    for (const PluralSample& sample : kPluralSamples) {
        std::optional<PluralOperands> operands = PluralOperands::parse(sample.number);
        // Stops the test here, because the loop below dereferences the optional.
        ASSERT_TRUE(operands) << sample.number;
        for (std::string_view code : words(kPluralSampleCodes[sample.ruleSet])) {
            PluralCategory got = PluralRule::forCode(code).select(*operands);
            EXPECT_EQ(pluralCategoryName(got), pluralCategoryName(sample.category)) << code << " " << sample.number;
            // uses() has to agree with select(): a category that a sample reaches must be reported
            // as one the rule can give.
            EXPECT_TRUE(PluralRule::forCode(code).uses(sample.category)) << code;
            // Counts pairs of sample and language, so that an empty or shortened table cannot pass
            // unnoticed.
            ++checked;
        }
    }
    // Every rule set has samples, and the languages the program ships are among them.
    EXPECT_GT(checked, 10000u);
    for (std::string_view code : {"en", "ru", "de"}) {
        bool found = false;
        for (std::string_view codes : kPluralSampleCodes) {
            for (std::string_view c : words(codes)) found = found || c == code;
        }
        EXPECT_TRUE(found) << code;
    }
}

TEST(PluralTest, OperandsOfCldrNumbers) {
    struct Case {
        std::string_view text;
        std::uint64_t i, f, t;
        std::uint32_t v, w, e;
    };
    // The columns are i, f, t, v, w, e. "1.50" has f = 50 with v = 2 digits, and t = 5 with w = 1
    // once the trailing zero is gone. An exponent moves the point before the digits are split:
    // "1.1c3" is 1100 with no fraction left, while "1.0001c3" is 1000.1 and keeps one digit.
    const Case cases[] = {
        {"0", 0, 0, 0, 0, 0, 0},
        {"21", 21, 0, 0, 0, 0, 0},
        {"1.0", 1, 0, 0, 1, 0, 0},
        {"1.50", 1, 50, 5, 2, 1, 0},
        {"0.05", 0, 5, 5, 2, 2, 0},
        {"1c6", 1000000, 0, 0, 0, 0, 6},
        {"1.1c3", 1100, 0, 0, 0, 0, 3},
        {"1.0001c3", 1000, 1, 1, 1, 1, 3},
        {"1.0000001c6", 1000000, 1, 1, 1, 1, 6},
        {"123456789012345678", 123456789012345678u, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<PluralOperands> o = PluralOperands::parse(c.text);
        ASSERT_TRUE(o) << c.text;
        EXPECT_EQ(o->i, c.i) << c.text;
        EXPECT_EQ(o->f, c.f) << c.text;
        EXPECT_EQ(o->t, c.t) << c.text;
        EXPECT_EQ(o->v, c.v) << c.text;
        EXPECT_EQ(o->w, c.w) << c.text;
        EXPECT_EQ(o->e, c.e) << c.text;
    }
    // The 19-digit number would fit into 64 bits but is refused, while the 18-digit one above is
    // accepted. A sign is refused too; negative counts go through ofInteger instead.
    for (std::string_view bad : {"", ".", "1.", ".5", "-1", "1.2.3", "1c", "x", "1 000", "1234567890123456789",
                                 "1c99"}) {
        EXPECT_FALSE(PluralOperands::parse(bad)) << bad;
    }
}

TEST(PluralTest, IntegersTakeTheirAbsoluteValue) {
    PluralRule russian = PluralRule::forCode("ru");
    EXPECT_EQ(russian.select(PluralOperands::ofInteger(std::int64_t{-21})), PluralCategory::one);
    // The magnitude 9223372036854775808 does not fit into a signed 64-bit integer, so simply
    // negating the value would overflow.
    EXPECT_EQ(russian.select(PluralOperands::ofInteger(INT64_MIN)), PluralCategory::many);  // ...808
    EXPECT_EQ(russian.select(PluralOperands::ofInteger(UINT64_MAX)), PluralCategory::many);  // ...615
    // 1002 ends in 2 but not in 12, hence "few".
    EXPECT_EQ(russian.select(PluralOperands::ofInteger(std::uint64_t{1002})), PluralCategory::few);
}

TEST(PluralTest, CodesFallBackToTheirLanguageThenToOtherAlone) {
    struct Case {
        std::string_view code;
        std::uint64_t number;
        PluralCategory want;
    };
    // Case does not matter, and both "-" and "_" separate the parts of a code. Zero tells the two
    // Portuguese rules apart, and 1 shows that an unknown code does not borrow the English rule,
    // which would give "one".
    const Case cases[] = {
        {"ru", 22, PluralCategory::few},
        {"RU", 5, PluralCategory::many},
        {"ru-ua", 1, PluralCategory::one},       // not in CLDR: Russian's rule
        {"pt_pt", 0, PluralCategory::other},     // its own rule (i = 1 and v = 0)
        {"pt-br", 0, PluralCategory::one},       // Portuguese's (i = 0..1)
        {"sr-latn-x", 21, PluralCategory::one},  // Serbian's
        {"xx", 1, PluralCategory::other},        // unknown: "other" alone
        {"", 1, PluralCategory::other},
        {"_", 1, PluralCategory::other},
    };
    for (const Case& c : cases) {
        PluralRule rule = PluralRule::forCode(c.code);
        EXPECT_EQ(rule.select(PluralOperands::ofInteger(c.number)), c.want) << c.code;
    }
    EXPECT_FALSE(PluralRule::forCode("xx").uses(PluralCategory::one));
    EXPECT_TRUE(PluralRule::forCode("xx").uses(PluralCategory::other));
    EXPECT_TRUE(PluralRule::forCode("ru").uses(PluralCategory::few));
    EXPECT_FALSE(PluralRule::forCode("de").uses(PluralCategory::few));
}

TEST(PluralTest, CategoryNamesRoundTrip) {
    // Relies on the categories being numbered from 0 without gaps.
    for (int i = 0; i < kPluralCategoryCount; ++i) {
        auto category = static_cast<PluralCategory>(i);
        EXPECT_EQ(pluralCategoryFromName(pluralCategoryName(category)), category);
    }
    // Names are matched with their case, and an unknown name gives no category rather than
    // "other".
    EXPECT_FALSE(pluralCategoryFromName("One"));
    EXPECT_FALSE(pluralCategoryFromName("several"));
}

}  // namespace
}  // namespace ambrix::i18n
