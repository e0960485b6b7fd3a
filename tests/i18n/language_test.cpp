/*
 * Checks how a Language turns a key and optional arguments into text: the lookup with its fallback
 * to English, the placeholders, the formatting of values and the choice of a plural form. Both
 * fixtures build small languages in memory over one shared English map. The English language uses
 * that map both as its own texts and as its fallback, while the second language has it only as
 * fallback, so the wording of a result shows which map answered. Expected strings therefore follow
 * the fixture maps, except where the built-in English is asked.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>

#include "i18n/catalog.h"

namespace ambrix::i18n {
namespace {

// A language with a few texts of its own over a small English fallback.
class LanguageTest : public ::testing::Test {
protected:
    // Must stay declared above the languages: members are initialised in declaration order, and
    // both constructors below take this pointer. The size and unknown-error texts serve values
    // rendered inside another text, such as a byte count or an empty error.
    std::shared_ptr<const TextMap> english_ = std::make_shared<const TextMap>(TextMap{
        {"error.unknown", "unknown error"},
        {"size.bytes", "{value} B"},
        {"size.kib", "{value} KiB"},
        {"size.mib", "{value} MiB"},
        {"size.gib", "{value} GiB"},
        {"t.count", "{count} files"},
        {"t.twice", "{name} and {name}"},
        {"t.only_english", "English {count}"},
        {"t.nested", "outer [{inner}]"},
        {"t.pair", "{name}: {count}"},
    });
    Language en_{"en", "English", english_, english_};
    // Two ways to lack a text: "t.only_english" is present but empty, while "t.pair" is absent
    // altogether. Both have to end at the English map.
    Language xx_{"xx", "Test", std::make_shared<const TextMap>(TextMap{{"t.count", "{count} Dateien"},
                                                                         {"t.only_english", ""}}),
                english_};

    static ArgMap args(std::initializer_list<std::pair<const std::string, Value>> pairs) { return ArgMap(pairs); }
};

TEST_F(LanguageTest, EmptyKeyRendersNothingEvenWithArguments) {
    ArgMap a = args({{"count", 3}});
    // An empty key is not handled as an unknown one, which would give "[]".
    EXPECT_EQ(en_.render("", &a), "");
}

TEST_F(LanguageTest, UnknownKeyShowsInBrackets) {
    ArgMap a = args({{"count", 3}});
    EXPECT_EQ(en_.render("no.such.key", nullptr), "[no.such.key]");
    EXPECT_EQ(en_.render("no.such.key", &a), "[no.such.key]");
}

TEST_F(LanguageTest, MissingOrEmptyTextFallsBackToEnglishWithArguments) {
    ArgMap a = args({{"count", 4}});
    EXPECT_EQ(xx_.render("t.only_english", &a), "English 4");
    EXPECT_EQ(xx_.render("t.pair", nullptr), "{name}: {count}");
    EXPECT_EQ(xx_.render("t.count", &a), "4 Dateien");
}

TEST_F(LanguageTest, PlaceholdersWithoutArgumentsStayVisible) {
    ArgMap other = args({{"name", "x"}});
    EXPECT_EQ(en_.render("t.count", nullptr), "{count} files");
    EXPECT_EQ(en_.render("t.count", &other), "{count} files");
}

TEST_F(LanguageTest, EveryOccurrenceReplacedAndReplacedTextNotRescanned) {
    ArgMap twice = args({{"name", "a"}});
    EXPECT_EQ(en_.render("t.twice", &twice), "a and a");
    // The value of "name" looks like a placeholder itself. One pass over the text gives "{count}:
    // 7"; a second pass over the result would give "7: 7".
    ArgMap tricky = args({{"name", "{count}"}, {"count", 7}});
    EXPECT_EQ(en_.render("t.pair", &tricky), "{count}: 7");
}

TEST_F(LanguageTest, ValuesOfEveryKind) {
    struct Case {
        Value value;
        std::string want;
    };
    // The brackets of "t.nested" make an empty result visible. A nested message is rendered with
    // its own arguments, so its count of 2 arrives although the outer map holds only "inner". The
    // largest unsigned number would come out as -1 if it passed through a signed 64-bit type.
    const Case cases[] = {
        {Value(), "outer [unknown error]"},
        {Value(msg("")), "outer []"},
        {Value(msg("t.count", "count", 2)), "outer [2 files]"},
        {Value(Bytes{1536}), "outer [1.5 KiB]"},
        {Value(makeError("disk full")), "outer [disk full]"},
        {Value(Error()), "outer [unknown error]"},
        {Value(std::int64_t{-42}), "outer [-42]"},
        {Value(std::uint64_t{18446744073709551615u}), "outer [18446744073709551615]"},
        {Value("text"), "outer [text]"},
    };
    for (const Case& c : cases) {
        ArgMap a = args({{"inner", c.value}});
        EXPECT_EQ(en_.render("t.nested", &a), c.want);
    }
}

TEST_F(LanguageTest, SizesPickTheUnitBeforeRounding) {
    struct Case {
        std::int64_t count;
        std::string want;
    };
    // The unit follows from the byte count, not from the rounded figure: 1048575 is one byte short
    // of a MiB, so it stays in KiB, and 1023.999 then rounds to 1024.0. GiB is the largest unit,
    // hence 2048.0 GiB for 2 TiB. Negative counts stay in bytes.
    const Case cases[] = {
        {0, "0 B"},
        {-5, "-5 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1024.0 KiB"},
        {1048576, "1.0 MiB"},
        {10LL << 30, "10.0 GiB"},
        {2LL << 40, "2048.0 GiB"},
        {INT64_MAX, "8589934592.0 GiB"},
        // 1.05 KiB lies just below 1.05 in binary: correct rounding gives 1.0.
        {1075, "1.0 KiB"},
        {1127, "1.1 KiB"},
    };
    for (const Case& c : cases) {
        ArgMap a = args({{"inner", Bytes{c.count}}});
        EXPECT_EQ(en_.render("t.nested", &a), "outer [" + c.want + "]") << c.count;
    }
}

TEST_F(LanguageTest, FormatErrorUsesFirstLocalErrorInChain) {
    Error local = newError("error.hash");
    Error wrapped = errorf("Ethernet (198.51.100.2): %w", {local});
    const Language& english = builtinEnglish();
    // The adapter prefix of the wrapper is dropped and only the local error's text remains.
    // Comparing with t() keeps the test independent of the exact English wording.
    EXPECT_EQ(english.formatError(wrapped), english.t("error.hash"));
    // Without a local error in the chain, the error's own text is shown unchanged.
    EXPECT_EQ(english.formatError(makeError("connection reset")), "connection reset");
    EXPECT_EQ(english.formatError(Error()), "unknown error");
}

// Plural forms: the form of the category of "count" in the text's own language.
class PluralRenderTest : public ::testing::Test {
protected:
    // Categories that are not given keep an empty string, which is how a missing form is
    // expressed. The category's numeric value is the array index, so it must stay below
    // kPluralCategoryCount.
    static Text forms(std::initializer_list<std::pair<PluralCategory, std::string>> given) {
        std::array<std::string, kPluralCategoryCount> all;
        for (const auto& [category, text] : given) all[static_cast<std::size_t>(category)] = text;
        return Text::plural(all);
    }
    std::string render(const Language& language, std::string_view key, Value count) {
        ArgMap a{{"count", std::move(count)}, {"device", Value("Pixel")}};
        return language.render(key, &a);
    }

    std::shared_ptr<const TextMap> english_ = std::make_shared<const TextMap>(TextMap{
        {"t.files", forms({{PluralCategory::one, "{count} file from {device}"},
                           {PluralCategory::other, "{count} files from {device}"}})},
        {"t.title", forms({{PluralCategory::one, "File"}, {PluralCategory::other, "Files"}})},
        {"t.gap", forms({{PluralCategory::one, "{count} gap"}, {PluralCategory::other, "{count} gaps"}})},
    });
    Language en_{"en", "English", english_, english_};
    Language ru_{"ru", "Русский",
                 std::make_shared<const TextMap>(TextMap{
                     {"t.files", forms({{PluralCategory::one, "{count} файл от {device}"},
                                        {PluralCategory::few, "{count} файла от {device}"},
                                        {PluralCategory::many, "{count} файлов от {device}"},
                                        {PluralCategory::other, "файлов: {count}"}})},
                     // Forms a translator left out: "other" stands in, else English.
                     {"t.title", forms({{PluralCategory::one, "Файл"}, {PluralCategory::other, "Файлы"}})},
                     {"t.gap", forms({{PluralCategory::one, "{count} пропуск"}})},
                 }),
                 english_};
};

TEST_F(PluralRenderTest, FormFollowsTheLanguagesRule) {
    struct Case {
        std::int64_t count;
        std::string english, russian;
    };
    // The numbers are picked where the two rules part: 21 is "one" in Russian but "other" in
    // English, while 11 and 112 are "many" in spite of their last digits. For -1 the form follows
    // the absolute value, yet the sign is still printed.
    const Case cases[] = {
        {0, "0 files from Pixel", "0 файлов от Pixel"},   {1, "1 file from Pixel", "1 файл от Pixel"},
        {2, "2 files from Pixel", "2 файла от Pixel"},    {5, "5 files from Pixel", "5 файлов от Pixel"},
        {11, "11 files from Pixel", "11 файлов от Pixel"}, {21, "21 files from Pixel", "21 файл от Pixel"},
        {22, "22 files from Pixel", "22 файла от Pixel"},  {112, "112 files from Pixel", "112 файлов от Pixel"},
        {-1, "-1 file from Pixel", "-1 файл от Pixel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render(en_, "t.files", c.count), c.english) << c.count;
        EXPECT_EQ(render(ru_, "t.files", c.count), c.russian) << c.count;
    }
    EXPECT_EQ(render(ru_, "t.files", std::uint64_t{3}), "3 файла от Pixel");
    // The count selects the form even when the text has no {count} to fill.
    EXPECT_EQ(render(en_, "t.title", 1), "File");
}

TEST_F(PluralRenderTest, MissingFormsFallBackToOtherThenToEnglish) {
    EXPECT_EQ(render(ru_, "t.title", 3), "Файлы");        // no "few": "other"
    // 21 would be "other" in English, so this also shows that Russian's rule is applied to a
    // Russian text.
    EXPECT_EQ(render(ru_, "t.gap", 21), "21 пропуск");    // "one" is there
    EXPECT_EQ(render(ru_, "t.gap", 3), "3 gaps");         // neither: English, by English's rule
    EXPECT_EQ(render(ru_, "t.gap", 1), "1 пропуск");
}

TEST_F(PluralRenderTest, WithoutAnIntegerCountTheOtherForm) {
    // A string that looks like a number is not parsed: "1" is inserted as text and takes the
    // "other" form, just as a boolean does.
    EXPECT_EQ(render(en_, "t.files", "1"), "1 files from Pixel");
    EXPECT_EQ(render(en_, "t.files", true), "true files from Pixel");
    EXPECT_EQ(en_.t("t.files"), "{count} files from {device}");
    EXPECT_EQ(ru_.t("t.title"), "Файлы");
}

TEST(FormatOneDecimalTest, RoundsTheExactBinaryValue) {
    EXPECT_EQ(formatOneDecimal(0.25), "0.2");   // exactly a tie: to even
    EXPECT_EQ(formatOneDecimal(0.35), "0.3");   // 0.34999... in binary
    EXPECT_EQ(formatOneDecimal(2.5), "2.5");
    // Rounding carries into the whole part, the same effect that gives 1024.0 KiB for 1048575
    // bytes.
    EXPECT_EQ(formatOneDecimal(1023.96), "1024.0");
}

}  // namespace
}  // namespace ambrix::i18n
