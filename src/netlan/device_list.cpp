/*
 * Turns announcements into device records and keeps the latest record per key with the time it was
 * heard. takeIn adds or renews entries, expire and removeRoute drop them by age or by route, and
 * snapshot copies them out in a fixed order. The key joins the announced ID, the sender and the
 * route, so one receiver heard on two routes is listed twice.
 */
#include "netlan/device_list.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace ambrix::netlan {
namespace {

// key() of the route that heard the device.
std::string deviceRouteKey(const Device& device) {
    // removeRoute compares this text with the key it is given, so it must keep the same form as
    // key(route).
    return std::to_string(device.InterfaceIndex) + "/" + device.LocalIP;
}

}  // namespace

Device heardDevice(const wire::Announcement& announcement, const std::string& senderIP, const scanRoute& route) {
    Device device;
    device.Key = quote(announcement.ID) + "@" + senderIP + "/" + key(route);
    device.ID = announcement.ID;
    device.Name = shownText(announcement.Name, kMaxShownName);
    device.IP = senderIP;
    device.Port = announcement.Port;
    device.LocalIP = formatIPv4(route.LocalIP);
    device.InterfaceIndex = route.Index;
    device.InterfaceName = route.Name;
    return device;
}

bool DeviceList::takeIn(Device device, SteadyClock::time_point now) {
    auto it = seen_.find(device.Key);
    if (it == seen_.end() && seen_.size() >= kMaxDevices) return false;
    // Compared before the entry is overwritten: a repeat with equal fields still renews lastSeen
    // but returns false.
    const bool changed = it == seen_.end() || !(it->second.device == device);
    std::string deviceKey = device.Key;
    seen_.insert_or_assign(std::move(deviceKey), Seen{std::move(device), now});
    return changed;
}

bool DeviceList::expire(SteadyClock::time_point now, SteadyClock::duration maxAge) {
    // Strictly greater: with a maxAge of 10 s, a device heard exactly 10 s ago stays.
    return std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.lastSeen > maxAge; }) > 0;
}

bool DeviceList::removeRoute(std::string_view routeKey) {
    return std::erase_if(seen_, [&](const auto& entry) { return deviceRouteKey(entry.second.device) == routeKey; }) > 0;
}

void DeviceList::clear() { seen_.clear(); }

std::vector<Device> DeviceList::snapshot() const {
    // Each name is lowercased once, not per comparison; the pointers stay valid because seen_ does
    // not change here.
    std::vector<std::pair<std::string, const Device*>> order;
    order.reserve(seen_.size());
    for (const auto& [deviceKey, seen] : seen_) order.emplace_back(toLower(seen.device.Name), &seen.device);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->Key < b.second->Key;
    });
    std::vector<Device> devices;
    devices.reserve(order.size());
    for (const auto& entry : order) devices.push_back(*entry.second);
    return devices;
}

}  // namespace ambrix::netlan
