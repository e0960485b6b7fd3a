// The discovery scanner: sends the discovery request on every route every few
// seconds, collects the announcements that come back, and keeps the list of
// receivers heard, each tied to the route that heard it, until they stop
// answering. One scanner lives from start-up to shutdown of the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/notify.h"
#include "i18n/message.h"
#include "netlan/socket.h"
#include "wire/protocol.h"

namespace ambrix::netlan {

// One discovered receiver on one route; a plain value.
struct Device {
    // quote(ID) + "@" + IP + "/" + key(route): stays the same from scan to scan
    // while the receiver keeps its ID and address and the route keeps its key.
    std::string key;
    std::string id;
    std::string name;      // as announced, with what cannot be shown escaped (shownText)
    std::string ip;        // the announcement's sender, dotted
    int port = 0;          // the TCP port announced, 1 to 65535
    std::string localIp;   // this computer's address on the route that heard it
    int interfaceIndex = 0;
    std::string interfaceName;

    friend bool operator==(const Device&, const Device&) = default;
};

// What the window shows: the devices, sorted by toLower(Name) and then by Key
// in byte order, and the discovery status (one of the scan.* keys).
struct ScanSnapshot {
    std::vector<Device> devices;
    i18n::Message status;
};

using RouteSource = std::function<RoutesResult()>;
// Reads one datagram from a scan socket (readDiscoveryPacket); tests make it fail.
using PacketReader = std::function<Result<DiscoveryPacket>(UdpSocket&, std::span<std::uint8_t>)>;

// Durations and sources of a scanner; tests shorten or replace them.
struct ScannerOptions {
    SteadyClock::duration interval = std::chrono::seconds(3);  // between scans
    SteadyClock::duration expire = std::chrono::seconds(12);   // unheard longer: dropped
    SteadyClock::duration expireTick = std::chrono::milliseconds(500);
    RouteSource routes = interfaceRoutes;
    std::uint16_t discoveryPort = wire::kDiscoveryPort;  // where requests go
    PacketReader readPacket = readDiscoveryPacket;
};

inline constexpr std::size_t kMaxDevices = 256;

class ScannerRecord;

// Always handled through a shared_ptr. Every method may be called from any
// thread; none blocks on the network.
class Scanner {
public:
    explicit Scanner(std::shared_ptr<ScannerRecord> record) : record_(std::move(record)) {}
    // Closes the scanner if it still runs.
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The devices and the status, taken together under one lock.
    ScanSnapshot snapshot() const;
    // Moves on every change of what Snapshot returns: wait on it instead of
    // polling the snapshot.
    const ChangeCounter& changes() const;
    // Forgets every device at once, shows scan.refreshing and asks for an
    // immediate scan; calls made before that scan starts cause only one scan.
    void refresh();
    // Ends the background task and waits for it at most 3 seconds. Idempotent.
    void close();

private:
    std::shared_ptr<ScannerRecord> record_;
};

using ScannerPtr = std::shared_ptr<Scanner>;

// A running scanner: scans every 3 seconds, drops devices unheard for 12
// seconds, reads the routes from interfaceRoutes. Announcements carrying
// `ownID` are ignored.
ScannerPtr newScanner(std::string ownID);

// A running scanner with the given durations, route source and destination
// port. Returns at once; the first scan runs in the background.
ScannerPtr newScanner(std::string ownID, SteadyClock::duration interval, SteadyClock::duration expire,
                      RouteSource routes, std::uint16_t discoveryPort = wire::kDiscoveryPort);
ScannerPtr newScanner(std::string ownID, ScannerOptions options);

}  // namespace ambrix::netlan
