// Internal to the storage library: the path rules of both platforms as pure
// functions (so that both can be tested on either build), and the few file-system
// calls that PrepareFolder needs from the platform it runs on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ambrix::storage::detail {

// Windows rules; "/" and "\" are both separators.
// Absolute: a drive letter, ":" and a separator ("C:\x", "C:/x"), or a share
// "\\server\share" with non-empty server and share names. "C:", "C:x" and "\x"
// are relative to some current folder, so they are not absolute.
bool isAbsoluteWindows(std::string_view path);
// Lexical cleaning: every separator becomes "\", repeats collapse, "." goes,
// ".." removes the element before it and never climbs above the drive or share,
// and a trailing separator goes except at a drive root ("C:\"). A share root
// stays without one ("\\server\share"). Relative paths keep leading ".."
// elements; an empty result is ".". Like Go's path/filepath.Clean on Windows.
std::string cleanWindowsPath(std::string_view path);
// The length of the root of a clean absolute Windows path: 3 for "C:\", the
// whole "\\server\share" for a share.
std::size_t windowsRootLength(std::string_view cleanPath);

// POSIX rules: absolute means starting with "/"; cleaning is Go's path.Clean
// ("//a" -> "/a", "/.." -> "/", "" -> ".").
bool isAbsolutePosix(std::string_view path);
std::string cleanPosixPath(std::string_view path);

// The platform pieces, implemented once per platform. Paths are UTF-8; every
// failure is a systemError whose text is "<operation> <path>: <system text>".

// The rules of the platform this build runs on.
bool isAbsolute(std::string_view path);
std::string cleanPath(std::string_view path);
// `folder` joined with a plain file name, with one separator between.
std::string joinPath(std::string_view folder, std::string_view name);

// Whether `path` (links followed) is a folder; anything else that exists is
// false. Any failure, including "does not exist", is an error.
Result<bool> isFolder(const std::string& path);
// True when `error` from isFolder says that the path does not exist.
bool isNotFound(const Error& error);
// Creates `path` and every missing parent (0755 on POSIX); an existing folder
// anywhere on the way is fine.
Error createFolders(const std::string& path);

// An open file of the platform (a descriptor or a handle's bits).
using FileHandle = std::intptr_t;
// Creates a new empty file; fails when anything already has that name.
Result<FileHandle> createExclusive(const std::string& path);
// Closes the file, reporting the path in the error text.
Error closeFile(FileHandle file, const std::string& path);
Error deleteFile(const std::string& path);

}  // namespace ambrix::storage::detail
