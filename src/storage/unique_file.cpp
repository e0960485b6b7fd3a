/*
 * Carries a received file from creation to its final name. Create() makes the sent name safe and
 * opens an unnamed file, or a numbered partial one where unnamed files are unsupported. After the
 * bytes have gone through writer(), Commit() flushes them and tries the numbered candidates until
 * a rename succeeds. Discard(), also run by the destructor, removes a file that was not committed.
 */
#include "storage/unique_file.h"

#include <array>
#include <utility>

#include "i18n/message.h"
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

struct StemAndExtension {
    std::string_view stem;
    std::string_view extension;
};

// The extension keeps its dot: "a.tar.gz" gives "a.tar" and ".gz". A name whose only dot comes
// first is all stem. Both parts are views into `name`, which must outlive them.
StemAndExtension splitAtLastDot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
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

// The first candidate not taken in `folder` as it looks now (for the status
// line only: the commit decides).
std::string expectedName(const std::string& folder, const std::string& safe) {
    for (int i = 0; i < kMaxNameCandidates; ++i) {
        std::string candidate = candidateName(safe, i);
        if (!isTaken(fs::join(folder, candidate))) return candidate;
    }
    return safe;
}

// Only "exists" leads to the next number. Any other failure, such as a missing folder, would meet
// each candidate alike and ends the loop at once.
Result<fs::File> createPartial(const std::string& folder, const std::string& safe) {
    for (int i = 0; i < kMaxNameCandidates; ++i) {
        Result<fs::File> created =
            fs::createExclusive(fs::join(folder, candidateName(safe, i, kPartialSuffix)), fs::Access::owner);
        if (created.ok()) return created;
        if (fs::conditionOf(created.error()) != fs::Condition::exists) {
            return i18n::WrapError("error.file_create", created.error());
        }
    }
    return i18n::NewError("error.file_names_full");
}

}  // namespace

std::string windowsSafeFileName(std::string_view name) {
    // Trimming follows SafeFileName because its shortening can leave a blank or dot at the end.
    std::string safe(trimTrailingBlanksAndDots(wire::SafeFileName(name)));
    if (safe.empty()) safe = "file";
    // Cut at the first dot, unlike the split for numbering: "nul.tar.gz" has the base "nul" and
    // becomes "file_nul.tar.gz". The base is trimmed again for the test, so "con .txt" is caught
    // too.
    std::string_view base = std::string_view(safe).substr(0, safe.find('.'));
    if (isReservedDeviceName(asciiUpper(trimTrailingBlanksAndDots(base)))) return "file_" + safe;
    return safe;
}

std::string candidateName(std::string_view safeName, int number, std::string_view suffix) {
    const StemAndExtension parts = splitAtLastDot(safeName);
    std::string numbered = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
    // Bytes that must survive beside the stem. With a 255-byte limit, 256 letters plus ".mp4",
    // number 1 and ".partial" give 4 + 4 + 8 = 16, so the stem is cut to 239.
    std::size_t fixed = numbered.size() + parts.extension.size() + suffix.size();
    std::string_view stem = parts.stem;
    std::string_view extension = parts.extension;
    if (kNameByteLimit != std::string_view::npos && stem.size() + fixed > kNameByteLimit) {
        // The comparison keeps the unsigned subtraction from wrapping when the fixed parts alone
        // reach the limit.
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

Result<IncomingFile> IncomingFile::Create(std::string_view folder, std::string_view name) {
    std::string folderText(folder);
    std::string safe = windowsSafeFileName(name);
    Result<fs::File> file = fs::createUnnamed(folderText, fs::Access::owner);
    if (!file.ok()) {
        // Only a lack of support for unnamed files leads to the partial name; other errors would
        // not be cured by it.
        if (fs::conditionOf(file.error()) != fs::Condition::unsupported) {
            return i18n::WrapError("error.file_create", file.error());
        }
        file = createPartial(folderText, safe);
        if (!file.ok()) return file.error();
    }
    std::string expected = expectedName(folderText, safe);
    return IncomingFile(std::move(file).value(), std::move(folderText), std::move(safe), std::move(expected));
}

IncomingFile::~IncomingFile() { Discard(); }

Result<std::string> IncomingFile::Commit() {
    // The data must reach the disk before the rename, or a crash could leave a final name on
    // incomplete contents.
    if (Error error = file_.flush()) {
        Discard();
        return i18n::WrapError("error.file_save", error);
    }
    for (int i = 0; i < kMaxNameCandidates; ++i) {
        std::string candidate = candidateName(safeName_, i);
        Error error = file_.renameNoReplace(fs::join(folder_, candidate));
        // The rename itself tests whether the name is free, so a file that appeared since Create()
        // is met here and the next number is tried.
        if (fs::conditionOf(error) == fs::Condition::exists) continue;
        if (error) {
            Discard();
            return i18n::WrapError("error.file_save", error);
        }
        // From here Discard() does nothing: the file keeps its name even if the folder flush or
        // the close below reports an error.
        committed_ = true;
        name_ = std::move(candidate);
        // The name is there; what follows only makes it last.
        Error flushed = fs::flushFolder(folder_);
        Error closed = file_.close();
        // The close is attempted even after a failed flush, and the flush error is the one
        // reported when both fail.
        if (flushed || closed) return i18n::WrapError("error.file_save", flushed ? flushed : closed);
        return name_;
    }
    Discard();
    return i18n::NewError("error.file_names_full");
}

void IncomingFile::Discard() {
    // Removal comes before closing because it acts on the open file, not on a path. Its errors are
    // dropped, since the destructor has no one to report them to.
    if (committed_ || !file_.isOpen()) return;
    (void)file_.remove();
    (void)file_.close();
}

}  // namespace ambrix::storage
