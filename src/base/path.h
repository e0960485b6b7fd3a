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
