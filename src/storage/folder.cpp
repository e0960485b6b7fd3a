#include "storage/folder.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/crypto.h"
#include "base/unicode.h"
#include "i18n/message.h"
#include "base/fs.h"

namespace ambrix::storage {
namespace {

constexpr std::string_view kWriteTestPrefix = ".ambrix-write-test-";

// Error of a path that is not acceptable as text, before the disk is touched.
Error checkText(std::string_view path) {
    if (path.empty()) return i18n::newError("error.folder_empty");
    if (path.find('\0') != std::string_view::npos) return i18n::newError("error.folder_invalid");
    if (!fs::isAbsolute(path)) return i18n::newError("error.folder_absolute");
    return Error();
}

// Makes sure a folder or something else stands at `path`, creating a missing
// folder; the result says whether it is a folder.
Result<bool> ensureExists(const std::string& path) {
    Result<fs::Facts> first = fs::stat(path);
    if (first.ok()) return first->kind == fs::Kind::folder;
    if (fs::conditionOf(first.error()) != fs::Condition::notFound) {
        return i18n::wrapError("error.folder_mkdir", first.error());
    }
    if (Error error = fs::createFolders(path, fs::Access::everyone)) return i18n::wrapError("error.folder_mkdir", error);
    Result<fs::Facts> second = fs::stat(path);
    if (!second.ok()) return i18n::wrapError("error.folder_mkdir", second.error());
    return second->kind == fs::Kind::folder;
}

// A name that no earlier test file (possibly left behind by a failed clean-up)
// is likely to have: 64 random bits as hex.
Result<std::string> writeTestName() {
    std::array<std::uint8_t, 8> random{};
    if (Error error = randomBytes(random)) return error;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kWriteTestPrefix);
    for (std::uint8_t byte : random) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0f];
    }
    return name;
}

// Writes and removes a real file, the only sure proof that saving will work
// (permissions, read-only media and quotas all show up here).
Error proveWritable(const std::string& folder) {
    Result<std::string> name = writeTestName();
    if (!name.ok()) return i18n::wrapError("error.folder_unwritable", name.error());
    std::string testPath = fs::join(folder, *name);
    Result<fs::File> file = fs::createExclusive(testPath, fs::Access::owner);
    if (!file.ok()) return i18n::wrapError("error.folder_unwritable", file.error());
    Error closeError = file->close();
    Error deleteError = fs::remove(testPath);
    if (closeError) return i18n::wrapError("error.folder_unwritable", closeError);
    if (deleteError) return i18n::wrapError("error.folder_cleanup", deleteError);
    return Error();
}

}  // namespace

Result<PreparedFolder> prepareFolder(std::string_view path) {
    std::string_view trimmed = trimSpace(path);
    if (Error error = checkText(trimmed)) return error;
    std::string cleaned = fs::cleanPath(trimmed);
    Result<bool> folder = ensureExists(cleaned);
    if (!folder.ok()) return folder.error();
    if (!*folder) return i18n::newError("error.folder_not_directory");
    if (Error error = proveWritable(cleaned)) return error;
    return PreparedFolder(std::move(cleaned));
}

}  // namespace ambrix::storage
