// The portable half of the file-system layer: the path rules of both systems
// (pure text functions, so that both live in every build and are tested on
// either), joining, the owned file's moves, and the failure conditions.
#include "base/fs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fs_platform.h"

namespace ambrix::fs {
namespace {

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasDriveLetter(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

// The length of the leading "\\server\share" of a share path (up to the
// separator after the share name), or 0 when the path does not start with one.
std::size_t shareLength(std::string_view path) {
    // In "\\srv\share\x" the server name ends at index 5 and the share name at 11, so 11 is
    // returned. "\\srv" and "\\srv\" have no share name and give 0.
    if (path.size() < 3 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1])) return 0;
    std::size_t serverEnd = 2;
    while (serverEnd < path.size() && !isWindowsSeparator(path[serverEnd])) ++serverEnd;
    if (serverEnd == 2 || serverEnd == path.size()) return 0;
    std::size_t shareEnd = serverEnd + 1;
    while (shareEnd < path.size() && !isWindowsSeparator(path[shareEnd])) ++shareEnd;
    if (shareEnd == serverEnd + 1) return 0;
    return shareEnd;
}

// Resolves the elements of `rest` (separators by `isSeparator`) against a stack;
// ".." pops, or stays in front when the path is relative and nothing is left.
template <class IsSeparator>
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted, IsSeparator isSeparator) {
    // The elements are views into rest, so its text must outlive the result. Relative "a/../../b"
    // keeps "a", drops it at the first "..", keeps the second ".." and then "b", giving "../b";
    // when rooted, the second ".." vanishes and "b" is left.
    std::vector<std::string_view> kept;
    std::size_t leadingDotDots = 0;  // ".." elements that a relative path keeps
    std::size_t i = 0;
    while (i < rest.size()) {
        if (isSeparator(rest[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        std::string_view element = rest.substr(i, end - i);
        i = end;
        if (element == ".") continue;
        if (element == "..") {
            // Only elements after the kept ".." ones may be popped; without the count, "../.."
            // would cancel itself to nothing.
            if (kept.size() > leadingDotDots) {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
                ++leadingDotDots;
            }
            continue;
        }
        kept.push_back(element);
    }
    return kept;
}

std::string joinElements(const std::vector<std::string_view>& elements, char separator) {
    std::string out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += separator;
        out += elements[i];
    }
    return out;
}

std::string withBackslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

}  // namespace

bool isAbsoluteWindows(std::string_view path) {
    // A drive letter decides alone: "C:x" is answered here with false and never tried as a share.
    if (hasDriveLetter(path)) return path.size() >= 3 && isWindowsSeparator(path[2]);
    return shareLength(path) > 0;
}

std::string cleanWindowsPath(std::string_view path) {
    std::size_t share = shareLength(path);
    // The volume, a share or a drive, is cut off first so that ".." cannot remove it. "C:/a/../b"
    // splits into "C:" and "/a/../b", whose body is "b", giving "C:\b".
    std::size_t volumeLength = share > 0 ? share : (hasDriveLetter(path) ? 2 : 0);
    std::string volume = withBackslashes(path.substr(0, volumeLength));
    std::string_view rest = path.substr(volumeLength);
    // A share is always rooted: nothing can be relative to "\\server\share".
    bool rooted = share > 0 || (!rest.empty() && isWindowsSeparator(rest[0]));
    std::string body = joinElements(cleanElements(rest, rooted, isWindowsSeparator), '\\');
    if (share > 0) return body.empty() ? volume : volume + "\\" + body;
    if (rooted) return volume + "\\" + body;
    // The dot follows the drive too: "C:" becomes "C:.", the current folder of that drive, not its
    // root.
    if (body.empty()) return volume + ".";
    return volume + body;
}

// Any path that is no share counts as 3 without a check, so the caller must pass a clean absolute
// path.
std::size_t windowsRootLength(std::string_view cleanPath) {
    std::size_t share = shareLength(cleanPath);
    return share > 0 ? share : 3;
}

bool isAbsolutePosix(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string cleanPosixPath(std::string_view path) {
    bool rooted = isAbsolutePosix(path);
    std::string body = joinElements(cleanElements(path, rooted, [](char c) { return c == '/'; }), '/');
    if (rooted) return "/" + body;
    return body.empty() ? "." : body;
}


std::string withoutExtendedPrefix(std::string_view path) {
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    // The drive check leaves other names after the prefix, such as a volume's, unchanged: they
    // mean nothing without it.
    if (path.starts_with("\\\\?\\") && hasDriveLetter(path.substr(4))) return std::string(path.substr(4));
    return std::string(path);
}

bool isAbsolute(std::string_view path) {
#ifdef _WIN32
    return isAbsoluteWindows(path);
#else
    return isAbsolutePosix(path);
#endif
}

std::string cleanPath(std::string_view path) {
#ifdef _WIN32
    return cleanWindowsPath(path);
#else
    return cleanPosixPath(path);
#endif
}

std::optional<std::string> cleanAbsolutePath(std::string_view path) {
    // The system calls take null-terminated text, so a path with an embedded null would reach them
    // cut short.
    if (path.find('\0') != std::string_view::npos || !isAbsolute(path)) return std::nullopt;
    return cleanPath(path);
}

std::string join(std::string_view folder, std::string_view name) {
#ifdef _WIN32
    constexpr char kSeparator = '\\';
    bool endsInSeparator = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
#else
    constexpr char kSeparator = '/';
    bool endsInSeparator = !folder.empty() && folder.back() == '/';
#endif
    // Nothing is cleaned or checked: "/" and "a" give "/a", and an empty folder still gets a
    // separator, which puts the name at the root.
    std::string out(folder);
    if (!endsInSeparator) out += kSeparator;
    out += name;
    return out;
}

namespace {

// Where the last element of `path` starts.
std::size_t lastElementStart(std::string_view path) {
#ifdef _WIN32
    std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos && hasDriveLetter(path)) return 2;
#else
    std::size_t separator = path.rfind('/');
#endif
    return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

std::string baseName(std::string_view path) { return std::string(path.substr(lastElementStart(path))); }

std::string folderOf(std::string_view path) {
    // A path without a separator has its last element at 0, so the folder is empty. On POSIX
    // "/x/y" is cut to "/x/", then to "/x"; "/x" is cut to "/", which stays.
    std::size_t start = lastElementStart(path);
    std::string_view folder = path.substr(0, start);
#ifdef _WIN32
    // A drive root keeps its separator: "C:\" is not "C:".
    std::size_t keep = hasDriveLetter(folder) && folder.size() >= 3 && isWindowsSeparator(folder[2]) ? 3 : 1;
    while (folder.size() > keep && isWindowsSeparator(folder.back())) folder.remove_suffix(1);
#else
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
#endif
    return std::string(folder);
}

Condition conditionOf(const Error& error) {
    const SystemErrorNode* system = error.find<SystemErrorNode>();
    return system == nullptr ? Condition::other : detail::conditionOfCode(system->code());
}

Result<std::string> readSmallFile(std::string_view path, std::size_t limit) {
    Result<File> file = openForReading(path);
    if (!file.ok()) return file.error();
    // The kind is asked of the open file, not of the path, so it describes the very thing that is
    // read.
    Result<Facts> facts = file->stat();
    if (!facts.ok()) return facts.error();
    if (facts->kind != Kind::file) return makeError("read " + std::string(path) + ": not a regular file");
    // The whole limit is allocated up front, so it bounds memory as well as length. A read may
    // return fewer bytes than asked, hence the loop; a file of exactly limit bytes ends it without
    // seeing the end.
    std::string data(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        IoResult n = file->read({reinterpret_cast<std::uint8_t*>(data.data()) + got, limit - got});
        got += n.n;
        if (n.err.is(errEOF())) break;
        if (n.err) return n.err;
    }
    data.resize(got);
    return data;
}

// The source is left closed, so its destructor does not close the handle now owned here.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)), named_(other.named_) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, a self-move would close the file. The old file's close error is dropped.
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, kClosed);
        path_ = std::move(other.path_);
        named_ = other.named_;
    }
    return *this;
}

// A close failure is lost here; a writer that must know calls close() first.
File::~File() { (void)close(); }

}  // namespace ambrix::fs
