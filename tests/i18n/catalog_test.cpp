#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "base/crypto.h"
#include "base/path.h"

namespace ambrix::i18n {

extern const unsigned char kBuiltinEn[];
extern const std::size_t kBuiltinEnSize;
extern const unsigned char kBuiltinRu[];
extern const std::size_t kBuiltinRuSize;

namespace {

namespace fs = std::filesystem;

// A fresh language folder per test, removed afterwards.
class CatalogTest : public ::testing::Test {
protected:
    void write(const std::string& fileName, std::string_view content) {
        std::ofstream out(dir_ / pathFromUtf8(fileName), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::shared_ptr<const Catalog> load() { return Catalog::load(pathToUtf8(dir_)); }

    static std::string file(std::string_view code, std::string_view name, std::string_view strings) {
        return std::string(R"({"code": ")") + std::string(code) + R"(", "name": ")" + std::string(name) +
               R"(", "strings": )" + std::string(strings) + "}";
    }
    static std::vector<std::string> codes(const Catalog& catalog) {
        std::vector<std::string> out;
        for (const auto& language : catalog.list()) out.push_back(language->code);
        return out;
    }

    testsupport::TempFolder folder_{"ambrix-catalog-"};
    fs::path dir_ = folder_.path();
};

TEST_F(CatalogTest, NoFolderMeansBuiltinsOnly) {
    for (std::string folder : {std::string(), pathToUtf8(dir_ / "missing")}) {
        auto catalog = Catalog::load(folder);
        EXPECT_EQ(codes(*catalog), (std::vector<std::string>{"en", "ru"}));
        EXPECT_TRUE(catalog->warnings().empty());
    }
}

TEST_F(CatalogTest, OnlyJsonFilesDirectlyInFolderAreRead) {
    write("de.JSON", file("de", "Deutsch", "{}"));
    write("notes.txt", file("fr", "Français", "{}"));
    fs::create_directories(dir_ / "x.json");
    auto catalog = load();
    EXPECT_EQ(codes(*catalog), (std::vector<std::string>{"en", "ru", "de"}));
    EXPECT_TRUE(catalog->warnings().empty());
}

TEST_F(CatalogTest, SizeLimitIsExact) {
    std::string body = file("de", "Deutsch", "{}");
    write("a.json", body + std::string(kMaxLanguageFileBytes - body.size(), ' '));
    std::string other = file("fr", "Français", "{}");
    write("b.json", other + std::string(kMaxLanguageFileBytes + 1 - other.size(), ' '));
    auto catalog = load();
    EXPECT_EQ(codes(*catalog), (std::vector<std::string>{"en", "ru", "de"}));
    EXPECT_EQ(catalog->warnings(), (std::vector<std::string>{"b.json: file exceeds 262144 bytes"}));
}

TEST_F(CatalogTest, DecodeNormalisesAndRejects) {
    struct Case {
        std::string data;
        std::string wantCodeOrError;
    };
    const std::string bad = "expected a valid code, name and strings object";
    const Case cases[] = {
        {file(" DE ", "Deutsch", "{}"), "de"},
        {"\xEF\xBB\xBF" + file("de", "Deutsch", "{}"), "de"},
        {R"({"CODE": "de", "Name": "Deutsch", "STRINGS": {}, "extra": [1]})", "de"},
        {file("-de", "Deutsch", "{}"), bad},
        {file("d e", "Deutsch", "{}"), bad},
        {file("de", std::string(65, 'x'), "{}"), bad},
        {file("de", std::string(64, 'x'), "{}"), "de"},
        {file("de", "Deu\\ntsch", "{}"), bad},
        {file("de", "   ", "{}"), bad},
        {file("de", "Deutsch", "null"), bad},
        {R"({"code": "de", "name": "Deutsch"})", bad},
        {file(std::string(41, 'a'), "Deutsch", "{}"), bad},
        {file("pt-br_x", "Português", "{}"), "pt-br_x"},
        {file("de", "Deutsch", "{}") + " {}", "trailing JSON content"},
        {file("de", "Deutsch", "{}") + " x", "trailing JSON content"},
        {file("de", "Deutsch", "{}") + " \n\t ", "de"},
        {"\xFF" + file("de", "Deutsch", "{}"), "not UTF-8"},
        {"null", bad},
    };
    for (const Case& c : cases) {
        Result<RawLanguage> raw = decodeLanguage(c.data);
        EXPECT_EQ(raw ? raw->code : raw.error().text(), c.wantCodeOrError) << c.data;
    }
}

TEST_F(CatalogTest, DecodeFailsWithReaderTextOnBrokenJson) {
    // Empty input, cut-off input, a top-level array and wrong value types fail inside the JSON
    // reader. Its message is passed on, but without the library's exception prefix, as the text is
    // meant for people.
    for (std::string data : {std::string(), std::string("{\"code\": "), std::string("[1, 2]"),
                             std::string(R"({"code": 5, "name": "x", "strings": {}})"),
                             std::string(R"({"code": "de", "name": "x", "strings": {"a": 1}})")}) {
        Result<RawLanguage> raw = decodeLanguage(data);
        ASSERT_FALSE(raw) << data;
        EXPECT_FALSE(raw.error().text().empty());
        EXPECT_EQ(raw.error().text().find("[json.exception"), std::string::npos) << raw.error().text();
    }
}

TEST_F(CatalogTest, DuplicateCodeSkipsLaterFileEvenWhenEarlierHadNoValidText) {
    write("a.json", file("de", "Deutsch", R"({"receive.off": ""})"));
    write("b.json", file("de", "Deutsch B", R"({"receive.off": "Aus"})"));
    auto catalog = load();
    EXPECT_EQ(catalog->select("de")->name, "Deutsch");
    EXPECT_EQ(catalog->warnings(), (std::vector<std::string>{
                                       R"(a.json: invalid text or placeholders for "receive.off")",
                                       R"(b.json: duplicate language code "de")",
                                   }));
}

TEST_F(CatalogTest, OverrideOfEnglishChangesOneTextKeepsTheRest) {
    write("en.json", file("en", "English (mine)", R"x({"receive.off": "Receiving is off (mine)"})x"));
    auto catalog = load();
    auto en = catalog->list().front();
    EXPECT_EQ(en->code, "en");
    EXPECT_EQ(en->name, "English (mine)");
    EXPECT_EQ(en->t("receive.off"), "Receiving is off (mine)");
    EXPECT_EQ(en->t("error.not_file"), "Only regular files can be sent");
    EXPECT_TRUE(catalog->warnings().empty());
}

TEST_F(CatalogTest, RenamedPlaceholderKeepsBuiltinRussianText) {
    const std::string before = Catalog::load("")->select("ru")->t("queue.heading");
    write("ru.json", file("ru", "Русский", R"({"queue.heading": "ФАЙЛЫ: {number}"})"));
    auto catalog = load();
    EXPECT_EQ(catalog->select("ru")->t("queue.heading"), before);
    EXPECT_EQ(catalog->warnings(),
              (std::vector<std::string>{R"(ru.json: invalid text or placeholders for "queue.heading")"}));
}

TEST_F(CatalogTest, TextRules) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Placeholders are compared as a set, so repeating {count} is fine while dropping it or adding
    // {extra} is not. The long text and the one with a control character still contain {count},
    // which leaves validText as the check that must refuse them. A tab is allowed.
    const Case cases[] = {
        {"{count} {count} Dateien", true},
        {"Dateien:\t{count}", true},
        {"", false},
        {std::string(8193, 'x') + "{count}", false},
        {"{count}\x07", false},
        {"Dateien", false},
        {"{count} {extra}", false},
    };
    for (const Case& c : cases) {
        bool ok = validText(c.text) && samePlaceholders("{count} files", c.text);
        EXPECT_EQ(ok, c.accepted) << c.text.substr(0, 40);
    }
}

TEST_F(CatalogTest, UnknownKeysIgnoredSilently) {
    write("de.json", file("de", "Deutsch", R"({"no.such.key": "x", "receive.off": "Aus"})"));
    auto catalog = load();
    EXPECT_TRUE(catalog->warnings().empty());
    EXPECT_EQ(catalog->select("de")->t("receive.off"), "Aus");
    EXPECT_EQ(catalog->select("de")->t("error.unknown"), "unknown error");
}

TEST_F(CatalogTest, WarningsCappedAtOneHundred) {
    std::string strings = "{";
    int bad = 0;
    for (const auto& [key, text] : builtinEnglishTexts()) {
        if (bad == 75) break;
        strings += (bad ? ", \"" : "\"") + key + "\": \"\"";
        ++bad;
    }
    strings += "}";
    write("a.json", file("aa", "A", strings));
    write("b.json", file("bb", "B", strings));
    auto catalog = load();
    EXPECT_EQ(catalog->warnings().size(), kMaxWarnings);
    EXPECT_EQ(codes(*catalog).size(), 4u);
}

// Built-in languages keep their places even when renamed: "Aaa Russian" stays second. Without
// lower-casing, "Italiano" would come before "español", because capitals have smaller byte values.
// The two languages named "Deutsch" come out as de, then zz.
TEST_F(CatalogTest, ListOrdersBuiltinsFirstThenByLowerCasedName) {
    write("1.json", file("it", "Italiano", "{}"));
    write("2.json", file("es", "español", "{}"));
    write("3.json", file("de", "Deutsch", "{}"));
    write("4.json", file("ru", "Aaa Russian", "{}"));
    write("5.json", file("zz", "Deutsch", "{}"));
    auto catalog = load();
    EXPECT_EQ(codes(*catalog), (std::vector<std::string>{"en", "ru", "de", "zz", "es", "it"}));
}

TEST_F(CatalogTest, SelectFallsBackToEnglish) {
    auto catalog = Catalog::load("");
    EXPECT_EQ(catalog->select("RU")->code, "ru");
    EXPECT_EQ(catalog->select("xx")->code, "en");
    EXPECT_EQ(catalog->select("")->code, "en");
}

TEST_F(CatalogTest, LocalErrorTextStaysEnglishWhateverTheWindowShows) {
    auto russian = Catalog::load("")->select("ru");
    Error err = newError("error.not_file");
    EXPECT_EQ(err.text(), "Only regular files can be sent");
    EXPECT_NE(russian->formatError(err), err.text());
    EXPECT_EQ(russian->formatError(err), russian->t("error.not_file"));
}

// The built-in files as they are, put into the folder as user files: every text,
// every plural form and every form their language's rule uses passes the checks.
TEST_F(CatalogTest, PluralFormsLoadAndSelectByCount) {
    write("de.json", file("de", "Deutsch", R"({
        "tray.received": {"one": "{count} Datei von {device}", "other": "{count} Dateien von {device}"},
        "queue.heading": {"one": "DATEI: {count}", "other": "DATEIEN: {count}"}})"));
    write("uk.json", file("uk", "Українська", R"({"tray.received_many": {"one": "{count} файл",
        "few": "{count} файли", "many": "{count} файлів", "other": "{count} файлу"}})"));
    auto catalog = load();
    EXPECT_EQ(catalog->warnings(), std::vector<std::string>{});
    auto de = catalog->select("de");
    EXPECT_EQ(de->render(msg("tray.received", "count", 1, "device", "Pixel")), "1 Datei von Pixel");
    EXPECT_EQ(de->render(msg("tray.received", "count", 21, "device", "Pixel")), "21 Dateien von Pixel");
    // A single English text with {count} may take forms in a translation.
    EXPECT_EQ(de->render(msg("queue.heading", "count", 1)), "DATEI: 1");
    auto uk = catalog->select("uk");
    EXPECT_EQ(uk->render(msg("tray.received_many", "count", 24)), "24 файли");
    EXPECT_EQ(uk->render(msg("tray.received_many", "count", 25)), "25 файлів");
}

