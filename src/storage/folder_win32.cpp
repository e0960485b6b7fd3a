// The Windows file-system pieces of PrepareFolder, straight on the Win32 API
// so that every failure keeps its code and the system's own text for it.
#include <windows.h>

#include "base/utf.h"
#include "storage/folder_platform.h"

namespace ambrix::storage::detail {
namespace {

// Longer paths than this need the extended-length form: CreateDirectoryW
// refuses a folder path that leaves no room for an 8.3 file name in MAX_PATH.
constexpr std::size_t kLongPathLimit = MAX_PATH - 12;

Error win32Error(const char* operation, const std::string& path, DWORD code) {
    return operationError(operation, path, static_cast<long>(code));
}

// The UTF-16 path for the API. A clean absolute path has only "\" separators and
// no "." or ".." elements, so the extended-length prefix is safe for long ones.
std::wstring systemPath(const std::string& path) {
    std::u16string wide = utf8ToUtf16(path);
    if (wide.size() >= kLongPathLimit && isAbsoluteWindows(path)) {
        if (wide.starts_with(u"\\\\")) {
            wide = u"\\\\?\\UNC\\" + wide.substr(2);
        } else {
            wide = u"\\\\?\\" + wide;
        }
    }
    return std::wstring(wide.begin(), wide.end());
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

}  // namespace

bool isAbsolute(std::string_view path) { return isAbsoluteWindows(path); }

std::string cleanPath(std::string_view path) { return cleanWindowsPath(path); }

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
    out += name;
    return out;
}

Result<bool> isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32Error("stat", path, GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isNotFound(const Error& error) {
    auto* system = error.find<SystemErrorNode>();
    return system != nullptr && (system->code() == ERROR_FILE_NOT_FOUND || system->code() == ERROR_PATH_NOT_FOUND);
}

Error createFolders(const std::string& path) {
    std::wstring wide = systemPath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Error() : win32Error("mkdir", path, ERROR_DIRECTORY);
    }
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (Error error = createFolders(parent)) return error;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        DWORD code = GetLastError();
        // Someone else may have made it meanwhile; that is as good.
        attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Error();
        return win32Error("mkdir", path, code);
    }
    return Error();
}

Result<FileHandle> createExclusive(const std::string& path) {
    HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32Error("open", path, GetLastError());
    return reinterpret_cast<FileHandle>(file);
}

Error closeFile(FileHandle file, const std::string& path) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) return win32Error("close", path, GetLastError());
    return Error();
}

Error deleteFile(const std::string& path) {
    if (!DeleteFileW(systemPath(path).c_str())) return win32Error("remove", path, GetLastError());
    return Error();
}

}  // namespace ambrix::storage::detail
