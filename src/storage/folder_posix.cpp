// The POSIX file-system pieces of PrepareFolder, straight on the system calls
// so that every failure keeps its errno and the system's text for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/folder_platform.h"

namespace ambrix::storage::detail {
namespace {

Error errnoError(const char* operation, const std::string& path, int code) {
    return operationError(operation, path, code);
}

// The folder that holds `path`, or empty at the root. `path` is clean.
std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return slash == 0 && path.size() > 1 ? "/" : "";
    return path.substr(0, slash);
}

}  // namespace

bool isAbsolute(std::string_view path) { return isAbsolutePosix(path); }

std::string cleanPath(std::string_view path) { return cleanPosixPath(path); }

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

Result<bool> isFolder(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errnoError("stat", path, errno);
    return S_ISDIR(info.st_mode);
}

bool isNotFound(const Error& error) {
    auto* system = error.find<SystemErrorNode>();
    return system != nullptr && system->code() == ENOENT;
}

Error createFolders(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? Error() : errnoError("mkdir", path, ENOTDIR);
    }
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createFolders(parent)) return error;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        int code = errno;
        // Someone else may have made it meanwhile; that is as good.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Error();
        return errnoError("mkdir", path, code);
    }
    return Error();
}

Result<FileHandle> createExclusive(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return static_cast<FileHandle>(fd);
        if (errno != EINTR) return errnoError("open", path, errno);
    }
}

Error closeFile(FileHandle file, const std::string& path) {
    // No retry on EINTR: Linux has released the descriptor already.
    if (::close(static_cast<int>(file)) != 0) return errnoError("close", path, errno);
    return Error();
}

Error deleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errnoError("remove", path, errno);
    return Error();
}

}  // namespace ambrix::storage::detail
