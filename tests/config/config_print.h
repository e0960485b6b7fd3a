// Readable test failures for Config values.
#pragma once

#include <ostream>

#include "base/unicode.h"
#include "config/config.h"

namespace ambrix::config {

// Prints a Config as one braced line, so a failed comparison shows its fields by name. GoogleTest
// finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of Config. Flags
// appear as 1 or 0 unless the stream has boolalpha set.
inline void PrintTo(const Config& config, std::ostream* out) {
    *out << "{InstanceID " << quote(config.instanceId) << ", DeviceID " << quote(config.deviceId) << ", DeviceName "
         << quote(config.deviceName) << ", Language " << quote(config.language) << ", ReceiveFolder "
         << quote(config.receiveFolder) << ", MarkReceivedFiles " << config.markReceivedFiles
         << ", StartWithWindows " << config.startWithWindows << ", KeepRunningWhenClosed " << config.keepRunningWhenClosed;
    // The window is optional: without one the whole part is left out, so a value that has none
    // differs visibly from one placed at 0,0.
    if (config.window) {
        *out << ", Window " << config.window->left << "," << config.window->top << " " << config.window->width << "x"
             << config.window->height << (config.window->maximized ? " maximized" : "");
    }
    *out << ", ReceiveFrom " << receiveFromName(config.receiveFrom) << ", ReceiveOnPublicNetworks "
         << config.receiveOnPublicNetworks << ", TrustedDevices [";
    for (const TrustedDevice& device : config.trustedDevices) {
        *out << "{" << quote(device.address) << " " << quote(device.hardwareAddress) << " " << quote(device.name) << "}";
    }
    *out << "], ReceiverAddresses [";
    for (const std::string& address : config.receiverAddresses) *out << quote(address) << " ";
    *out << "]}";
}

}  // namespace ambrix::config
