#include "storage/unique_file.h"

#include <array>
#include <utility>

#include "base/unicode.h"
#include "base/utf.h"
#include "i18n/message.h"
#include "storage/name_numbers.h"
#include "wire/protocol.h"

namespace ambrix::storage {
namespace {

std::string_view trimTrailingBlanksAndDots(std::string_view text) {
    std::size_t end = text.find_last_not_of(" .");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Bytes outside a-z stay as they are, so multi-byte UTF-8 characters survive for the superscript
// digit comparison.
std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Expects `base` in upper case and without trailing blanks or dots. COM and LPT count only with
// exactly one digit after them: "COM1" is reserved, "COM", "COM0" and "COM10" are not.
bool isReservedDeviceName(std::string_view base) {
    constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\u00B9", "\u00B2", "\u00B3"};
    for (std::string_view device : kDevices) {
        if (base == device) return true;
    }
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    std::string_view rest = base.substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    for (std::string_view digit : kSuperscriptDigits) {
        if (rest == digit) return true;
    }
    return false;
}

// Extensions whose files Windows acts on by itself or follows elsewhere.
constexpr std::array<std::string_view, 13> kShellExtensions = {
    ".lnk", ".pif", ".url", ".website", ".appref-ms", ".settingcontent-ms",  // shortcuts
    ".scf", ".library-ms", ".searchconnector-ms", ".search-ms",               // shell and search
    ".theme", ".themepack", ".deskthemepack",                                 // themes
};
// Whole names Explorer reads when it shows the folder (or, for autorun.inf,
// the drive whose root the folder is).
constexpr std::array<std::string_view, 2> kShellNames = {"desktop.ini", "autorun.inf"};

// Lower case as Windows compares names, for what can make an ASCII name: the
// ASCII letters, and the Kelvin sign, the long s and the dotless i, whose
// case partners are ASCII letters.
std::string foldedName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const DecodedRune decoded = decodeRune(name, i);
        char32_t rune = decoded.rune;
        if (rune >= 'A' && rune <= 'Z') rune += 'a' - 'A';
        if (rune == 0x212A) rune = 'k';
        if (rune == 0x017F) rune = 's';
        if (rune == 0x0131) rune = 'i';
        if (rune < 0x80) {
            folded += static_cast<char>(rune);
        } else {
            folded.append(name.substr(i, decoded.width));
        }
        i += decoded.width;
    }
    return folded;
}

// Whether the character counts as a blank in a received name: it draws as
// one or as nothing at all. Format characters are left to the wire's rule,
// which makes them a visible "_" on both ends.
bool isBlankInName(char32_t rune) { return drawsBlank(rune) && !isFormat(rune); }

// Every run of blanks (any space separator: the no-break, ideographic and
// other wide spaces too; and what draws nothing or a blank: the Hangul
// fillers, variation selectors, the braille blank) as one plain blank, so that
// no name can push its real extension out of sight: "photo.jpg", 84 blanks and
// ".exe" shows whole.
std::string collapseBlanks(std::string_view name) {
    std::string collapsed;
    collapsed.reserve(name.size());
    bool inBlanks = false;
    for (std::size_t i = 0; i < name.size();) {
        const DecodedRune decoded = decodeRune(name, i);
        const bool blank = isBlankInName(decoded.rune);
        if (!blank) {
            collapsed.append(name.substr(i, decoded.width));
        } else if (!inBlanks) {
            collapsed += ' ';
        }
        inBlanks = blank;
        i += decoded.width;
    }
    return collapsed;
}

// The name as the reserved-name rules leave it, before the inert extension.
std::string deviceSafeFileName(std::string_view name) {
    std::string safe(trimTrailingBlanksAndDots(wire::safeFileName(collapseBlanks(name))));
    if (safe.empty()) safe = "file";
    std::string_view base = std::string_view(safe).substr(0, safe.find('.'));
    if (isReservedDeviceName(asciiUpper(trimTrailingBlanksAndDots(base)))) return "file_" + safe;
    return safe;
}

struct StemAndExtension {
    std::string_view stem;
    std::string_view extension;
};

StemAndExtension splitAtDot(std::string_view name, std::size_t dot) {
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// Numbers go before the extension; an inert name's extension includes the
// one it protects, so that "report.url.txt" is numbered "report (1).url.txt".
StemAndExtension splitForNumbering(std::string_view name) {
    const std::size_t last = name.rfind('.');
    if (last != std::string_view::npos && foldedName(name.substr(last)) == kInertExtension &&
        isActedOnByShell(name.substr(0, last))) {
        const std::size_t protectedDot = name.substr(0, last).rfind('.');
        return splitAtDot(name, protectedDot == std::string_view::npos || protectedDot == 0 ? last : protectedDot);
    }
    return splitAtDot(name, last);
}

#ifdef _WIN32
constexpr std::size_t kNameByteLimit = std::string_view::npos;  // 255 UTF-16 units, never reached
#else
constexpr std::size_t kNameByteLimit = 255;
#endif

// The longest start of `text` of at most `bytes` bytes that ends between two
// characters.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character and moves back: "aé" is 3 bytes, and a limit of 2 gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Whether anything (or something we cannot look at) has that name.
bool isTaken(const std::string& path) {
    // Only a clear "not found" makes a name free; a denied lookup, for instance, counts as taken.
    Result<fs::Facts> facts = fs::stat(path);
    return facts.ok() || fs::conditionOf(facts.error()) != fs::Condition::notFound;
}

// The numbers of final names in the order they are tried for a safe name in
// `folder`: from the first one not yet tried, round to those before it.
// (Partial names need no such order: each is freed when its file is named,
// so only the files in flight at once hold them.)
class NumberOrder {
public:
    NumberOrder(const std::string& folder, const std::string& safe)
        : folder_(folder), safe_(safe), first_(NameNumbers::shared().firstUntried(folder_, safe_)) {}

    // The number of attempt `attempt` (0 to kMaxNameCandidates - 1).
    int operator[](int attempt) const { return numberToTry(first_, attempt, kMaxNameCandidates); }
    // `number` is taken by this file now: the next file of the name starts after it.
    void took(int number) const { NameNumbers::shared().tried(folder_, safe_, number + 1); }

private:
    const std::string& folder_;
    const std::string& safe_;
    int first_;
};

// The first candidate not taken in `folder` as it looks now (for the status
// line only: the commit decides).
std::string expectedName(const std::string& folder, const std::string& safeName) {
    const NumberOrder order(folder, safeName);
    for (int attempt = 0; attempt < kMaxNameCandidates; ++attempt) {
        std::string candidate = candidateName(safeName, order[attempt]);
        if (!isTaken(fs::join(folder, candidate))) return candidate;
    }
    return safeName;
}

// The Internet zone's mark, as browsers write it: Windows' own readers take
// it with CRLF line ends.
constexpr std::string_view kZoneStream = "Zone.Identifier";
constexpr std::string_view kInternetZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Marks the file as come from another computer where its volume keeps named
// streams; a volume without them (FAT32, exFAT, some shares) is no failure.
Error markFromOtherComputer(fs::File& file) {
    Error error = file.writeStream(kZoneStream, asBytes(kInternetZoneMark));
    if (fs::conditionOf(error) == fs::Condition::unsupported) return Error();
    return error;
}

Result<fs::File> createPartial(const std::string& folder, const std::string& safe) {
    for (int i = 0; i < kMaxNameCandidates; ++i) {
        Result<fs::File> created =
            fs::createExclusive(fs::join(folder, candidateName(safe, i, kPartialSuffix)), fs::Access::owner);
        if (created.ok()) return created;
        if (fs::conditionOf(created.error()) != fs::Condition::exists) {
            return i18n::wrapError("error.file_create", created.error());
        }
    }
    return i18n::newError("error.file_names_full");
}

}  // namespace

bool isActedOnByShell(std::string_view name) {
    const std::string folded = foldedName(name);
    for (std::string_view whole : kShellNames) {
        if (folded == whole) return true;
    }
    const std::size_t dot = folded.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(folded).substr(dot);
    for (std::string_view shell : kShellExtensions) {
        if (extension == shell) return true;
    }
    return false;
}

bool getsInertName(std::string_view name) { return isActedOnByShell(deviceSafeFileName(name)); }

std::string windowsSafeFileName(std::string_view name) {
    std::string safe = deviceSafeFileName(name);
    if (isActedOnByShell(safe)) safe += kInertExtension;
    return safe;
}

std::string candidateName(std::string_view safeName, int number, std::string_view suffix) {
    const StemAndExtension parts = splitForNumbering(safeName);
    std::string numbered = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
    std::size_t fixed = numbered.size() + parts.extension.size() + suffix.size();
    std::string_view stem = parts.stem;
    std::string_view extension = parts.extension;
    if (kNameByteLimit != std::string_view::npos && stem.size() + fixed > kNameByteLimit) {
        stem = utf8Prefix(stem, fixed < kNameByteLimit ? kNameByteLimit - fixed : 0);
        if (stem.empty()) {
            // The extension alone leaves no room: it is cut as part of the
            // stem, so that the name keeps its start and still fits.
            extension = {};
            stem = utf8Prefix(safeName, kNameByteLimit - numbered.size() - suffix.size());
        }
    }
    std::string name(stem);
    name.append(numbered).append(extension).append(suffix);
    return name;
}

Result<IncomingFile> IncomingFile::create(std::string_view folder, std::string_view name, Mark mark) {
    std::string folderText(folder);
    // windowsSafeFileName and getsInertName in one pass over the name.
    std::string safe = deviceSafeFileName(name);
    const bool inert = isActedOnByShell(safe);
    if (inert) safe += kInertExtension;
    Result<fs::File> file = fs::createUnnamed(folderText, fs::Access::owner);
    if (!file.ok()) {
        if (fs::conditionOf(file.error()) != fs::Condition::unsupported) {
            return i18n::wrapError("error.file_create", file.error());
        }
        file = createPartial(folderText, safe);
        if (!file.ok()) return file.error();
    }
    if (mark == Mark::otherComputer) {
        if (Error error = markFromOtherComputer(*file)) {
            (void)file->remove();
            return i18n::wrapError("error.file_create", error);
        }
    }
    return IncomingFile(std::move(file).value(), std::move(folderText), std::move(safe), inert);
}

IncomingFile::~IncomingFile() { discard(); }

const std::string& IncomingFile::name() const {
    if (!committed_ && !expected_) expected_ = expectedName(folder_, safeName_);
    return committed_ ? name_ : *expected_;
}

Result<std::string> IncomingFile::commit() {
    if (Error error = file_.flush()) {
        discard();
        return i18n::wrapError("error.file_save", error);
    }
    const NumberOrder order(folder_, safeName_);
    for (int attempt = 0; attempt < kMaxNameCandidates; ++attempt) {
        const int number = order[attempt];
        std::string candidate = candidateName(safeName_, number);
        Error error = file_.renameNoReplace(fs::join(folder_, candidate));
        if (fs::conditionOf(error) == fs::Condition::exists) continue;
        if (error) {
            discard();
            return i18n::wrapError("error.file_save", error);
        }
        // A name free at its first try needs no remembering (most names
        // arrive once); the next file of the name finds it taken and is
        // remembered from then on.
        if (attempt > 0 || number > 0) order.took(number);
        committed_ = true;
        name_ = std::move(candidate);
        // The name is there; what follows only makes it last.
        Error flushed = fs::flushFolder(folder_);
        Error closed = file_.close();
        if (flushed || closed) return i18n::wrapError("error.file_save", flushed ? flushed : closed);
        return name_;
    }
    discard();
    return i18n::newError("error.file_names_full");
}

void IncomingFile::discard() {
    if (committed_ || !file_.isOpen()) return;
    (void)file_.remove();
    (void)file_.close();
}

}  // namespace ambrix::storage
