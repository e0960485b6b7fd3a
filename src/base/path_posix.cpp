#include "base/path.h"

namespace ambrix {

// POSIX paths are bytes; UTF-8 text is used as it is.
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace ambrix