TEST_F(CatalogTest, BadPluralFormsAreWarningsAndTheRestLoads) {
    write("de.json", file("de", "Deutsch", R"({
        "receive.off": "Aus",
        "tray.received": {"one": "{count} Datei", "several": "{count} Dateien"},
        "tray.received_many": {"one": 1, "other": "{count} Dateien"},
        "tray.failed": {},
        "tray.failed_many": {"one": "", "other": "{count}: {error}"},
        "queue.finished": {"one": "{count} Datei.", "other": "Dateien."},
        "receive.starting": {"one": "Start", "other": "Starten"},
        "queue.preparing": {"one": "{count} Datei für {name}"},
        "no.such.key": {"x": 1}})"));
    auto catalog = load();
    EXPECT_EQ(catalog->warnings(),
              (std::vector<std::string>{
                  R"(de.json: invalid plural forms for "tray.failed": no forms)",
                  R"(de.json: invalid plural forms for "tray.failed_many": the form "one" is empty)",
                  R"(de.json: invalid plural forms for "tray.received": unknown form "several")",
                  R"(de.json: invalid plural forms for "tray.received_many": the form "one" is not a text)",
                  R"(de.json: invalid text or placeholders for "queue.finished")",
                  R"(de.json: missing plural forms for "queue.preparing": other)",
                  R"(de.json: invalid plural forms for "receive.starting": the English text shows no {count})",
              }));
    auto de = catalog->select("de");
    EXPECT_EQ(de->t("receive.off"), "Aus");
    EXPECT_EQ(de->render(msg("queue.finished", "count", 1)), "Saved by receiver: 1 file.");
    EXPECT_EQ(de->t("receive.starting"), "Starting to receive…");
    // The form it has is used; for the others, English.
    EXPECT_EQ(de->render(msg("queue.preparing", "count", 1, "name", "P")), "1 Datei für P");
    EXPECT_EQ(de->render(msg("queue.preparing", "count", 2, "name", "P")), "Preparing 2 files for P…");
}

