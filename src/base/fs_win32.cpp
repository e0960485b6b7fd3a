// The Windows half of the file-system layer, straight on the Win32 API so that
// every failure keeps its code and the system's own text for it. Every path
// reaches the API through systemPath(), which gives the extended-length form
// to any path long enough to need it.
#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "base/fs_platform.h"
#include "base/guarded.h"
#include "base/utf.h"

namespace ambrix::fs {
namespace {

// What Windows accepts without the extended form when the system-wide
// long-path setting is off: a new folder must leave room for an 8.3 name.
constexpr std::size_t kPathLimit = MAX_PATH;
constexpr std::size_t kNewFolderLimit = MAX_PATH - 12;

// Not in every SDK's headers.
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

std::atomic<bool> enforcingLimits{false};
using NamingRecorder = std::function<void(const testing::NamingEvent&)>;
// Function statics: a test build's initializer may set the recorder while the
// program's other statics are still being made.
Guarded<std::shared_ptr<const NamingRecorder>>& namingRecorder() {
    static Guarded<std::shared_ptr<const NamingRecorder>> recorder;
    return recorder;
}
std::atomic<bool> skippingExtendedForm{false};
Guarded<std::vector<std::string>>& violations() {
    static Guarded<std::vector<std::string>> refused;
    return refused;
}

Error failed(const char* operation, std::string_view path, DWORD code) {
    return operationError(operation, path, static_cast<long>(code));
}

Error lastError(const char* operation, std::string_view path) { return failed(operation, path, GetLastError()); }

bool isExtended(std::wstring_view path) { return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"); }

// The full path the system would make of a relative one, as text.
std::wstring fullPathOf(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;  // the call that follows reports the failure
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the size asked for, terminator included
    }
}

// The path as the API gets it. From kNewFolderLimit characters on it takes the
// extended form, which the system does not clean: so it is made absolute and
// cleaned here first ("\\?\" admits only "\" and no "." or "..").
std::wstring extendedIfLong(std::string_view path) {
    std::wstring wide = toWide(path);
    if (wide.size() < kNewFolderLimit || isExtended(wide) || skippingExtendedForm.load()) return wide;
    std::string absolute = isAbsoluteWindows(path) ? std::string(path) : fromWide(fullPathOf(wide));
    if (!isAbsoluteWindows(absolute)) return wide;
    std::wstring clean = toWide(cleanWindowsPath(absolute));
    if (clean.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + clean.substr(2);
    return L"\\\\?\\" + clean;
}

// The test seam: refuses what Windows refuses without the long-path setting.
bool refusedAsTooLong(const std::wstring& path, std::size_t limit) {
    if (!enforcingLimits.load() || isExtended(path) || path.size() < limit) return false;
    violations().lock()->push_back(fromWide(path));
    return true;
}

struct SystemPath {
    std::wstring text;
    Error refusal;  // set when the test seam refuses the path
};

SystemPath systemPath(const char* operation, std::string_view path, std::size_t limit = kPathLimit) {
    SystemPath out{extendedIfLong(path), Error()};
    if (refusedAsTooLong(out.text, limit)) out.refusal = failed(operation, path, ERROR_FILENAME_EXCED_RANGE);
    return out;
}

// Facts of an open handle; a device or pipe is no file (handle information is
// only defined for disk files). The size, kind and times only: the volume's
// serial number (GetFileInformationByHandle, FileIdInfo) is asked of the
// mount manager, which under Wine is a trip through another process of over
// half a millisecond, twice for every file sent; and what an open handle
// names cannot change while it is open.
Result<Facts> factsOfHandle(HANDLE handle, std::string_view path) {
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return lastError("stat", path);
    if (type != FILE_TYPE_DISK) return Facts{};
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return lastError("stat", path);
    }
    Facts facts;
    facts.kind = standard.Directory || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::file;
    facts.size = standard.EndOfFile.QuadPart;
    facts.modified = basic.LastWriteTime.QuadPart;
    // A file system that keeps no change time leaves it 0.
    facts.changed = basic.ChangeTime.QuadPart;
    return facts;
}

// The folder that holds `path`, or empty at a drive or share root. `path` is
// clean and absolute.
std::string parentOf(const std::string& path) {
    std::size_t root = windowsRootLength(path);
    if (path.size() <= root) return "";
    std::size_t slash = path.rfind('\\');
    if (slash < root) return path.substr(0, root);
    return path.substr(0, slash);
}

bool isFolderAt(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Error createCleanFolders(const std::string& path) {
    SystemPath target = systemPath("mkdir", path, kNewFolderLimit);
    if (target.refusal) return target.refusal;
    DWORD attributes = GetFileAttributesW(target.text.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Error() : failed("mkdir", path, ERROR_DIRECTORY);
    }
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createCleanFolders(parent)) return error;
    }
    if (!CreateDirectoryW(target.text.c_str(), nullptr)) {
        DWORD code = GetLastError();
        // Someone else may have made it meanwhile; that is as good.
        if (isFolderAt(target.text)) return Error();
        return failed("mkdir", path, code);
    }
    return Error();
}

HANDLE handleOf(std::intptr_t bits) { return reinterpret_cast<HANDLE>(bits); }

// Whether this Windows program runs under Wine: a process-wide fact.
bool runningUnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Gives the open file the name `to` through its handle, never replacing
// anything: Windows refuses every entry at the name.
Error renameByHandle(HANDLE handle, const std::string& from, std::string_view to, const std::wstring& target) {
    // FILE_RENAME_INFO ends in the name; the system reads FileNameLength bytes.
    std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> storage(bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    if (!SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(bytes))) {
        return lastError("rename", from + " " + std::string(to));
    }
    return Error();
}

// Wine renames with rename(2) once its own look finds nothing at the name, and
// that look follows symbolic links: a dangling one is replaced. A hard link
// (link(2)) fails on any entry, so under Wine the file gets its new name as a
// second link and then loses the old one. True when named; false where the
// file system has no hard links (the rename by handle is left to do); an
// `exists` error when anything has the name.
Result<bool> nameUnderWine(const std::string& from, std::string_view to, const std::wstring& target) {
    SystemPath source = systemPath("rename", from);
    if (source.refusal) return source.refusal;
    if (!CreateHardLinkW(target.c_str(), source.text.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        if (detail::conditionOfCode(static_cast<long>(code)) != Condition::exists) return false;
        return failed("rename", from + " " + std::string(to), code);
    }
    if (!DeleteFileW(source.text.c_str())) {
        Error error = lastError("rename", from + " " + std::string(to));
        (void)DeleteFileW(target.c_str());
        return error;
    }
    return true;
}

std::shared_ptr<const NamingRecorder> currentNamingRecorder() {
    return namingRecorder().copy();
}

// Whether the volume that holds the open file keeps named streams. Asked by
// handle, since a path may cross a mount point; Wine answers "no" (it would
// otherwise make a literal file named "x:stream"), as do FAT32 and exFAT.
Result<bool> volumeKeepsStreams(HANDLE handle, std::string_view path) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return lastError("GetVolumeInformation", path);
    }
    return (flags & FILE_NAMED_STREAMS) != 0;
}

