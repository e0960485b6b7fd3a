/*
 * Loads the interface languages: two built in, then the JSON files of a folder, which can add
 * languages or replace texts of known ones. Catalog::load passes the candidates to loadFile, which
 * decodes them with decodeLanguage, checks their texts against the built-in English ones and
 * stores a new Language under its code. Problems in the folder become warnings and leave the
 * languages loaded so far in place, whereas an undecodable built-in file goes to fatal. English is
 * the reference throughout: its keys decide which texts are accepted, and its text map is handed
 * to each Language.
 */
#include "i18n/catalog.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fatal.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "base/utf.h"

namespace ambrix::i18n {

// These must stay outside the unnamed namespace below, which would give them internal linkage and
// break the link.
extern const unsigned char kBuiltinEn[];
extern const std::size_t kBuiltinEnSize;
extern const unsigned char kBuiltinRu[];
extern const std::size_t kBuiltinRuSize;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kMaxTextBytes = 8192;
constexpr std::size_t kMaxNameRunes = 64;
constexpr std::size_t kMaxCodeBytes = 40;

// --- decoding -----------------------------------------------------------------

bool validCode(std::string_view code) {
    if (code.empty() || code.size() > kMaxCodeBytes) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A joiner may not come first: "pt-br" passes, "-br" does not. Capitals fail here, so
        // decodeLanguage lowers the code before the check.
        bool joiner = i > 0 && (c == '-' || c == '_');
        if (!plain && !joiner) return false;
    }
    return true;
}

bool validSingleLine(std::string_view name) {
    // The limit counts runes, not bytes, so 64 Cyrillic letters pass although they take 128 bytes.
    if (name.empty() || runeCount(name) > kMaxNameRunes) return false;
    for (std::size_t i = 0; i < name.size();) {
        DecodedRune r = decodeRune(name, i);
        if (isControl(r.rune)) return false;
        i += r.width;
    }
    return true;
}

const char* jsonKind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "array";
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::null: return "null";
        // Covers the reader's signed, unsigned and floating-point number types alike.
        default: return "number";
    }
}

Error typeError(const Json& value, std::string_view where) {
    return makeError(std::string("json: cannot unmarshal ") + jsonKind(value) + " into " + std::string(where) +
                     " of type string");
}

// The JSON reader's message without its internal "[json.exception...] " tag.
std::string readerMessage(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        std::size_t close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// Exactly one JSON value with nothing but white space after it.
Result<Json> parseSingleValue(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // The reader checks for the end of input only once the first value is
        // complete, so this phrase means a value was read and more followed.
        if (std::string_view(e.what()).find("expected end of input") != std::string_view::npos) {
            return makeError("trailing JSON content");
        }
        return makeError(readerMessage(e));
    } catch (const nlohmann::json::exception& e) {
        // parse_error derives from this exception type, so its handler has to stay first.
        return makeError(readerMessage(e));
    }
}

// Only `member` is lowered, so `name` must be given in lower case. "Code" and "code" therefore
// fill the same field, and the later one wins.
bool memberIs(std::string_view member, std::string_view name) { return toLower(member) == name; }

// Collects the members while the document is walked. `strings` is optional so that a missing
// object differs from an empty one, which is allowed. `malformed` maps a key to the reason its
// plural forms were refused.
struct Fields {
    std::string code;
    std::string name;
    std::optional<TextMap> strings;
    std::map<std::string, std::string, std::less<>> malformed;
};

// The plural forms of one member of "strings", or the problem with them.
Result<Text> readPluralForms(const Json& value) {
    if (value.empty()) return makeError("no forms");
    std::array<std::string, kPluralCategoryCount> forms;
    for (const auto& [name, form] : value.items()) {
        std::optional<PluralCategory> category = pluralCategoryFromName(name);
        if (!category) return makeError("unknown form " + quote(name));
        if (!form.is_string()) return makeError("the form " + quote(name) + " is not a text");
        const std::string& text = form.get_ref<const std::string&>();
        if (text.empty()) return makeError("the form " + quote(name) + " is empty");
        // Forms the file does not name stay empty in the array. Since an explicitly empty form was
        // refused above, an empty slot can only mean a missing form.
        forms[static_cast<std::size_t>(*category)] = text;
    }
    return Text::plural(std::move(forms));
}

