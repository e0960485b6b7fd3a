/*
 * Creates, writes and deletes files through POSIX calls. createExclusive() passes a new descriptor
 * to a PosixOutputFile, which owns it until the first close(), made by the caller or by the
 * destructor. Failures carry the operation, the path and errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/output_file.h"

namespace ambrix::storage {
namespace {

Error errnoError(const char* operation, std::string_view path, int code) {
    return operationError(operation, path, code);
}

class PosixOutputFile final : public OutputFile {
public:
    PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixOutputFile() override { close(); }

    IoResult write(std::span<const std::uint8_t> data) override {
        if (fd_ < 0) return {0, makeError("write " + path_ + ": file already closed")};
        // One ::write may take only part of the data, so the loop resumes at `done`, which also
        // tells the caller how much went out before an error. If 4 of 10 bytes are taken, the next
        // call offers the 6 from offset 4.
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {done, errnoError("write", path_, errno)};
            done += static_cast<std::size_t>(n);
        }
        return {done, Error()};
    }

    Error close() override {
        if (fd_ < 0) return Error();
        int fd = fd_;
        // Cleared before the system call, so that a later close(), such as the destructor's,
        // cannot hit a number since reused for another file.
        fd_ = -1;
        // Linux releases the descriptor even when close reports an error; never retry.
        if (::close(fd) != 0) return errnoError("close", path_, errno);
        return Error();
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace

CreatedFile createExclusive(std::string_view path) {
    std::string text(path);
    int fd;
    do {
        // O_EXCL with O_CREAT checks and creates in one step, and even a dangling symbolic link
        // counts as existing.
        fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int code = errno;
        return {nullptr, code == EEXIST, errnoError("open", path, code)};
    }
    return {std::make_unique<PosixOutputFile>(fd, std::move(text)), false, Error()};
}

Error removeFile(std::string_view path) {
    std::string text(path);
    if (::unlink(text.c_str()) != 0) return errnoError("remove", path, errno);
    return Error();
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

}  // namespace ambrix::storage
