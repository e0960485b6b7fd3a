// The POSIX half of the file-system layer, straight on the system calls so
// that every failure keeps its errno and the system's text for it.
#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "base/fs_platform.h"

namespace ambrix::fs {
namespace {

std::atomic<bool> refusingUnnamedFiles{false};  // the test hook

// The code is passed in, not read here, so that a caller can save errno before cleanup such as
// close changes it.
Error failed(const char* operation, std::string_view path, int code) { return operationError(operation, path, code); }

mode_t folderMode(Access access) { return access == Access::owner ? 0700 : 0755; }
mode_t fileMode(Access access) { return access == Access::owner ? 0600 : 0644; }

// The folder that holds `path` (without trailing slashes), or empty when there
// is none to create.
std::string parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/a/b/" gives "/a"; "/a" and "a" give nothing, because the root and the current folder are
    // not for createFolders to make.
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "";
    return std::string(path.substr(0, slash));
}

Facts factsOf(const struct ::stat& info) {
    Facts facts;
    facts.kind = S_ISREG(info.st_mode) ? Kind::file : S_ISDIR(info.st_mode) ? Kind::folder : Kind::other;
    facts.size = static_cast<std::int64_t>(info.st_size);
    facts.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    facts.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.fileNumber = static_cast<std::uint64_t>(info.st_ino);
    return facts;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    // A signal can interrupt an open before it finishes; that is no failure, so the call is
    // repeated. On a real failure errno is left for the caller.
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

Result<std::string> currentFolder() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return systemError(errno, "getwd: " + systemErrorText(errno));
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace

namespace detail {

Condition conditionOfCode(long code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return Condition::notFound;
        case EEXIST:
            return Condition::exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return Condition::accessDenied;
        case ENOSPC:
        case EDQUOT:
            return Condition::noSpace;
        case ETXTBSY:
            return Condition::inUse;
        // On Linux ENOTSUP has the same value, so a case of its own would not compile. EISDIR is
        // here for createUnnamed, where an old kernel reports it.
        case EOPNOTSUPP:
        case EISDIR:
            return Condition::unsupported;
        default:
            return Condition::other;
    }
}

}  // namespace detail

Result<std::string> absolutePath(std::string_view path) {
    std::string joined;
    if (path.starts_with('/')) {
        joined = path;
    } else {
        Result<std::string> folder = currentFolder();
        if (!folder.ok()) return folder.error();
        // "../x" in "/home/a" becomes "/home/a/../x" and then "/home/x". The cleaning is textual,
        // so a symbolic link before ".." is not followed.
        joined = *folder + "/" + std::string(path);
    }
    std::optional<std::string> cleaned = cleanAbsolutePath(joined);
    // getcwd always gives an absolute path; only U+0000 in `path` ends here.
    if (!cleaned) return failed("abs", path, EINVAL);
    return std::move(*cleaned);
}

Result<Facts> stat(std::string_view path) {
    std::string text(path);
    struct ::stat info {};
    if (::stat(text.c_str(), &info) != 0) return failed("stat", path, errno);
    return factsOf(info);
}

Result<VolumeSpace> volumeSpace(std::string_view path) {
    std::string text(path);
    struct ::statvfs info {};
    if (::statvfs(text.c_str(), &info) != 0) return failed("statvfs", path, errno);
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return VolumeSpace{.available = static_cast<std::uint64_t>(info.f_bavail) * unit,
                       .total = static_cast<std::uint64_t>(info.f_blocks) * unit};
}

Result<std::vector<std::string>> listFolder(std::string_view path) {
    std::string text(path);
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(text.c_str()), ::closedir);
    if (!folder) return failed("open", path, errno);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart; it
        // must be zeroed before each call.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) return failed("readdir", path, errno);
            return names;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

// Climbs until a folder exists, then creates on the way back: for "/a/b/c" with only "/a" present,
// the calls recurse until stat finds "/a", then make "/a/b" and "/a/b/c" in that order. New
// parents get the same mode. Something other than a folder at the path fails with ENOTDIR, which
// counts as notFound.
Error createFolders(std::string_view path, Access access) {
    std::string text(path);
    struct ::stat info {};
    if (::stat(text.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Error() : failed("mkdir", path, ENOTDIR);
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createFolders(parent, access)) return error;
    }
    if (::mkdir(text.c_str(), folderMode(access)) != 0) {
        int code = errno;
        // Someone else may have made it meanwhile; that is as good.
        if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Error();
        return failed("mkdir", path, code);
    }
    return Error();
}

Error remove(std::string_view path) {
    std::string text(path);
    if (::unlink(text.c_str()) != 0) return failed("remove", path, errno);
    return Error();
}

Error renameNoReplace(std::string_view from, std::string_view to) {
    std::string source(from);
    std::string target(to);
    // The kernel checks for the target and renames in one step, so no other process can take the
    // name in between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Error();
    int code = errno;
    // Some file systems cannot do that in one step; a hard link can never
    // replace anything either, and the old name goes once the new one exists.
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return failed("rename", source + " " + target, code);
    // Both names exist between the two calls, and stay if the unlink fails. A folder cannot be
    // hard-linked, so it fails here.
    if (::link(source.c_str(), target.c_str()) != 0) return failed("rename", source + " " + target, errno);
    if (::unlink(source.c_str()) != 0) return failed("remove", from, errno);
    return Error();
}

Error replace(std::string_view from, std::string_view to) {
    std::string source(from);
    std::string target(to);
    if (::rename(source.c_str(), target.c_str()) != 0) return failed("rename", source + " " + target, errno);
    return Error();
}

Error flushFolder(std::string_view folder) {
    int fd = openRetrying(std::string(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed("open", folder, errno);
    Error error;
    while (::fsync(fd) != 0) {
        // Some file systems cannot sync a folder; their names are as durable
        // as they get.
        if (errno == EINVAL || errno == EROFS) break;
        if (errno != EINTR) {
            // Built before the close below, which may change errno.
            error = failed("sync", folder, errno);
            break;
        }
    }
    ::close(fd);
    return error;
}

Result<File> createExclusive(std::string_view path, Access access) {
    std::string text(path);
    int fd = openRetrying(text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, fileMode(access));
    if (fd < 0) return failed("open", path, errno);
    return File(fd, std::move(text));
}

Result<File> createUnnamed(std::string_view folder, Access access) {
    std::string text(folder);
    if (refusingUnnamedFiles.load()) return failed("open", text + "/(unnamed)", EOPNOTSUPP);
    // O_EXCL must stay out: with O_TMPFILE it forbids linking the file in later, which
    // renameNoReplace depends on.
    int fd = openRetrying(text, O_TMPFILE | O_RDWR | O_CLOEXEC, fileMode(access));
    if (fd < 0) {
        int code = errno;
        // A kernel without O_TMPFILE takes it for O_DIRECTORY: EISDIR.
        return failed("open", text + "/(unnamed)", code);
    }
    // Until the file is named, path_ holds the folder, and the false flag tells renameNoReplace
    // and remove so.
    return File(fd, std::move(text), false);
}

Result<File> openForReading(std::string_view path, Sharing) {
    std::string text(path);
    // Without O_NONBLOCK, opening a FIFO waits for a writer, perhaps for ever.
    int fd = openRetrying(text, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed("open", path, errno);
    // The only status flag the descriptor has is O_NONBLOCK (the access mode
    // is not one): clearing them all takes one system call, not two.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        int code = errno;
        ::close(fd);
        return failed("open", path, code);
    }
    return File(fd, std::move(text));
}

Error File::failure(const char* operation) const {
    // errno says nothing about a closed file, so that case comes first. Otherwise the failing
    // system call must be the last one before this.
    if (!isOpen()) return makeError(std::string(operation) + " " + path_ + ": file already closed");
    return failed(operation, path_, errno);
}

IoResult File::read(std::span<std::uint8_t> buffer) {
    // A zero-byte read returns 0, which would look like the end of the file below.
    if (buffer.empty()) return {};
    if (!isOpen()) return {0, failure("read")};
    ssize_t n;
    do {
        n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, failure("read")};
    if (n == 0) return {0, errEOF()};
    return {static_cast<std::size_t>(n), Error()};
}

IoResult File::write(std::span<const std::uint8_t> data) {
    if (!isOpen()) return {0, failure("write")};
    std::size_t done = 0;
    while (done < data.size()) {
        // With 10 bytes and a call that takes 6, done is 6 and the next call sends the 4 from
        // there. An error reports the bytes already written.
        ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {done, failure("write")};
        // Zero progress on a non-empty request could loop for ever. %w keeps errShortWrite
        // findable with Error::is.
        if (n == 0) return {done, errorf("write %s: %w", {path_, errShortWrite()})};
        done += static_cast<std::size_t>(n);
    }
    return {done, Error()};
}

IoResult File::writeParts(std::span<const std::span<const std::uint8_t>> parts) {
    if (!isOpen()) return {0, failure("write")};
    // Well below IOV_MAX; more parts take several calls.
    std::array<iovec, 64> vectors;
    std::size_t done = 0;
    std::size_t first = 0;   // the first part not all written
    std::size_t offset = 0;  // how much of it was
    for (;;) {
        // Skips finished and empty parts, so that at least one byte is left to write and a result
        // of 0 below means no progress.
        while (first < parts.size() && offset == parts[first].size()) {
            ++first;
            offset = 0;
        }
        if (first == parts.size()) return {done, Error()};
        std::size_t count = 0;
        for (std::size_t i = first; i < parts.size() && count < vectors.size(); ++i) {
            const std::span<const std::uint8_t> part = i == first ? parts[i].subspan(offset) : parts[i];
            vectors[count++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
        }
        const ssize_t n = ::writev(static_cast<int>(handle_), vectors.data(), static_cast<int>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {done, failure("write")};
        if (n == 0) return {done, errorf("write %s: %w", {path_, errShortWrite()})};
        done += static_cast<std::size_t>(n);
        // Spreads the count over the parts. With sizes 3, 0, 5 and n = 4, the first takes 3, the
        // empty one 0, the third 1; first is then 2 and offset 1, and the next call starts at that
        // part's second byte.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
            const std::size_t taken = std::min(left, parts[first].size() - offset);
            offset += taken;
            left -= taken;
            if (offset == parts[first].size()) {
                ++first;
                offset = 0;
            }
        }
    }
}

Result<Facts> File::stat() const {
    if (!isOpen()) return failure("stat");
    struct ::stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) return failure("stat");
    return factsOf(info);
}

Error File::flush() {
    if (!isOpen()) return failure("sync");
    while (::fsync(static_cast<int>(handle_)) != 0) {
        if (errno != EINTR) return failure("sync");
    }
    return Error();
}

Error File::close() {
    if (!isOpen()) return Error();
    // The handle is given up before the call, so that neither a second close() nor the destructor
    // can close a number the system has since handed to another file.
    int fd = static_cast<int>(std::exchange(handle_, kClosed));
    // Linux releases the descriptor even when close reports an error; never retry.
    if (::close(fd) != 0) return failed("close", path_, errno);
    return Error();
}

Error File::stillNamedHere(const char* operation) const {
    // Device and inode together identify a file, and the inode cannot be reused while this
    // descriptor holds it open.
    struct ::stat open {};
    struct ::stat named {};
    if (::fstat(static_cast<int>(handle_), &open) != 0) return failure(operation);
    if (::stat(path_.c_str(), &named) != 0) return failed(operation, path_, errno);
    // Someone moved this file away or put another in its place.
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) return failed(operation, path_, ENOENT);
    return Error();
}

namespace {

// This process's /proc/PID/fd, opened once (and again in a forked child), or
// -1: naming each file received through it spares the walk of the whole
// /proc/self/fd path per file. Once opened, a look costs no system call and
// no lock: a fork makes the child forget its parent's (whose descriptor
// folder it would still show).
constexpr int kNotOpened = -2;
std::atomic<int> descriptorFolder{kNotOpened};

void forgetDescriptorFolderInChild() {
    const int fd = descriptorFolder.exchange(kNotOpened);
    if (fd >= 0) ::close(fd);
}

int ownDescriptorFolder() {
    int fd = descriptorFolder.load(std::memory_order_acquire);
    if (fd != kNotOpened) return fd;
    static std::mutex lock;
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, forgetDescriptorFolderInChild); });
    std::lock_guard<std::mutex> held(lock);
    fd = descriptorFolder.load(std::memory_order_acquire);
    if (fd == kNotOpened) {
        fd = ::open(("/proc/" + std::to_string(::getpid()) + "/fd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        descriptorFolder.store(fd < 0 ? -1 : fd, std::memory_order_release);
    }
    return fd < 0 ? -1 : fd;
}

}  // namespace

Error File::renameNoReplace(std::string_view newPath) {
    if (!isOpen()) return failure("rename");
    std::string target(newPath);
    if (!named_) {
        // The descriptor's own link in /proc names the unnamed file; linkat
        // never replaces an existing name.
        const std::string number = std::to_string(handle_);
        const int descriptors = ownDescriptorFolder();
        const bool linked =
            descriptors >= 0
                ? ::linkat(descriptors, number.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0
                : ::linkat(AT_FDCWD, ("/proc/self/fd/" + number).c_str(), AT_FDCWD, target.c_str(),
                           AT_SYMLINK_FOLLOW) == 0;
        if (!linked) return failed("link", target, errno);
        named_ = true;
        path_ = std::move(target);
        return Error();
    }
    if (Error error = stillNamedHere("rename")) return error;
    if (Error error = fs::renameNoReplace(path_, target)) return error;
    path_ = std::move(target);
    return Error();
}

Error File::writeStream(std::string_view stream, std::span<const std::uint8_t>) {
    if (!isOpen()) return failure("write");
    // No POSIX file system keeps named streams under a file's name.
    return failed("write", path_ + ":" + std::string(stream), EOPNOTSUPP);
}

Error File::remove() {
    if (!isOpen()) return failure("remove");
    if (!named_) return Error();
    if (Error error = stillNamedHere("remove")) return error;
    // The descriptor stays open and usable, and the data goes once it is closed and no other link
    // is left. A second call fails with notFound if nothing has taken the name since.
    return fs::remove(path_);
}

namespace testing {
void enforceWindowsPathLimits(bool) {}
std::vector<std::string> takeWindowsPathLimitViolations() { return {}; }
void skipExtendedForm(bool) {}
void refuseUnnamedFiles(bool refuse) { refusingUnnamedFiles.store(refuse); }
void recordNaming(std::function<void(const NamingEvent&)>) {}
}  // namespace testing

}  // namespace ambrix::fs