Error readTexts(const Json& value, Fields& fields) {
    // Leaves `strings` unset, which decodeLanguage refuses at the end just like a missing member.
    if (value.is_null()) return Error();
    if (!value.is_object()) return typeError(value, "field strings");
    TextMap texts;
    for (const auto& [key, text] : value.items()) {
        // A null becomes an empty text, which validEntry refuses later, so it costs one key and
        // not the whole file.
        if (text.is_string()) texts[key] = text.get_ref<const std::string&>();
        else if (text.is_null()) texts[key] = std::string();
        else if (text.is_object()) {
            // Bad plural forms are noted and the file still loads, while a number, array or
            // boolean in this place fails the whole file.
            Result<Text> forms = readPluralForms(text);
            if (forms) texts[key] = std::move(forms).value();
            else fields.malformed[key] = forms.error().text();
        } else return typeError(text, "a value of strings");
    }
    fields.strings = std::move(texts);
    return Error();
}

Error readField(const std::string& member, const Json& value, Fields& fields) {
    bool isCode = memberIs(member, "code");
    bool isName = memberIs(member, "name");
    if (isCode || isName) {
        // A null leaves the field as it was. If nothing else sets it, it is still empty and fails
        // the final check in decodeLanguage.
        if (value.is_null()) return Error();
        if (!value.is_string()) return typeError(value, isCode ? "field code" : "field name");
        (isCode ? fields.code : fields.name) = value.get_ref<const std::string&>();
        return Error();
    }
    if (memberIs(member, "strings")) return readTexts(value, fields);
    return Error();  // other members are ignored
}

// --- placeholders -------------------------------------------------------------

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// The distinct matches of kPlaceholderPattern, braces included.
std::set<std::string_view> placeholders(std::string_view text) {
    std::set<std::string_view> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{' || i + 1 >= text.size() || !isNameStart(text[i + 1])) continue;
        // The brace and the first letter are already checked, so the scan for the end of the name
        // starts after them.
        std::size_t end = i + 2;
        while (end < text.size() && isNameChar(text[end])) ++end;
        if (end < text.size() && text[end] == '}') {
            // The set holds views into `text`, which must outlive it. Repeats collapse: "{count}
            // of {total}, {count}" gives two elements.
            found.insert(text.substr(i, end - i + 1));
            // The jump happens only after a match. In "{a{b}" the first brace fails and the scan
            // moves on by one character, so "{b}" is still found.
            i = end;
        }
    }
    return found;
}

// --- built-in languages ---------------------------------------------------------

struct Builtins {
    std::shared_ptr<const TextMap> englishTexts;
    std::shared_ptr<const Language> english;
    std::shared_ptr<const Language> russian;
};

RawLanguage decodeBuiltin(const unsigned char* data, std::size_t size, const char* name) {
    Result<RawLanguage> raw = decodeLanguage({reinterpret_cast<const char*>(data), size});
    if (!raw) fatal(std::string("built-in language file ") + name + " is broken: " + raw.error().text());
    return std::move(raw).value();
}

const Builtins& builtins() {
    // Runs once, on first use. Nothing called from here, decodeLanguage included, may ask for
    // builtins() or builtinEnglish(), because entering the initialisation of a static again is
    // undefined behaviour. That is why decodeLanguage does not compare texts with English and
    // leaves this to loadFile.
    static const Builtins loaded = [] {
        RawLanguage en = decodeBuiltin(kBuiltinEn, kBuiltinEnSize, "builtin/en.json");
        RawLanguage ru = decodeBuiltin(kBuiltinRu, kBuiltinRuSize, "builtin/ru.json");
        Builtins b;
        // Made first because both languages take it. English gets the same map twice, as its own
        // texts and as the English ones.
        b.englishTexts = std::make_shared<const TextMap>(std::move(en.strings));
        b.english = std::make_shared<const Language>(en.code, en.name, b.englishTexts, b.englishTexts);
        b.russian = std::make_shared<const Language>(ru.code, ru.name,
                                                     std::make_shared<const TextMap>(std::move(ru.strings)),
                                                     b.englishTexts);
        return b;
    }();
    return loaded;
}

// Puts English first and Russian second in Catalog::list; the rest share one rank and are ordered
// by name.
int listRank(const std::string& code) {
    if (code == "en") return 0;
    if (code == "ru") return 1;
    return 2;
}

// A plural text that lacks a form its language uses still loads (that count
// shows the "other" form, or English without it), with a warning naming them.
template <class Warn>
void warnMissingForms(const Warn& warnFile, const std::string& key, const Text& text, const PluralRule& rule) {
    std::string missing;
    for (int i = 0; i < kPluralCategoryCount; ++i) {
        auto category = static_cast<PluralCategory>(i);
        // Only forms the language's rule uses are reported. If the rule uses one, few and many, a
        // text with just one and other gives "few, many".
        if (!rule.uses(category) || !text.form(category).empty()) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(pluralCategoryName(category));
    }
    if (!missing.empty()) warnFile("missing plural forms for " + quote(key) + ": " + missing);
}

