/*
 * Reports a last message, flushed by hand because abort need not flush streams.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ambrix {

void fatal(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace ambrix
