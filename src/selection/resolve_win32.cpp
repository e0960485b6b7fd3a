// Windows answers: GetFullPathNameW for the absolute path, and a handle opened
// for its attributes (which, unlike GetFileAttributesExW, follows links).
#include <windows.h>

#include <optional>

#include "base/utf.h"
#include "selection/resolve.h"
#include "storage/folder.h"

namespace ambrix::selection::detail {
namespace {

// Longer paths than this need the extended-length form for CreateFileW.
constexpr std::size_t kLongPathLimit = MAX_PATH - 12;

std::wstring wide(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// The extended-length form of a long clean absolute path: it has only "\"
// separators and no "." or ".." elements, so the prefix changes nothing else.
std::wstring systemPath(const std::string& path) {
    std::wstring out = wide(path);
    if (out.size() < kLongPathLimit || out.starts_with(L"\\\\?\\") || out.starts_with(L"\\\\.\\")) return out;
    if (out.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + out.substr(2);
    return L"\\\\?\\" + out;
}

Error win32Error(std::string_view operation, std::string_view path, DWORD code) {
    return operationError(operation, path, static_cast<long>(code));
}

}  // namespace

Result<std::string> absolutePath(std::string_view path) {
    std::wstring input = wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(input.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return win32Error("GetFullPathName", path, GetLastError());
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size asked for, terminator included
    }
    std::string text = utf16ToUtf8(std::u16string(full.begin(), full.end()));
    std::optional<std::string> cleaned = storage::cleanAbsolutePath(text);
    if (!cleaned) return win32Error("GetFullPathName", path, ERROR_BAD_PATHNAME);
    return std::move(*cleaned);
}

Result<FileFacts> examine(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is named a
    // folder instead of failing with "access denied".
    HANDLE handle = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32Error("stat", path, GetLastError());
    FileFacts facts;
    Error error;
    // Handle information is only defined for disk files; a device is no file.
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info)) {
            facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                   info.nFileSizeLow);
        } else {
            error = win32Error("stat", path, GetLastError());
        }
    }
    CloseHandle(handle);
    if (error) return error;
    return facts;
}

}  // namespace ambrix::selection::detail
