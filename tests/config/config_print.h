// Readable test failures for Config values.
#pragma once

#include <ostream>

#include "base/unicode.h"
#include "config/config.h"

namespace ambrix::config {

inline void PrintTo(const Config& config, std::ostream* out) {
    *out << "{InstanceID " << quote(config.InstanceID) << ", DeviceID " << quote(config.DeviceID) << ", DeviceName "
         << quote(config.DeviceName) << ", Language " << quote(config.Language) << ", ReceiveFolder "
         << quote(config.ReceiveFolder) << ", MarkReceivedFiles " << config.MarkReceivedFiles << "}";
}

}  // namespace ambrix::config
