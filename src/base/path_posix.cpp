#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/path.h"

namespace ambrix {

// POSIX paths are bytes; UTF-8 text is used as it is.
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.native(); }

namespace {

Error errnoError(const char* operation, const std::filesystem::path& path, int code) {
    return operationError(operation, path.native(), code);
}

}  // namespace

Result<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path, errno);
    std::string data;
    data.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd, data.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return errnoError("read", path, code);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

}  // namespace ambrix