bool hasJsonExtension(std::string_view name) {
    // The last dot counts and case does not: "DE.JSON" is accepted, "de.json.bak" is not.
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && toLower(name.substr(dot)) == ".json";
}

}  // namespace

Result<RawLanguage> decodeLanguage(std::string_view data) {
    if (!isValidUtf8(data)) return makeError("not UTF-8");
    if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
    Result<Json> document = parseSingleValue(data);
    if (!document) return document.error();
    Fields fields;
    if (document->is_object()) {
        for (const auto& [member, value] : document->items()) {
            // The first member of a wrong type ends the decoding, and nothing read before it is
            // returned.
            if (Error err = readField(member, value, fields)) return err;
        }
    } else if (!document->is_null()) {
        return makeError(std::string("json: cannot unmarshal ") + jsonKind(*document) + " into a language record");
    }
    // " PT-BR " becomes "pt-br". The duplicate check in loadFile and the lookup in Catalog::select
    // rely on codes being stored in lower case.
    std::string code = toLower(trimSpace(fields.code));
    std::string name(trimSpace(fields.name));
    if (!validCode(code) || !validSingleLine(name) || !fields.strings) {
        return makeError("expected a valid code, name and strings object");
    }
    return RawLanguage{std::move(code), std::move(name), std::move(*fields.strings), std::move(fields.malformed)};
}

bool samePlaceholders(std::string_view reference, std::string_view text) {
    // Comparing sets ignores order and repeats, so a translation may rearrange its sentence: "{a}
    // {b}" matches "{b} {a} {a}".
    std::set<std::string_view> expected = placeholders(reference);
    std::set<std::string_view> actual = placeholders(text);
    return expected == actual;
}

bool sameEntryPlaceholders(const Text& reference, const Text& entry) {
    // Every form is measured against the English "other" form. If that shows {count}, a "one" form
    // without {count} is refused too.
    std::string_view expected = reference.form(PluralCategory::other);
    return std::all_of(entry.forms().begin(), entry.forms().end(), [&](const std::string& form) {
        return form.empty() || samePlaceholders(expected, std::string_view(form));
    });
}

bool validEntry(const Text& entry) {
    if (!entry.isPlural()) return validText(std::string_view(entry.form(PluralCategory::other)));
    // Without this test a plural text with no form at all would pass, since empty forms are let
    // through below.
    if (entry.empty()) return false;
    return std::all_of(entry.forms().begin(), entry.forms().end(),
                       [](const std::string& form) { return form.empty() || validText(std::string_view(form)); });
}

bool mayHavePluralForms(std::string_view key) {
    const TextMap& english = builtinEnglishTexts();
    auto it = english.find(key);
    if (it == english.end()) return false;
    // A plain English text with {count} may still be translated with plural forms, because there
    // is a number to choose the form by.
    return it->second.isPlural() || placeholders(it->second.form(PluralCategory::other)).contains("{count}");
}

bool validText(std::string_view text) {
    // This limit counts bytes, unlike the one for language names.
    if (text.empty() || text.size() > kMaxTextBytes) return false;
    for (std::size_t i = 0; i < text.size();) {
        DecodedRune r = decodeRune(text, i);
        // Tabs and line breaks are allowed here, while validSingleLine refuses every control
        // character.
        if (isControl(r.rune) && r.rune != U'\t' && r.rune != U'\n' && r.rune != U'\r') return false;
        i += r.width;
    }
    return true;
}

const Language& builtinEnglish() { return *builtins().english; }

const TextMap& builtinEnglishTexts() { return *builtins().englishTexts; }

// Renders the message in built-in English, whichever language the user has selected.
std::string LocalError::text() const { return builtinEnglish().render(message); }

std::shared_ptr<const Catalog> Catalog::load(std::string_view dir) {
    auto catalog = std::make_shared<Catalog>();
    const Builtins& b = builtins();
    // The built-in languages go in first, so that files can build on their texts and select can
    // fall back on English.
    catalog->languages_[b.english->code] = b.english;
    catalog->languages_[b.russian->code] = b.russian;
    // An empty folder name asks for the built-in languages alone and gives no warning.
    if (dir.empty()) return catalog;

    Result<std::vector<std::string>> names = fs::listFolder(dir);
    if (!names.ok()) {
        // A folder that does not exist is a normal case; only other failures to list it are worth
        // a warning.
        if (fs::conditionOf(names.error()) != fs::Condition::notFound) catalog->warn(names.error().text());
        return catalog;
    }
    // When two files claim one code the first one read wins, so sorting keeps the result and the
    // order of warnings independent of the listing order.
    std::sort(names->begin(), names->end());
    // Holds codes taken by files, not the built-in ones, so a file for "en" or "ru" is not a
    // duplicate.
    std::vector<std::string> claimed;
    for (const std::string& name : *names) {
        if (!hasJsonExtension(name)) continue;
        Result<fs::Facts> facts = fs::stat(fs::join(dir, name));
        // A folder with a matching name is skipped silently. If stat fails, the file is tried
        // anyway, so that reading it reports the reason.
        if (facts.ok() && facts->kind == fs::Kind::folder) continue;
        catalog->loadFile(std::string(dir), name, claimed);
    }
    return catalog;
}

