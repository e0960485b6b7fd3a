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
    // The address the user added that this receiver answers at (as the
    // settings keep it); empty for one that only broadcasts found.
    std::string addedAs;

    friend bool operator==(const Device&, const Device&) = default;
};

// What the window shows: the devices, sorted by toLower(Name) and then by Key
// in byte order, the discovery status (one of the scan.* keys), and what went
// wrong with the addresses added at the last scan, one note each
// (scan.address_*), in the order of the addresses.
struct ScanSnapshot {
    std::vector<Device> devices;
    i18n::Message status;
    std::vector<i18n::Message> addressNotes;
};

using RouteSource = std::function<RoutesResult()>;
// The IPv4 address of an added address (resolveReceiverAddress); it may block.
using AddressResolver = std::function<Result<IPv4>(const std::string&)>;
// This computer's address on the route toward an address (localAddressToward).
using RouteFinder = std::function<Result<IPv4>(const IPv4&)>;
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
    // The receivers added by address, asked on every scan besides the
    // broadcasts (see Scanner::setAddresses).
    std::vector<std::string> addresses;
    AddressResolver resolve = resolveReceiverAddress;
    RouteFinder toward = localAddressToward;
    // A host name is looked up again once its last answer is this old.
    SteadyClock::duration lookUpAgain = std::chrono::seconds(60);
    // An added address that has not answered a request this old is silent.
    SteadyClock::duration answerWait = std::chrono::seconds(1);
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
    // The receivers added by address from now on (each as
    // config::receiverAddress gives it), asked at once and on every scan:
    // each request goes to the address through the adapter of the route the
    // system takes toward it, never waiting for the others. A host name is
    // looked up in a task of its own, so a slow lookup delays nothing; until
    // it has an answer the name is skipped. A receiver that answers from an
    // address is listed with Device::addedAs; the devices of an address no
    // longer given are dropped at once. An address that cannot be looked up,
    // has no route, or did not answer the request of the scan before gets a
    // note in the snapshot.
    void setAddresses(std::vector<std::string> addresses);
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
