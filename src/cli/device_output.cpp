/*
 * Formats one receiver as readable text or as JSON, with no output of its own; both forms take
 * elapsed time through the same conversion to fractional seconds.
 */
#include "cli/device_output.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "base/unicode.h"

namespace ambrix::cli {
namespace {

double seconds(SteadyClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

std::string deviceLine(const netlan::Device& device) {
    std::string line = device.name + "  " + device.ip + ":" + std::to_string(device.port) + "  via " +
                       device.interfaceName + " (" + device.localIp + ")  id " + quote(device.id);
    if (!device.addedAs.empty()) line += "  added by address " + device.addedAs;
    return line;
}

std::string elapsedPrefix(SteadyClock::duration sinceScanStart) {
    char text[48];
    std::snprintf(text, sizeof text, "+%.3f s  ", seconds(sinceScanStart));
    return text;
}

std::string deviceJson(const netlan::Device& device, std::optional<SteadyClock::duration> sinceScanStart) {
    // Members in a fixed order, so that the lines read alike.
    nlohmann::ordered_json line;
    line["id"] = device.id;
    line["name"] = device.name;
    line["address"] = device.ip;
    line["port"] = device.port;
    line["interface"] = device.interfaceName;
    line["interface_index"] = device.interfaceIndex;
    line["local_address"] = device.localIp;
    if (!device.addedAs.empty()) line["added_as"] = device.addedAs;
    // Tests presence, not value, so a zero duration is still written. Rounding goes through whole
    // milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    if (sinceScanStart) line["seconds"] = std::round(seconds(*sinceScanStart) * 1000) / 1000;
    // The indent of -1 keeps everything on one line. Without the replace handler, dump would throw
    // on a name that is not valid UTF-8.
    return line.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ambrix::cli
