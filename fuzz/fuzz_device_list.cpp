// The scanner's device list under a sequence of operations read from the input:
// announcements heard (packet bytes decoded as the scanner decodes them, from
// a sender address on a route), floods of announcements from many senders,
// time passing, expiries, vanished routes and refreshes. After every step the
// list holds at most kMaxDevices devices, each Key once, in the window's order;
// a listed device heard again is renewed; an expiry drops exactly the devices
// unheard for longer than the age; a route drops exactly what it heard; and a
// step reports a change exactly when the snapshot reads differently.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "netlan/device_list.h"
#include "netlan/routes.h"
#include "wire/protocol.h"

namespace {

using namespace ambrix;
using netlan::Device;
using netlan::DeviceList;

void require(bool condition) {
    if (!condition) std::abort();
}

// What the list should hold: each device under its Key, when it was last
// heard, and the key of the route that heard it.
struct Heard {
    Device device;
    SteadyClock::time_point at;
    std::string routeKey;
};
using Model = std::map<std::string, Heard>;

// Enough steps to fill the list and empty it again in several ways; more only
// slow each input down.
constexpr int kMaxSteps = 64;

enum class Step { announce, flood, wait, expire, removeRoute, refresh, kCount };

netlan::ScanRoute consumeRoute(FuzzedDataProvider& input) {
    netlan::ScanRoute route;
    route.index = input.ConsumeIntegralInRange(1, 3);
    route.localIp = {198, 51, 100, input.ConsumeIntegralInRange<std::uint8_t>(1, 2)};
    route.mask = {255, 255, 255, 0};
    route.name = input.ConsumeBool() ? "Ethernet" : "Wi-Fi";
    route.targets = {{198, 51, 100, 255}, netlan::kLimitedBroadcast};
    return route;
}

std::string senderAddress(unsigned number) {
    return (number < 256 ? "203.0.113." : "198.51.100.") + std::to_string(number % 256);
}

// The announcement in the rest of a packet after its fixed 6-byte start,
// decoded as the scanner decodes what it hears.
std::optional<wire::Announcement> consumeAnnouncement(FuzzedDataProvider& input) {
    std::vector<std::uint8_t> packet = {'A', 'X', 'D', '1', 1, 2};
    const std::vector<std::uint8_t> rest = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 300));
    packet.insert(packet.end(), rest.begin(), rest.end());
    Result<wire::Announcement> decoded = wire::decodeAnnouncement(packet);
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

bool inWindowOrder(const std::vector<Device>& devices) {
    std::string previous;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string current = toLower(devices[i].name);
        if (i > 0 && (previous > current || (previous == current && devices[i - 1].key >= devices[i].key))) {
            return false;
        }
        previous = std::move(current);
    }
    return true;
}

// The list as the model has it: the same devices, at most kMaxDevices, each
// Key once, in the window's order.
void checkList(const std::vector<Device>& snapshot, const Model& model) {
    require(snapshot.size() <= netlan::kMaxDevices && snapshot.size() == model.size());
    require(inWindowOrder(snapshot));
    std::set<std::string> keys;
    for (const Device& device : snapshot) {
        require(keys.insert(device.key).second);
        const auto listed = model.find(device.key);
        require(listed != model.end() && listed->second.device == device);
    }
}

class Run {
public:
    // One announcement.
    void hear(const Device& device, const std::string& routeKey) { settle(takeIn(device, routeKey)); }

    // Many announcements from different senders: each reports what the model
    // expects, and together they report whether the snapshot changed.
    void hearAll(const std::vector<Device>& devices, const std::string& routeKey) {
        bool changed = false;
        for (const Device& device : devices) changed = takeIn(device, routeKey) || changed;
        settle(changed);
    }

    void expire(SteadyClock::duration maxAge) {
        const auto old = [&](const auto& entry) { return now_ - entry.second.at > maxAge; };
        const bool expected = std::erase_if(model_, old) > 0;
        const bool changed = list_.expire(now_, maxAge);
        require(changed == expected);
        settle(changed);
    }

    void removeRoute(const std::string& routeKey) {
        const auto heardThere = [&](const auto& entry) { return entry.second.routeKey == routeKey; };
        const bool expected = std::erase_if(model_, heardThere) > 0;
        const bool changed = list_.removeRoute(routeKey);
        require(changed == expected);
        settle(changed);
    }

    void refresh() {
        list_.clear();
        model_.clear();
        settle(!shown_.empty());
    }

    // Time alone changes nothing.
    void wait(std::chrono::milliseconds duration) {
        now_ += duration;
        settle(false);
    }

private:
    // A listed device is renewed and takes the new fields; a new one is added
    // while there is room.
    bool takeIn(const Device& device, const std::string& routeKey) {
        const auto listed = model_.find(device.key);
        const bool room = model_.size() < netlan::kMaxDevices;
        const bool expected = listed == model_.end() ? room : !(listed->second.device == device);
        if (listed != model_.end() || room) model_.insert_or_assign(device.key, Heard{device, now_, routeKey});
        const bool changed = list_.takeIn(device, now_);
        require(changed == expected);
        return changed;
    }

    // Ends a step that reported `changed`: the snapshot reads differently
    // exactly then, and it is the model's list.
    void settle(bool changed) {
        std::vector<Device> snapshot = list_.snapshot();
        require(changed == (snapshot != shown_));
        checkList(snapshot, model_);
        shown_ = std::move(snapshot);
    }

    DeviceList list_;
    Model model_;
    std::vector<Device> shown_;  // the snapshot after the last step
    SteadyClock::time_point now_ = SteadyClock::time_point{} + std::chrono::hours(1);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Run run;
    // Floods repeat the last announcement heard.
    wire::Announcement last{"phone", "Phone", 4000};
    for (int step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) {
        switch (static_cast<Step>(input.ConsumeIntegralInRange(0, static_cast<int>(Step::kCount) - 1))) {
            case Step::announce: {
                const netlan::ScanRoute route = consumeRoute(input);
                const std::string sender = senderAddress(input.ConsumeIntegralInRange(0u, 7u));
                const std::optional<wire::Announcement> heard = consumeAnnouncement(input);
                if (!heard) break;
                last = *heard;
                run.hear(netlan::heardDevice(last, sender, route), netlan::key(route));
                break;
            }
            case Step::flood: {
                const netlan::ScanRoute route = consumeRoute(input);
                const unsigned senders = input.ConsumeIntegralInRange(1u, 300u);
                std::vector<Device> devices;
                for (unsigned i = 0; i < senders; ++i) devices.push_back(netlan::heardDevice(last, senderAddress(i), route));
                run.hearAll(devices, netlan::key(route));
                break;
            }
            case Step::wait: run.wait(std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 20000))); break;
            case Step::expire: run.expire(std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 15000))); break;
            case Step::removeRoute: run.removeRoute(netlan::key(consumeRoute(input))); break;
            case Step::refresh: run.refresh(); break;
            case Step::kCount: break;
        }
    }
    return 0;
}
