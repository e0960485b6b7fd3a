// File-system paths from and to UTF-8 text: the system keeps every path as
// UTF-8; Windows paths are UTF-16 underneath.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ambrix {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace ambrix

#include "base/result.h"

namespace ambrix {

// Reads at most `limit` bytes from the start of the file. Fails with the
// system's text for an open or read failure.
Result<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t limit);

}  // namespace ambrix