void Catalog::loadFile(const std::string& dir, const std::string& entryName, std::vector<std::string>& claimed) {
    auto warnFile = [&](const std::string& message) { warn(entryName + ": " + message); };
    // Asks for one byte more than is accepted, so that the check below can tell a file over the
    // limit from one that just fits.
    Result<std::string> data = fs::readSmallFile(fs::join(dir, entryName), kMaxLanguageFileBytes + 1);
    if (!data) return warnFile(data.error().text());
    if (data->size() > kMaxLanguageFileBytes) {
        return warnFile("file exceeds " + std::to_string(kMaxLanguageFileBytes) + " bytes");
    }
    Result<RawLanguage> raw = decodeLanguage(*data);
    if (!raw) return warnFile(raw.error().text());
    if (std::find(claimed.begin(), claimed.end(), raw->code) != claimed.end()) {
        return warnFile("duplicate language code " + quote(raw->code));
    }
    // Claimed only once the file has decoded, so a broken file does not keep a later one from
    // supplying the same language.
    claimed.push_back(raw->code);

    auto texts = std::make_shared<TextMap>();
    // Starts from a copy of the texts known for this code, so a file may change just a few keys.
    // The Language already stored stays unmodified.
    if (auto existing = languages_.find(raw->code); existing != languages_.end()) {
        *texts = existing->second->strings();
    }
    const TextMap& english = builtinEnglishTexts();
    for (const auto& [key, problem] : raw->malformed) {
        if (english.contains(key)) warnFile("invalid plural forms for " + quote(key) + ": " + problem);
    }
    PluralRule rule = PluralRule::forCode(raw->code);
    for (const auto& [key, text] : raw->strings) {
        auto reference = english.find(key);
        // Keys English does not have are skipped without a warning, as are malformed entries for
        // such keys above.
        if (reference == english.end()) continue;
        // A refused text is simply not stored, so the key keeps the built-in text copied above, if
        // there was one.
        if (text.isPlural() && !mayHavePluralForms(key)) {
            warnFile("invalid plural forms for " + quote(key) + ": the English text shows no {count}");
        } else if (!validEntry(text) || !sameEntryPlaceholders(reference->second, text)) {
            warnFile("invalid text or placeholders for " + quote(key));
        } else {
            (*texts)[key] = text;
            if (text.isPlural()) warnMissingForms(warnFile, key, text, rule);
        }
    }
    // Replaces the entry for this code, so the file's language name also takes the place of a
    // built-in one.
    languages_[raw->code] = std::make_shared<const Language>(raw->code, raw->name, std::move(texts),
                                                             builtins().englishTexts);
}

void Catalog::warn(std::string warning) {
    // Once the list is full further warnings are dropped, but loading continues.
    if (warnings_.size() < kMaxWarnings) warnings_.push_back(std::move(warning));
}

std::vector<std::shared_ptr<const Language>> Catalog::list() const {
    std::vector<std::shared_ptr<const Language>> list;
    for (const auto& [code, language] : languages_) list.push_back(language);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        int rankA = listRank(a->code), rankB = listRank(b->code);
        if (rankA != rankB) return rankA < rankB;
        std::string nameA = toLower(a->name), nameB = toLower(b->name);
        if (nameA != nameB) return nameA < nameB;
        // Codes are unique in the map, so this last comparison settles equal names and makes the
        // order fully determined.
        return a->code < b->code;
    });
    return list;
}

std::shared_ptr<const Language> Catalog::select(std::string_view code) const {
    // The requested code is lowered but not shortened: "RU" finds "ru", whereas an unlisted
    // "ru-ru" gets English.
    auto it = languages_.find(toLower(code));
    if (it != languages_.end()) return it->second;
    // at() throws for a missing key, so the built-in English file must carry the code "en".
    return languages_.at("en");
}

}  // namespace ambrix::i18n
