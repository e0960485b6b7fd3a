// The Windows system calls of the settings file, straight on the Win32 API so
// that every failure keeps its code and the system's own text for it. Texts
// cross the API as UTF-16, so profile folders with any characters work.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/utf.h"
#include "config/config_platform.h"

namespace ambrix::config::detail {
namespace {

std::wstring wide(std::string_view text) {
    std::u16string converted = utf8ToUtf16(text);
    return std::wstring(converted.begin(), converted.end());
}

std::string narrow(const wchar_t* text, std::size_t length) {
    return utf16ToUtf8(std::u16string(text, text + length));
}

Error lastError(const char* operation, const std::string& path) {
    return operationError(operation, path, static_cast<long>(GetLastError()));
}

bool hasCode(const Error& error, DWORD code) {
    auto* system = error.find<SystemErrorNode>();
    return system != nullptr && system->code() == static_cast<long>(code);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the part of `path` that is no folder to create: "C:" or "C:\",
// "\\server\share", a single leading separator, or nothing.
std::size_t rootLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t server = path.find_first_of("\\/", 2);
        if (server == std::string_view::npos) return path.size();
        std::size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string_view::npos ? path.size() : share;
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

// The folder that holds `path`, or empty when only a root is above it.
std::string parentOf(std::string_view path) {
    const std::size_t root = rootLength(path);
    while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
    std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos || separator <= root) return "";
    return std::string(path.substr(0, separator));
}

bool isFolderAttributes(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring key = wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(key.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            // Zero is also the length of a variable that is set but empty.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) return narrow(buffer.data(), length);
        buffer.resize(length);  // the size needed, terminator included
    }
}

std::string userConfigFolder() { return environmentVariable("AppData").value_or(""); }

std::string userHomeFolder() { return environmentVariable("USERPROFILE").value_or(""); }

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || !isSeparator(out.back())) out += '\\';
    out += name;
    return out;
}

std::string hostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        if (GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) return narrow(buffer.data(), size);
    }
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(buffer, &size)) return narrow(buffer, size);
    return "";
}

Result<std::string> readWholeFile(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError("open", path);
    std::string data;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            Error error = lastError("read", path);
            CloseHandle(file);
            return error;
        }
        if (n == 0) break;
        data.append(buffer, n);
    }
    CloseHandle(file);
    return data;
}


Error createPrivateFolders(const std::string& path) {
    // No mode bits here: a new folder inherits the ACL of the profile folder
    // above it, which only the user (and the system) may open.
    const std::wstring systemPath = wide(path);
    DWORD attributes = GetFileAttributesW(systemPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return isFolderAttributes(attributes) ? Error() : operationError("mkdir", path, ERROR_DIRECTORY);
    }
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createPrivateFolders(parent)) return error;
    }
    if (!CreateDirectoryW(systemPath.c_str(), nullptr)) {
        DWORD code = GetLastError();
        // Someone else may have made it meanwhile; that is as good.
        if (isFolderAttributes(GetFileAttributesW(systemPath.c_str()))) return Error();
        return operationError("mkdir", path, static_cast<long>(code));
    }
    return Error();
}

Result<FileHandle> createNewFile(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError("open", path);
    return reinterpret_cast<FileHandle>(file);
}

bool isAlreadyExists(const Error& error) { return hasCode(error, ERROR_FILE_EXISTS) || hasCode(error, ERROR_ALREADY_EXISTS); }

bool isNotFound(const Error& error) {
    return hasCode(error, ERROR_FILE_NOT_FOUND) || hasCode(error, ERROR_PATH_NOT_FOUND);
}

bool isLocked(const Error& error) {
    return hasCode(error, ERROR_SHARING_VIOLATION) || hasCode(error, ERROR_LOCK_VIOLATION);
}

Error writeAll(FileHandle file, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data.data(), piece, &written, nullptr)) {
            return lastError("write", path);
        }
        if (written == 0) return errorf("write %s: %w", {path, errShortWrite()});
        data.remove_prefix(written);
    }
    return Error();
}

Error flushFile(FileHandle file, const std::string& path) {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file))) return lastError("sync", path);
    return Error();
}

Error closeFile(FileHandle file, const std::string& path) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) return lastError("close", path);
    return Error();
}

Error replaceFile(const std::string& from, const std::string& to) {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return lastError("rename", from + " " + to);
    }
    return Error();
}

Error deleteFile(const std::string& path) {
    if (!DeleteFileW(wide(path).c_str())) return lastError("remove", path);
    return Error();
}

}  // namespace ambrix::config::detail
