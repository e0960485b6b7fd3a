// POSIX answers: getcwd and stat, each failure with its errno text.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "selection/resolve.h"
#include "storage/folder.h"

namespace ambrix::selection::detail {
namespace {

Result<std::string> currentFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return systemError(errno, "getwd: " + systemErrorText(errno));
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

Result<std::string> absolutePath(std::string_view path) {
    std::string joined;
    if (path.starts_with('/')) {
        joined = path;
    } else {
        Result<std::string> folder = currentFolder();
        if (!folder.ok()) return folder.error();
        joined = *folder + "/" + std::string(path);
    }
    std::optional<std::string> cleaned = storage::cleanAbsolutePath(joined);
    // getcwd always gives an absolute path, so this is out of reach in practice.
    if (!cleaned) return operationError("abs", path, ENOENT);
    return std::move(*cleaned);
}

Result<FileFacts> examine(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return operationError("stat", path, errno);
    return FileFacts{S_ISREG(info.st_mode), static_cast<std::int64_t>(info.st_size)};
}

}  // namespace ambrix::selection::detail
