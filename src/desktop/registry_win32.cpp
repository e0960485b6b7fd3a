// The per-user registry on the Win32 registry API (advapi32). The registry
// functions return their error code instead of setting the last error; every
// failure keeps it.
#include <windows.h>

#include <cwchar>
#include <vector>

#include "base/utf.h"
#include "desktop/registry.h"

namespace ambrix::desktop {

namespace {

HKEY raw(const RegistryKey& key) { return reinterpret_cast<HKEY>(key.handle()); }

std::string keyName(std::string_view path) { return "HKEY_CURRENT_USER\\" + std::string(path); }

// Only for error texts: an empty name means the key's default value and is shown as "(default)".
std::string valueName(const RegistryKey& key, std::string_view name) {
    return key.path() + "\\" + (name.empty() ? std::string("(default)") : std::string(name));
}

// The registry functions return their error code instead of setting the last error.
Error registryError(std::string_view operation, std::string_view subject, LSTATUS status) {
    return operationError(operation, subject, static_cast<long>(status));
}

Error unexpectedValue() { return makeError("unexpected registry value"); }

}  // namespace

// Setting the source's handle to 0 leaves one owner, so the moved-from object's destructor closes
// nothing.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), path_(std::move(other.path_)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Without this test a self-move would close the handle and lose the key.
    if (this != &other) {
        // The key held so far must be closed before its handle is overwritten, or it would leak.
        close();
        handle_ = std::exchange(other.handle_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

RegistryKey::~RegistryKey() { close(); }

void RegistryKey::close() {
    // A handle of 0 means that no key is owned. Resetting it afterwards lets close() run again
    // without closing the same handle twice.
    if (handle_ != 0) RegCloseKey(reinterpret_cast<HKEY>(handle_));
    handle_ = 0;
}

Result<RegistryKey> createRegistryKey(std::string_view path) {
    HKEY key = nullptr;
    // An existing key is opened with its contents kept, and missing parent keys are created as
    // well. KEY_WRITE does not include the right to query values, so a key from here cannot serve
    // readRegistryString.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return registryError("create registry key", keyName(path), status);
    return RegistryKey(reinterpret_cast<std::uintptr_t>(key), keyName(path));
}

Result<RegistryKey> openRegistryKey(std::string_view path) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return registryError("open registry key", keyName(path), status);
    return RegistryKey(reinterpret_cast<std::uintptr_t>(key), keyName(path));
}

Error setRegistryString(const RegistryKey& key, std::string_view name, std::string_view text) {
    const std::wstring wideName = toWide(name);
    const std::wstring wideText = toWide(text);
    // The size is in bytes and includes the terminating zero: "abc" gives (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t));
    LSTATUS status = RegSetValueExW(raw(key), wideName.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(wideText.c_str()), bytes);
    if (status != ERROR_SUCCESS) return registryError("write registry value", valueName(key, name), status);
    return Error();
}

Result<std::string> readRegistryString(const RegistryKey& key, std::string_view name) {
    const std::wstring wideName = toWide(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes.
    LSTATUS status = RegQueryValueExW(raw(key), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return registryError("read registry value", valueName(key, name), status);
    // Checked before the allocation, so that a huge value never determines the size of the buffer.
    // A value of exactly the limit is still accepted.
    if (type != REG_SZ || size > kMaxRegistryStringBytes) return unexpectedValue();
    if (size == 0) return std::string();

    // One unit more than the bytes can fill, zeroed, so the text always ends
    // in a zero even when it was stored without one or with an odd size.
    std::vector<wchar_t> buffer((size + 1) / 2 + 1, L'\0');
    // The capacity passed is the size from the first query, not the whole buffer, which keeps the
    // last unit zero. For 5 bytes the buffer has (5 + 1) / 2 + 1 = 4 units, or 8 bytes, of which
    // at most 5 are written. If the value has grown since, the query fails and its error is
    // returned.
    DWORD read = size;
    status = RegQueryValueExW(raw(key), wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &read);
    if (status != ERROR_SUCCESS) return registryError("read registry value", valueName(key, name), status);
    // Someone may have replaced the value between the two queries.
    if (type != REG_SZ) return unexpectedValue();
    // The zero kept at the end bounds this search. Anything stored after an earlier zero is
    // dropped.
    const std::size_t length = std::wcslen(buffer.data());
    // wchar_t is one UTF-16 unit on Windows, so the units can be copied one by one.
    return utf16ToUtf8(std::u16string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)));
}

Result<std::optional<std::string>> readRegistryStringAt(std::string_view path, std::string_view name) {
    Result<RegistryKey> key = openRegistryKey(path);
    if (!key) {
        // Only "not found" becomes an empty optional, here for the key and below for the value.
        // Other errors are passed on, so callers can tell an absent entry from an unreadable one.
        if (isNotFound(key.error())) return std::optional<std::string>();
        return key.error();
    }
    Result<std::string> text = readRegistryString(*key, name);
    if (!text) {
        if (isNotFound(text.error())) return std::optional<std::string>();
        return text.error();
    }
    return std::optional<std::string>(std::move(text).value());
}

Error deleteRegistryValue(std::string_view path, std::string_view name) {
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, toWide(path).c_str(), toWide(name).c_str());
    // One call covers the key and the value, so either of them missing gives the same code and
    // counts as already deleted.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return Error();
    return registryError("delete registry value", keyName(path) + "\\" + std::string(name), status);
}

Error deleteRegistryTree(std::string_view path) {
    // Given a subkey, RegDeleteTreeW removes that key itself too, not just what lies below it.
    LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, toWide(path).c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return Error();
    return registryError("delete registry key", keyName(path), status);
}

}  // namespace ambrix::desktop
