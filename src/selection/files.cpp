/*
 * Keeps the chosen files as canonical paths with their sizes, and refuses repeats by a lower-cased
 * key. addLimit takes each path through absolutePath, pathKey and admittedSize in turn, and only a
 * path that passes all of them changes the list. paths_ and sizes_ match by index and seen_ holds
 * one key for each path, so a change to one must be made to all three.
 */
#include "selection/files.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf.h"
#include "i18n/message.h"
#include "base/fs.h"

namespace ambrix::selection {
namespace {

int effectiveLimit(std::int64_t limit) {
    // Clamped before the cast, so a large limit cannot wrap: 5000000000 becomes 1000, and -3
    // becomes 0.
    return static_cast<int>(std::clamp<std::int64_t>(limit, 0, kMaxFiles));
}

// The one character whose full lower case is two characters (SpecialCasing):
// the simple mapping would make it a plain "i", the key of another name.
constexpr char32_t kCapitalIWithDotAbove = 0x130;
constexpr std::string_view kSmallIWithCombiningDot = "i\u0307";

bool isInvalidText(std::string_view path) { return path.empty() || path.find('\0') != std::string_view::npos; }

}  // namespace

std::string pathKey(std::string_view path) {
    std::string key;
    // Only a first guess at the length: U+0130 takes two bytes in the path but three in the key.
    key.reserve(path.size());
    for (std::size_t pos = 0; pos < path.size();) {
        DecodedRune decoded = decodeRune(path, pos);
        // An invalid byte decodes as a one-byte U+FFFD (a real U+FFFD takes three):
        // keep the byte itself, so that distinct names keep distinct keys.
        if (decoded.rune == kReplacementChar && decoded.width == 1) {
            key.push_back(path[pos]);
        } else if (decoded.rune == kCapitalIWithDotAbove) {
            key.append(kSmallIWithCombiningDot);
        } else {
            appendUtf8(key, simpleLower(decoded.rune));
        }
        pos += decoded.width;
    }
    return key;
}

Result<std::string> absolutePath(std::string_view path) {
    if (isInvalidText(path)) return i18n::newError("queue.invalid_path");
    return fs::absolutePath(path);
}

AddResult Files::addLimit(const std::vector<std::string>& paths, std::int64_t limit) {
    const int most = effectiveLimit(limit);
    AddResult result;
    for (const std::string& given : paths) {
        Result<std::string> canonical = absolutePath(given);
        if (!canonical.ok()) {
            result.rejections.push_back({given, canonical.error()});
            continue;
        }
        std::string key = pathKey(*canonical);
        // Comes before admittedSize, so a repeat is not looked up on disk again, even if the file
        // has since vanished.
        if (seen_.contains(key)) {
            ++result.repeats;
            continue;
        }
        Result<std::int64_t> size = admittedSize(*canonical, most);
        if (!size.ok()) {
            result.rejections.push_back({std::move(*canonical), size.error()});
            continue;
        }
        // The key was made above, before this move empties canonical. It is stored at once, so a
        // second copy later in the same input counts as a repeat.
        paths_.push_back(std::move(*canonical));
        sizes_.push_back(*size);
        seen_.insert(std::move(key));
        ++result.added;
    }
    return result;
}

Result<std::int64_t> Files::admittedSize(const std::string& canonical, int most) const {
    // Tested before the lookup, so a full list costs no disk access. The message names kMaxFiles
    // even when a lower limit applied: with a limit of 5, the sixth file is refused with count
    // 1000.
    if (len() >= most) return i18n::newError("queue.limit_error", "count", kMaxFiles);
    Result<fs::Facts> facts = fs::stat(canonical);
    if (!facts.ok()) return facts.error();
    if (facts->kind != fs::Kind::file) return i18n::newError("error.not_file");
    // A file of exactly kMaxFileSize is still accepted.
    if (facts->size > kMaxFileSize) return i18n::newError("error.file_too_large");
    return facts->size;
}

bool Files::remove(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(paths_.size())) return false;
    auto at = paths_.begin() + static_cast<std::ptrdiff_t>(index);
    // The key is rebuilt from the stored path, so this must run before the path is erased.
    // Otherwise the file could not be added again.
    seen_.erase(pathKey(*at));
    paths_.erase(at);
    sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void Files::clear() {
    paths_.clear();
    sizes_.clear();
    seen_.clear();
}

}  // namespace ambrix::selection
