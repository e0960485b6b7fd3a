#include "base/fs.h"
#include "netlan/neighbours.h"

namespace ambrix::netlan {
namespace {

// A table of thousands of neighbours is some 100 bytes a line.
constexpr std::size_t kMaxTableBytes = 1 << 20;

}  // namespace

std::string neighbourHardwareAddress(const std::string& address) {
    Result<std::string> table = fs::readSmallFile("/proc/net/arp", kMaxTableBytes);
    if (!table) return {};
    return hardwareAddressInArpTable(*table, address);
}

}  // namespace ambrix::netlan
