// Internal to the config library: where the user's settings live and what the
// computer is called, once per platform. Texts are UTF-8; the files themselves
// go through the file-system layer of base.
#pragma once

#include <optional>
#include <string>

namespace ambrix::config::detail {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// The user's configuration folder, or empty when unknown. Windows: %AppData%.
// Elsewhere: $XDG_CONFIG_HOME when it is an absolute path (a relative one is
// ignored, as the XDG rules ask), else $HOME/.config.
std::string userConfigFolder();
// The user's home folder (%USERPROFILE%, $HOME), or empty when unknown.
std::string userHomeFolder();

// The computer's host name, or empty when it cannot be had.
std::string hostName();

}  // namespace ambrix::config::detail
