// The POSIX system calls of the settings file, straight on the system so that
// every failure keeps its errno and the system's text for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/config_platform.h"

namespace ambrix::config::detail {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

bool hasErrno(const Error& error, int code) {
    auto* system = error.find<SystemErrorNode>();
    return system != nullptr && system->code() == code;
}

// The folder that holds `path` (without trailing slashes), or empty when there
// is none to create.
std::string parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "";
    return std::string(path.substr(0, slash));
}

}  // namespace

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string userConfigFolder() {
    std::string xdg = environmentVariable("XDG_CONFIG_HOME").value_or("");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = userHomeFolder();
    if (home.empty()) return "";
    return joinPath(home, ".config");
}

std::string userHomeFolder() { return environmentVariable("HOME").value_or(""); }

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

Result<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return operationError("open", path, errno);
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return operationError("read", path, code);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Error createPrivateFolders(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? Error() : operationError("mkdir", path, ENOTDIR);
    }
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createPrivateFolders(parent)) return error;
    }
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0) {
        int code = errno;
        // Someone else may have made it meanwhile; that is as good.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Error();
        return operationError("mkdir", path, code);
    }
    return Error();
}

Result<FileHandle> createNewFile(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0) return static_cast<FileHandle>(fd);
        if (errno != EINTR) return operationError("open", path, errno);
    }
}

bool isAlreadyExists(const Error& error) { return hasErrno(error, EEXIST); }

bool isNotFound(const Error& error) { return hasErrno(error, ENOENT) || hasErrno(error, ENOTDIR); }

bool isLocked(const Error&) { return false; }

Error writeAll(FileHandle file, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(static_cast<int>(file), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return operationError("write", path, errno);
        if (n == 0) return errorf("write %s: %w", {path, errShortWrite()});
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Error();
}

Error flushFile(FileHandle file, const std::string& path) {
    while (::fsync(static_cast<int>(file)) != 0) {
        if (errno != EINTR) return operationError("sync", path, errno);
    }
    return Error();
}

Error closeFile(FileHandle file, const std::string& path) {
    // No retry on EINTR: Linux has released the descriptor already.
    if (::close(static_cast<int>(file)) != 0) return operationError("close", path, errno);
    return Error();
}

Error replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return operationError("rename", from + " " + to, errno);
    return Error();
}

Error deleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return operationError("remove", path, errno);
    return Error();
}

}  // namespace ambrix::config::detail
