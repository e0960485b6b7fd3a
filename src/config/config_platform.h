// Internal to the config library: the few system calls it needs, once per
// platform. Paths are UTF-8; every failure is a systemError whose text is
// "<operation> <path>: <system text>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ambrix::config::detail {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// The user's configuration folder, or empty when unknown. Windows: %AppData%.
// Elsewhere: $XDG_CONFIG_HOME when it is an absolute path (a relative one is
// ignored, as the XDG rules ask), else $HOME/.config.
std::string userConfigFolder();
// The user's home folder (%USERPROFILE%, $HOME), or empty when unknown.
std::string userHomeFolder();

// `folder` and `name` with one platform separator between.
std::string joinPath(std::string_view folder, std::string_view name);

// The computer's host name, or empty when it cannot be had.
std::string hostName();

// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);

// Creates `path` and its missing parents, readable and writable by the owner
// only (0700 where there are mode bits); an existing folder is fine.
Error createPrivateFolders(const std::string& path);

// An open file of the platform (a descriptor or a handle's bits).
using FileHandle = std::intptr_t;
// Creates a new empty file for writing; fails when the name is taken.
Result<FileHandle> createNewFile(const std::string& path);
// True when `error` from createNewFile says that the name was taken.
bool isAlreadyExists(const Error& error);
// True when `error` from readWholeFile says that there is no such file.
bool isNotFound(const Error& error);
// True when `error` from readWholeFile says that another program holds the
// file locked for the moment (Windows sharing and lock violations).
bool isLocked(const Error& error);
Error writeAll(FileHandle file, std::string_view data, const std::string& path);
// Forces the written bytes to the disk.
Error flushFile(FileHandle file, const std::string& path);
Error closeFile(FileHandle file, const std::string& path);
// Renames `from` to `to` in one step, replacing a file at `to`.
Error replaceFile(const std::string& from, const std::string& to);
Error deleteFile(const std::string& path);

}  // namespace ambrix::config::detail
