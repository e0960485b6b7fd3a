// The per-user registry as the program's entries use it (the Explorer menu
// entry, the Run entry, the uninstall clean-up): keys and REG_SZ values under
// HKEY_CURRENT_USER. Every failure keeps the system's code, so that a missing
// key or value stays recognisable (isNotFound). isNotFound builds everywhere;
// the operations exist only in the Windows build (registry_win32.cpp). GUI
// thread only; paths and texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::desktop {

// Values of a REG_SZ above this many bytes are refused as unexpected.
inline constexpr std::uint32_t kMaxRegistryStringBytes = 262144;

// True when `error` is the system's "not found" (ERROR_FILE_NOT_FOUND, 2): a
// missing key or value.
bool isNotFound(const Error& error);

// --- Windows only -----------------------------------------------------------

// An open registry key; closes itself. Move-only.
class RegistryKey {
public:
    RegistryKey() = default;
    // Takes ownership of `handle` (an HKEY); `path` names the key in error texts.
    RegistryKey(std::uintptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    std::uintptr_t handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    void close();

    std::uintptr_t handle_ = 0;
    std::string path_;
};

// Creates the key `path` under HKEY_CURRENT_USER, or opens it when it exists,
// for writing (KEY_WRITE, non-volatile). Fails with the system's error.
Result<RegistryKey> createRegistryKey(std::string_view path);

// Opens the key `path` under HKEY_CURRENT_USER for reading (KEY_READ). A
// missing key fails with the system's error 2 (see isNotFound).
Result<RegistryKey> openRegistryKey(std::string_view path);

// Stores `text` as REG_SZ under `name` (empty: the default value), with its
// terminating zero counted in the byte size.
Error setRegistryString(const RegistryKey& key, std::string_view name, std::string_view text);

// The REG_SZ value `name` (empty: the default value), up to its first zero
// unit. A missing value fails with the system's error 2; a value of another
// type or of more than kMaxRegistryStringBytes bytes with "unexpected registry
// value".
Result<std::string> readRegistryString(const RegistryKey& key, std::string_view name);

// The REG_SZ value `name` of the key `path` under HKEY_CURRENT_USER, or
// nothing when the key or the value is missing; any other failure as
// readRegistryString's.
Result<std::optional<std::string>> readRegistryStringAt(std::string_view path, std::string_view name);

// Deletes the value `name` of the key `path` under HKEY_CURRENT_USER; a
// missing key or value is no error.
Error deleteRegistryValue(std::string_view path, std::string_view name);

// Deletes the key `path` under HKEY_CURRENT_USER with everything below it; a
// missing key is no error.
Error deleteRegistryTree(std::string_view path);

}  // namespace ambrix::desktop
