/*
 * Implements the input file directly on POSIX descriptors. The object owns its descriptor from a
 * successful open until destruction, while close() merely sets a flag that makes later calls fail.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "storage/input_file.h"

namespace ambrix::storage {
namespace {

class PosixInputFile final : public InputFile {
public:
    PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Linux releases the descriptor even when close reports an error; never retry.
    ~PosixInputFile() override { ::close(fd_); }

    IoResult read(std::span<std::uint8_t> buffer) override {
        // Handled first because a zero-byte read would return 0 and be mistaken for the end of the
        // file below.
        if (buffer.empty()) return {};
        if (closed_.load()) return {0, closedError("read")};
        ssize_t n;
        do {
            n = ::read(fd_, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return {0, operationError("read", path_, errno)};
        if (n == 0) return {0, errEOF()};
        return {static_cast<std::size_t>(n), Error()};
    }

    Result<InputFileInfo> stat() override {
        if (closed_.load()) return closedError("stat");
        struct ::stat info {};
        if (::fstat(fd_, &info) != 0) return operationError("stat", path_, errno);
        // A folder can be opened read-only too; S_ISREG is what tells it from a plain file.
        return InputFileInfo{S_ISREG(info.st_mode), static_cast<std::int64_t>(info.st_size)};
    }

    void close() override { closed_.store(true); }

private:
    Error closedError(const char* operation) const {
        return makeError(std::string(operation) + " " + path_ + ": file already closed");
    }

    const int fd_;
    // The atomic member also makes the class non-copyable, so no second object can close the same
    // descriptor.
    std::atomic<bool> closed_{false};
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path) {
    std::string path(utf8Path);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return operationError("open", utf8Path, errno);
    return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(fd, std::move(path)));
}

}  // namespace ambrix::storage
