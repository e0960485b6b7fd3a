// Where Windows keeps a user's settings, and the computer's name. Texts cross
// the API as UTF-16, so profile folders with any characters work.
#include <windows.h>

#include <vector>

#include "base/utf.h"
#include "config/config_platform.h"

namespace ambrix::config::detail {

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring key = toWide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(key.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            // Zero is also the length of a variable that is set but empty.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) return fromWide({buffer.data(), length});
        buffer.resize(length);  // the size needed, terminator included
    }
}

std::string userConfigFolder() { return environmentVariable("AppData").value_or(""); }

std::string userHomeFolder() { return environmentVariable("USERPROFILE").value_or(""); }

std::string hostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        if (GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) return fromWide({buffer.data(), size});
    }
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(buffer, &size)) return fromWide({buffer, size});
    return "";
}

}  // namespace ambrix::config::detail
