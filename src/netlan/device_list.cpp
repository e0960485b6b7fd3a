/*
 * Keeps the devices found on the network, one entry per device key, each with the moment it was
 * last seen. heardDevice builds an entry from an announcement and the route it came in on, takeIn
 * stores or refreshes it, and the removal methods drop entries by age, route or origin. Their bool
 * results say whether the list changed, so a caller can skip a redraw; snapshot returns sorted
 * copies.
 */
#include "netlan/device_list.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace ambrix::netlan {
namespace {

// key() of the route that heard the device.
std::string deviceRouteKey(const Device& device) {
    return std::to_string(device.interfaceIndex) + "/" + device.localIp;
}

}  // namespace

Device heardDevice(const wire::Announcement& announcement, const std::string& senderIP, const ScanRoute& route) {
    Device device;
    // One device heard from two addresses or over two routes gets two entries.
    device.key = quote(announcement.id) + "@" + senderIP + "/" + key(route);
    device.id = announcement.id;
    device.name = shownText(announcement.name, kMaxShownName);
    device.ip = senderIP;
    device.port = announcement.port;
    device.localIp = formatIPv4(route.localIp);
    device.interfaceIndex = route.index;
    device.interfaceName = route.name;
    return device;
}

bool DeviceList::takeIn(Device device, SteadyClock::time_point now) {
    auto it = seen_.find(device.key);
    // A full list turns away new devices only; known ones are still refreshed.
    if (it == seen_.end() && seen_.size() >= kMaxDevices) return false;
    const bool changed = it == seen_.end() || !(it->second.device == device);
    // Copied out because the device itself is moved in the same call. The time is renewed even
    // when nothing else changed, or expire would drop a device that still answers.
    std::string deviceKey = device.key;
    seen_.insert_or_assign(std::move(deviceKey), Seen{std::move(device), now});
    return changed;
}

bool DeviceList::expire(SteadyClock::time_point now, SteadyClock::duration maxAge) {
    // An entry exactly maxAge old stays.
    return std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.lastSeen > maxAge; }) > 0;
}

bool DeviceList::removeRoute(std::string_view routeKey) {
    return std::erase_if(seen_, [&](const auto& entry) { return deviceRouteKey(entry.second.device) == routeKey; }) > 0;
}

bool DeviceList::removeAddedUnless(const std::function<bool(const std::string&)>& kept) {
    return std::erase_if(seen_, [&](const auto& entry) {
               const std::string& addedAs = entry.second.device.addedAs;
               // An empty addedAs marks a device that was not added by hand, as heardDevice leaves
               // it; those stay.
               return !addedAs.empty() && !kept(addedAs);
           }) > 0;
}

void DeviceList::clear() { seen_.clear(); }

std::vector<Device> DeviceList::snapshot() const {
    // Each lower-case name is made once, not at every comparison. Equal names are ordered by key,
    // so the order is the same each time.
    std::vector<std::pair<std::string, const Device*>> order;
    order.reserve(seen_.size());
    for (const auto& [deviceKey, seen] : seen_) order.emplace_back(toLower(seen.device.name), &seen.device);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->key < b.second->key;
    });
    std::vector<Device> devices;
    devices.reserve(order.size());
    for (const auto& entry : order) devices.push_back(*entry.second);
    return devices;
}

}  // namespace ambrix::netlan