TEST_F(CatalogTest, RussianPluralFormsNeedFewAndMany) {
    write("ru.json", file("ru", "Русский", R"({"tray.received_many": {"one": "{count} файл", "other": "файлов: {count}"}})"));
    auto catalog = load();
    EXPECT_EQ(catalog->warnings(),
              (std::vector<std::string>{R"(ru.json: missing plural forms for "tray.received_many": few, many)"}));
    EXPECT_EQ(catalog->select("ru")->render(msg("tray.received_many", "count", 5)), "файлов: 5");
}

TEST_F(CatalogTest, BuiltinFilesPassUserFileChecks) {
    write("en.json", {reinterpret_cast<const char*>(kBuiltinEn), kBuiltinEnSize});
    write("ru.json", {reinterpret_cast<const char*>(kBuiltinRu), kBuiltinRuSize});
    auto catalog = load();
    EXPECT_EQ(catalog->warnings(), std::vector<std::string>{});
    EXPECT_EQ(catalog->select("ru")->strings(), Catalog::load("")->select("ru")->strings());
}

TEST(BuiltinCatalogTest, BothLanguagesHaveTheSameKeysAndPlaceholders) {
    auto catalog = Catalog::load("");
    const TextMap& en = catalog->select("en")->strings();
    const TextMap& ru = catalog->select("ru")->strings();
    EXPECT_EQ(en.size(), 283u);
    ASSERT_EQ(ru.size(), en.size());
    for (const auto& [key, text] : en) {
        auto it = ru.find(key);
        ASSERT_NE(it, ru.end()) << key;
        EXPECT_TRUE(sameEntryPlaceholders(text, it->second)) << key;
        // Every English form carries the placeholders of its "other" form.
        EXPECT_TRUE(sameEntryPlaceholders(text, text)) << key;
        EXPECT_TRUE(validEntry(text)) << key;
        EXPECT_TRUE(validEntry(it->second)) << key;
        if (text.isPlural()) {
            EXPECT_FALSE(text.form(PluralCategory::other).empty()) << key;
            EXPECT_FALSE(text.form(PluralCategory::one).empty()) << key;
        }
        // Russian takes plural forms wherever English does.
        EXPECT_EQ(it->second.isPlural(), text.isPlural()) << key;
    }
    EXPECT_EQ(catalog->select("ru")->name, "Русский");
}

TEST(BuiltinCatalogTest, PlaceholderScannerAgreesWithThePattern) {
    // Needs a name of its own, since the regex iterator keeps a pointer to it.
    const std::regex pattern{std::string(kPlaceholderPattern)};
    const std::string texts[] = {"{a}{b}", "{{a}}", "{1a} {_x9}", "{a b}", "{}", "{a", "a}", "{ä}", "{A_1}{A_1}",
                                 "{x{y}}", "{name}: {count}"};
    for (const std::string& text : texts) {
        // Collects what the pattern matches, once per placeholder, and joins it into a reference
        // text. "{name}: {count}" gives "{count}{name}", and samePlaceholders must see the same
        // set in both. Where the pattern matches nothing, the joined text is empty and the scanner
        // must find nothing either.
        std::set<std::string> want;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
            want.insert(it->str());
        }
        std::string joined;
        for (const auto& p : want) joined += p;
        EXPECT_TRUE(samePlaceholders(joined, text)) << text;
    }
}

}  // namespace
}  // namespace ambrix::i18n
