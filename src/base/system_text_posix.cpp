/*
 * Copies the C library's message for an error number into a string.
 */
#include <cstring>

#include "base/error.h"

namespace ambrix {

std::string systemErrorText(long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace ambrix
