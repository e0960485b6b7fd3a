// The scanner's list of receivers heard: who announced themselves on which
// route, and when they were last heard. Pure logic on values and given times,
// so that it can be tested and fuzzed without sockets or clocks.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "netlan/routes.h"
#include "netlan/scanner.h"
#include "wire/protocol.h"

namespace ambrix::netlan {

// The most characters of an announced name that are shown: a name may hold
// 120 UTF-16 units, and each escape takes up to ten characters.
inline constexpr std::size_t kMaxShownName = 160;

// The device for `announcement`, heard from `senderIP` (dotted) on `route`,
// with the Key that identifies it from scan to scan. Its Name is the
// announced name as it may be shown anywhere (shownText, at most
// kMaxShownName characters): a name is only ever shown and matched against
// what a user types from what was shown.
Device heardDevice(const wire::Announcement& announcement, const std::string& senderIP, const ScanRoute& route);

// At most kMaxDevices devices, each once under its Key. Not synchronized: the
// scanner guards it with its own lock. Every change reports whether the
// snapshot reads differently afterwards.
class DeviceList {
public:
    // Lists the device, heard at `now`, unless the list is full and the Key is
    // new; a listed one is always renewed (and takes the new fields). True
    // when it was added or any field differs from the listed one.
    bool takeIn(Device device, SteadyClock::time_point now);
    // Drops every device last heard longer than `maxAge` before `now`. True
    // when any was dropped.
    bool expire(SteadyClock::time_point now, SteadyClock::duration maxAge);
    // Drops every device heard on the route with that key (key(route)). True
    // when any was dropped.
    bool removeRoute(std::string_view routeKey);
    // Drops every device found at an added address that `kept` rejects. True
    // when any was dropped.
    bool removeAddedUnless(const std::function<bool(const std::string&)>& kept);
    // Forgets every device.
    void clear();

    std::size_t size() const { return seen_.size(); }
    // The devices sorted by toLower(Name), then by Key in byte order.
    std::vector<Device> snapshot() const;

private:
    struct Seen {
        Device device;
        SteadyClock::time_point lastSeen;
    };
    std::map<std::string, Seen, std::less<>> seen_;  // by Device::Key
};

}  // namespace ambrix::netlan
