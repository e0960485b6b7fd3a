// The sample language file of the Windows package (package/language/de.json),
// put into a language folder and read by the program's own loader: it must load
// without a single warning, translate every English text and keep every
// placeholder, so that a user who copies it starts from a complete, valid file.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "base/path.h"
#include "i18n/catalog.h"
#include "support/temp_folder.h"

namespace ambrix::i18n {
namespace shipped {
extern const unsigned char kShippedLanguageDe[];
extern const std::size_t kShippedLanguageDeSize;
}  // namespace shipped

namespace {

std::string_view shippedBytes() {
    return {reinterpret_cast<const char*>(shipped::kShippedLanguageDe), shipped::kShippedLanguageDeSize};
}

// Texts that read the same in German: the size units.
const std::set<std::string, std::less<>> kSameAsEnglish = {"size.bytes", "size.kib", "size.mib", "size.gib",
                                                           "scan.with_note", "receive.address_one",
                                                           "receive.addresses_more"};

TEST(ShippedLanguageTest, LoadsFromALanguageFolderWithoutWarnings) {
    testsupport::TempFolder folder{"ambrix-shipped-language-"};
    std::filesystem::path dir = folder.path() / "language";
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "de.json", std::ios::binary);
        out.write(shippedBytes().data(), static_cast<std::streamsize>(shippedBytes().size()));
    }
    auto catalog = Catalog::load(pathToUtf8(dir));
    EXPECT_EQ(catalog->warnings(), std::vector<std::string>{});
    auto list = catalog->list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]->code, "de");
    EXPECT_EQ(list[2]->name, "Deutsch");

    // The loader accepted a German text for every English key: none falls back.
    const TextMap& german = catalog->select("de")->strings();
    for (const auto& [key, english] : builtinEnglishTexts()) {
        EXPECT_TRUE(german.contains(key)) << "no German text accepted for " << key;
    }
}

TEST(ShippedLanguageTest, EveryEnglishKeyTranslatedWithTheSamePlaceholders) {
    Result<RawLanguage> raw = decodeLanguage(shippedBytes());
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_LE(shippedBytes().size(), kMaxLanguageFileBytes);
    const TextMap& english = builtinEnglishTexts();
    for (const auto& [key, reference] : english) {
        auto text = raw->strings.find(key);
        if (text == raw->strings.end()) {
            ADD_FAILURE() << "missing key " << key;
            continue;
        }
        const std::string& other = text->second.form(PluralCategory::other);
        EXPECT_TRUE(validEntry(text->second)) << key;
        EXPECT_TRUE(sameEntryPlaceholders(reference, text->second))
            << key << ": English \"" << reference.form(PluralCategory::other) << "\", German \"" << other << "\"";
        if (!kSameAsEnglish.contains(key)) {
            EXPECT_NE(text->second, reference) << key << " is not translated";
        }
        // Counts read right in German too: plural forms wherever English has them.
        EXPECT_EQ(text->second.isPlural(), reference.isPlural()) << key;
    }
    // A key English no longer has would be dropped silently by the loader: a
    // stale sample misleads translators.
    for (const auto& [key, text] : raw->strings) EXPECT_TRUE(english.contains(key)) << "unknown key " << key;
    EXPECT_TRUE(raw->malformed.empty());
}

}  // namespace
}  // namespace ambrix::i18n
