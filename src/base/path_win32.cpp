#include <windows.h>

#include <algorithm>

#include "base/path.h"
#include "base/utf.h"

namespace ambrix {

// Our own conversions, so that no invalid byte can make the library throw.
std::filesystem::path pathFromUtf8(std::string_view text) {
    std::u16string wide = utf8ToUtf16(text);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

namespace {

Error lastError(const char* operation, const std::filesystem::path& path) {
    return operationError(operation, pathToUtf8(path), static_cast<long>(GetLastError()));
}

}  // namespace

Result<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t limit) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError("open", path);
    std::string data;
    data.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(limit - got, 1u << 20));
        DWORD n = 0;
        if (!ReadFile(file, data.data() + got, piece, &n, nullptr)) {
            Error error = lastError("read", path);
            CloseHandle(file);
            return error;
        }
        if (n == 0) break;
        got += n;
    }
    CloseHandle(file);
    data.resize(got);
    return data;
}

}  // namespace ambrix
