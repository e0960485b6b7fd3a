#include "base/path.h"
#include "base/utf.h"

namespace ambrix {

// Our own conversions, so that no invalid byte can make the library throw.
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(toWide(text)); }

std::string pathToUtf8(const std::filesystem::path& path) { return fromWide(path.native()); }

}  // namespace ambrix