// All of `bytes` into `handle`, or the error that stopped it.
IoResult writeWhole(HANDLE handle, std::span<const std::uint8_t> bytes, std::string_view path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, piece, &written, nullptr)) return {done, lastError("write", path)};
        if (written == 0) return {done, errorf("write %s: %w", {std::string(path), errShortWrite()})};
        done += written;
    }
    return {done, Error()};
}

}  // namespace

namespace detail {

Condition conditionOfCode(long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return Condition::notFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return Condition::exists;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return Condition::accessDenied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded:
            return Condition::noSpace;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Condition::inUse;
        case ERROR_NOT_SUPPORTED:
            return Condition::unsupported;
        default:
            return Condition::other;
    }
}

}  // namespace detail

Result<std::string> absolutePath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return failed("GetFullPathName", path, ERROR_BAD_PATHNAME);
    std::wstring input = toWide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(input.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return lastError("GetFullPathName", path);
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    std::optional<std::string> cleaned = cleanAbsolutePath(fromWide(full));
    if (!cleaned) return failed("GetFullPathName", path, ERROR_BAD_PATHNAME);
    return std::move(*cleaned);
}

Result<Facts> stat(std::string_view path) {
    SystemPath target = systemPath("stat", path);
    if (target.refusal) return target.refusal;
    // Attributes only: no sharing conflict with whoever holds the file open.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, and links are followed.
    HANDLE handle = CreateFileW(target.text.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError("stat", path);
    Result<Facts> facts = factsOfHandle(handle, path);
    CloseHandle(handle);
    return facts;
}

Result<VolumeSpace> volumeSpace(std::string_view path) {
    SystemPath target = systemPath("free space", path);
    if (target.refusal) return target.refusal;
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    // What the caller may use, quotas included; not the volume's whole free space.
    if (!GetDiskFreeSpaceExW(target.text.c_str(), &available, &total, nullptr)) return lastError("free space", path);
    return VolumeSpace{.available = available.QuadPart, .total = total.QuadPart};
}

Result<std::vector<std::string>> listFolder(std::string_view path) {
    SystemPath pattern = systemPath("open", join(path, "*"));
    if (pattern.refusal) return pattern.refusal;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW(pattern.text.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return lastError("open", path);
    std::vector<std::string> names;
    Error error;
    do {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(fromWide(name));
    } while (FindNextFileW(search, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) error = lastError("readdir", path);
    FindClose(search);
    if (error) return error;
    return names;
}

Error createFolders(std::string_view path, Access) {
    // No mode bits here: a new folder inherits the permissions of the one above.
    if (!isAbsoluteWindows(path)) {
        Result<std::string> absolute = absolutePath(path);
        if (!absolute.ok()) return absolute.error();
        return createCleanFolders(*absolute);
    }
    return createCleanFolders(cleanWindowsPath(path));
}

Error remove(std::string_view path) {
    SystemPath target = systemPath("remove", path);
    if (target.refusal) return target.refusal;
    if (!DeleteFileW(target.text.c_str())) return lastError("remove", path);
    return Error();
}

namespace {

// MoveFileExW with `flags`: without MOVEFILE_REPLACE_EXISTING the move fails
// when the name is taken, and without MOVEFILE_COPY_ALLOWED it never copies
// across volumes.
Error moveFile(std::string_view from, std::string_view to, DWORD flags) {
    SystemPath source = systemPath("rename", from);
    SystemPath target = systemPath("rename", to);
    if (source.refusal) return source.refusal;
    if (target.refusal) return target.refusal;
    if (!MoveFileExW(source.text.c_str(), target.text.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
        return lastError("rename", std::string(from) + " " + std::string(to));
    }
    return Error();
}

}  // namespace

Error renameNoReplace(std::string_view from, std::string_view to) { return moveFile(from, to, 0); }

Error replace(std::string_view from, std::string_view to) { return moveFile(from, to, MOVEFILE_REPLACE_EXISTING); }

Error flushFolder(std::string_view) {
    // NTFS journals its names itself, and a program cannot flush a folder
    // without administrator rights.
    return Error();
}

Result<File> createExclusive(std::string_view path, Access) {
    SystemPath target = systemPath("open", path);
    if (target.refusal) return target.refusal;
    // DELETE access, so that the file can be renamed and deleted through the handle.
    HANDLE handle = CreateFileW(target.text.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A folder of that name answers "access denied" rather than "exists".
        if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(target.text.c_str()) != INVALID_FILE_ATTRIBUTES) {
            code = ERROR_FILE_EXISTS;
        }
        return failed("open", path, code);
    }
    return File(reinterpret_cast<std::intptr_t>(handle), std::string(path));
}

Result<File> createUnnamed(std::string_view folder, Access) {
    return failed("open", join(folder, "(unnamed)"), ERROR_NOT_SUPPORTED);
}

Result<File> openForReading(std::string_view path, Sharing sharing) {
    SystemPath target = systemPath("open", path);
    if (target.refusal) return target.refusal;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    if (sharing == Sharing::everyone) share |= FILE_SHARE_WRITE;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that stat() can
    // name it a folder instead of the open failing with "access denied".
    HANDLE handle = CreateFileW(target.text.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError("open", path);
    return File(reinterpret_cast<std::intptr_t>(handle), std::string(path));
}

Error File::failure(const char* operation) const {
    if (!isOpen()) return makeError(std::string(operation) + " " + path_ + ": file already closed");
    return lastError(operation, path_);
}

IoResult File::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return {};
    if (!isOpen()) return {0, failure("read")};
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer.data(), piece, &got, nullptr)) {
        DWORD code = GetLastError();
        // A pipe whose writer has gone reports its end this way.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, errEOF()};
        return {0, failed("read", path_, code)};
    }
    if (got == 0) return {0, errEOF()};
    return {got, Error()};
}

IoResult File::write(std::span<const std::uint8_t> data) {
    if (!isOpen()) return {0, failure("write")};
    return writeWhole(handleOf(handle_), data, path_);
}

// Windows gathers writes only into unbuffered files, in whole pages: each
// part is a write of its own.
IoResult File::writeParts(std::span<const std::span<const std::uint8_t>> parts) { return Writer::writeParts(parts); }

Result<Facts> File::stat() const {
    if (!isOpen()) return failure("stat");
    return factsOfHandle(handleOf(handle_), path_);
}

Error File::flush() {
    if (!isOpen()) return failure("sync");
    if (!FlushFileBuffers(handleOf(handle_))) return failure("sync");
    return Error();
}

Error File::close() {
    if (!isOpen()) return Error();
    HANDLE handle = handleOf(std::exchange(handle_, kClosed));
    if (!CloseHandle(handle)) return lastError("close", path_);
    return Error();
}

Error File::renameNoReplace(std::string_view newPath) {
    if (!isOpen()) return failure("rename");
    SystemPath target = systemPath("rename", newPath);
    if (target.refusal) return target.refusal;
    Result<bool> linked = runningUnderWine() ? nameUnderWine(path_, newPath, target.text) : Result<bool>(false);
    if (!linked.ok()) return linked.error();
    if (!*linked) {
        if (Error error = renameByHandle(handleOf(handle_), path_, newPath, target.text)) return error;
    }
    std::string oldPath = std::exchange(path_, std::string(newPath));
    if (std::shared_ptr<const NamingRecorder> recorder = currentNamingRecorder()) {
        (*recorder)(testing::NamingEvent{testing::NamingEvent::Kind::renamed, std::move(oldPath), path_, {}});
    }
    return Error();
}

Error File::writeStream(std::string_view stream, std::span<const std::uint8_t> bytes) {
    if (!isOpen()) return failure("write");
    if (std::shared_ptr<const NamingRecorder> recorder = currentNamingRecorder()) {
        (*recorder)(testing::NamingEvent{testing::NamingEvent::Kind::streamWritten, path_, std::string(stream),
                                         std::string(bytes.begin(), bytes.end())});
        return Error();
    }
    const std::string streamPath = path_ + ":" + std::string(stream);
    Result<bool> keeps = volumeKeepsStreams(handleOf(handle_), path_);
    if (!keeps.ok()) return keeps.error();
    if (!*keeps) return failed("write", streamPath, ERROR_NOT_SUPPORTED);
    SystemPath target = systemPath("open", streamPath);
    if (target.refusal) return target.refusal;
    // The stream is opened by the file's name: NTFS checks sharing per stream,
    // so the transfer's own handle (which lets no one else write) is no bar.
    HANDLE handle = CreateFileW(target.text.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError("open", streamPath);
    Error error = writeWhole(handle, bytes, streamPath).err;
    if (!CloseHandle(handle) && !error) error = lastError("close", streamPath);
    return error;
}

Error File::remove() {
    if (!isOpen()) return failure("remove");
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handleOf(handle_), FileDispositionInfo, &info, sizeof info)) {
        return failure("remove");
    }
    return Error();
}

namespace testing {

void enforceWindowsPathLimits(bool on) { enforcingLimits.store(on); }

std::vector<std::string> takeWindowsPathLimitViolations() {
    return std::exchange(*violations().lock(), {});
}

void skipExtendedForm(bool skip) { skippingExtendedForm.store(skip); }

void refuseUnnamedFiles(bool) {}  // Windows has no unnamed files anyway

void recordNaming(std::function<void(const NamingEvent&)> recorder) {
    *namingRecorder().lock() = recorder ? std::make_shared<const NamingRecorder>(std::move(recorder)) : nullptr;
}

}  // namespace testing

}  // namespace ambrix::fs
