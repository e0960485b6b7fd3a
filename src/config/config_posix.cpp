// Where POSIX systems keep a user's settings, and the host name.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "config/config_platform.h"

namespace ambrix::config::detail {

// The value is copied at once, since a later setenv or putenv may change the text getenv points
// to. A variable set to nothing yields an empty string, not nullopt.
std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string userConfigFolder() {
    std::string xdg = environmentVariable("XDG_CONFIG_HOME").value_or("");
    // The empty test must come first: front() on an empty string is undefined.
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = userHomeFolder();
    if (home.empty()) return "";
    return fs::join(home, ".config");
}

std::string userHomeFolder() { return environmentVariable("HOME").value_or(""); }

std::string hostName() {
    char buffer[256] = {};
    // At most 255 bytes are filled, so the zeroed last byte still ends a name cut short without a
    // terminator.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace ambrix::config::detail
