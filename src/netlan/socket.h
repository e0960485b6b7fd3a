// UDP sockets bound to one IPv4 address and pinned to its adapter, the
// packet-info plumbing that tells through which adapter a datagram arrived and
// sends a reply out through a chosen adapter, and the hooks that pin a socket
// while it is being created. Portable: the platform's headers stay in
// socket_posix.cpp and socket_win32.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/result.h"
#include "netlan/packet_info.h"
#include "netlan/routes.h"

namespace ambrix::netlan {

// A raw socket: a file descriptor on POSIX systems, a SOCKET on Windows; both
// fit, and both invalid values become kInvalidSocket.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

// Called after a socket has been created and before it is bound or connected;
// an error aborts the creation, which then fails with that error.
using SocketHook = std::function<Error(SocketHandle)>;

// An IPv4 address and a port.
struct Endpoint {
    IPv4 ip{};
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "192.168.1.20:39471".
std::string formatEndpoint(const Endpoint& endpoint);

// The error of every operation on a closed socket, including a read that was
// blocked when another thread closed it: "use of closed network connection".
const Error& errClosed();

// Every adapter's routes (routesForInterface), in the system's adapter order.
// The error, when present, may accompany a non-empty list: the first adapter
// whose addresses could not be read, as "%s: %w" (adapter name, cause).
struct RoutesResult {
    std::vector<ScanRoute> routes;
    Error error;
};
RoutesResult interfaceRoutes();

// An IPv4 socket of either kind. Any thread may use it; close() from another
// thread wakes a thread blocked in a call on it promptly, which then fails with
// errClosed(). The system handle is released only once no call is using it any
// more, so a closed handle is never reused under a running call.
class Socket {
public:
    // Takes ownership of an open handle.
    explicit Socket(SocketHandle handle);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Idempotent.
    void close();
    bool closed() const;
    // Gives up ownership without closing: the handle is the caller's again. Only
    // for a socket no call is using.
    SocketHandle release();

    // Runs `call` with the raw handle while keeping it from being released;
    // fails with errClosed() without calling `call` once the socket is closed.
    // `call` may block in a network call: no lock is held while it runs.
    Error control(const std::function<Error(SocketHandle)>& call);

    // The bound address.
    Result<Endpoint> localAddress();

private:
    struct Use {
        SocketHandle handle;
        int inUse = 0;          // calls running inside control()
        bool closed = false;    // close() was called
        bool released = false;  // the system handle was given back
        // Gives the handle back once it is closed and no call uses it.
        void releaseWhenIdle();
    };
    // Wakes the calls on the handle again and again until none runs.
    void wakeUntilIdle();

    static constexpr std::chrono::milliseconds kRewakeInterval{2};

    Guarded<Use> use_;   // notified when inUse drops to 0
    std::thread waker_;  // wakeUntilIdle after a close under running calls; the closing thread's
};

// An IPv4 UDP socket.
class UdpSocket final : public Socket {
public:
    using Socket::Socket;
};

using UdpSocketPtr = std::shared_ptr<UdpSocket>;

// Opens an IPv4 UDP socket on `local`, after running `hook` (when given) on the
// fresh handle. Broadcasting is allowed on it; on Windows an ICMP
// port-unreachable or TTL-expired never surfaces as a read error. Fails at once
// with the context's error when the context has ended.
Result<UdpSocketPtr> listenUDP(const Context& context, const Endpoint& local, const SocketHook& hook);

// listenUDP on route.LocalIP, port 0, pinned (interfaceControl) to route.Index
// when it is greater than 0.
Result<UdpSocketPtr> openBoundUDP(const Context& context, const ScanRoute& route);

// The scanner's view of one open route: the route (overwritten with fresh data
// on each scan) and its socket, bound to the route's address and pinned to its
// adapter.
struct ScanSocket {
    ScanRoute route;
    UdpSocketPtr conn;
};

// openBoundUDP with a copy of the route.
Result<ScanSocket> openScanSocket(const Context& context, const ScanRoute& route);

// This computer's address on the route the system takes toward `remote`,
// found by connecting a fresh UDP socket (which sends nothing). Fails with
// the system's error, such as "network unreachable" without a route.
Result<IPv4> localAddressToward(const IPv4& remote);

// The IPv4 address of a receiver added by address (config::receiverAddress):
// a dotted address as it is, a host name through the system's resolver, which
// may block for seconds. Fails with the resolver's error.
Result<IPv4> resolveReceiverAddress(const std::string& address);

// The range every interface index given to IP_UNICAST_IF must lie in: 1 to
// 16,777,215; otherwise "invalid Windows interface index %d".
Error checkInterfaceIndex(std::int64_t index);

// Pins outgoing unicast and broadcast traffic of the socket to the adapter
// (IP_UNICAST_IF, index in network order, on both systems). An index out of
// range fails without touching the socket.
Error setOutboundInterface(SocketHandle handle, std::int64_t index);
// Exactly setOutboundInterface; the name for TCP sockets.
Error setStreamInterface(SocketHandle handle, std::int64_t index);

// Hooks that apply setOutboundInterface / setStreamInterface with `index`,
// wrapping a failure as "select IPv4 interface %d: %w" / "select TCP interface
// %d: %w".
SocketHook interfaceControl(std::int64_t index);
SocketHook streamInterfaceControl(std::int64_t index);

// Turns on delivery of packet-info (IP_PKTINFO) records with each datagram.
Error setPacketInfo(SocketHandle handle);
Error enablePacketInfo(UdpSocket& socket);

// One received datagram. `Oversized` marks a datagram larger than the data
// buffer: it is foreign (no discovery packet is that long), its bytes are
// not to be used, and the socket stays usable; the caller ignores it and reads
// on.
struct DiscoveryPacket {
    std::size_t size = 0;
    Endpoint from;
    // The adapter the datagram arrived on; 0 when the system delivered no
    // usable packet-info record.
    std::uint32_t interfaceIndex = 0;
    bool oversized = false;
};

// Receives one datagram into `data` (the receiving side passes 1,024 bytes)
// with its arrival adapter; enablePacketInfo must have been called for the
// index to be known. Blocks until a datagram comes or the socket is closed.
Result<DiscoveryPacket> readDiscoveryPacket(UdpSocket& socket, std::span<std::uint8_t> data);

// Sends `data` to `destination`: as an ordinary datagram when `index` is 0 or
// less, else out through adapter `index` with `source` (when present) as the
// source address.
Error replyDiscoveryPacket(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination,
                           std::int64_t index, std::optional<IPv4> source);

// Bounds every later read (write) on the socket; zero removes the bound. A
// read that runs out of time fails with errTimeout().
Error setReadTimeout(Socket& socket, std::chrono::milliseconds timeout);
Error setWriteTimeout(Socket& socket, std::chrono::milliseconds timeout);

// Sends one ordinary datagram; broadcast destinations are allowed.
Error sendDatagram(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination);

}  // namespace ambrix::netlan
