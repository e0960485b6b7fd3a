// Language files come from users: decoding and checking one must never crash,
// whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "i18n/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ambrix::i18n;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ambrix::Result<RawLanguage> raw = decodeLanguage(bytes);
    if (!raw) return 0;
    const TextMap& english = builtinEnglishTexts();
    for (const auto& [key, text] : raw->strings) {
        auto reference = english.find(key);
        if (reference != english.end() && validEntry(text)) (void)sameEntryPlaceholders(reference->second, text);
    }
    return 0;
}
