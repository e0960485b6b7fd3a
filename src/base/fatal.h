// Programming faults that no input can reach stop the program.
#pragma once

#include <string_view>

namespace ambrix {

// Writes `message` to the standard error stream and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace ambrix
