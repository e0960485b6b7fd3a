/*
 * Tells a missing key or value from other failures by the system code kept in the error.
 */
#include "desktop/registry.h"

namespace ambrix::desktop {

namespace {

constexpr long kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

}  // namespace

bool isNotFound(const Error& error) {
    const auto* system = error.find<SystemErrorNode>();
    return system != nullptr && system->code() == kErrorFileNotFound;
}

}  // namespace ambrix::desktop
