// The portable half of the socket layer: the socket's lifetime rules, the
// interface-index checks and hooks, and opening a bound socket.
#include "netlan/socket.h"

#include <optional>
#include <system_error>

#include "netlan/sender.h"
#include "netlan/socket_platform.h"
#include "wire/protocol.h"

namespace ambrix::netlan {

std::string formatEndpoint(const Endpoint& endpoint) {
    return formatIPv4(endpoint.ip) + ":" + std::to_string(endpoint.port);
}

const Error& errClosed() {
    static const Error& error = *new Error(makeError("use of closed network connection"));  // never destroyed: used during exit
    return error;
}

Socket::Socket(SocketHandle handle) : use_(Use{handle}) {}

Socket::~Socket() {
    close();
    // No call runs any more, so the waker is ending or has ended.
    if (waker_.joinable()) waker_.join();
}

void Socket::close() {
    {
        auto use = use_.lock();
        if (use->closed) return;
        use->closed = true;
        if (use->inUse == 0) {
            use->releaseWhenIdle();
            return;
        }
        // Calls are running: wake them, and let the last one to return release
        // the handle, so that its number cannot be reused by a new socket while a
        // call still runs.
        platform::wakeBlockedCalls(use->handle);
        if (platform::wakeReachesLaterCalls()) return;
    }
    // A call may have taken the handle just before the close and not be
    // blocked yet: the wake missed it. Wake again until every call returned.
    try {
        waker_ = std::thread([this] { wakeUntilIdle(); });
    } catch (const std::system_error&) {
        // No thread to be had: the closing thread does it (calls return
        // within moments of a wake that reaches them).
        wakeUntilIdle();
    }
}

void Socket::wakeUntilIdle() {
    auto use = use_.lock();
    while (use->inUse > 0) {
        if (use.waitFor(kRewakeInterval, [](const Use& u) { return u.inUse == 0; })) break;
        platform::wakeBlockedCalls(use->handle);
    }
}

void Socket::Use::releaseWhenIdle() {
    if (closed && inUse == 0 && !released) {
        platform::releaseHandle(handle);
        released = true;
    }
}

SocketHandle Socket::release() {
    auto use = use_.lock();
    use->closed = true;
    use->released = true;
    return use->handle;
}

bool Socket::closed() const { return use_.lock()->closed; }

AcceptFailure acceptFailureOf(const Error& error) {
    const SystemErrorNode* system = error.find<SystemErrorNode>();
    return system == nullptr ? AcceptFailure::listener : platform::acceptFailureOfCode(system->code());
}

Error Socket::control(const std::function<Error(SocketHandle)>& call) {
    SocketHandle handle;
    {
        auto use = use_.lock();
        if (use->closed) return errClosed();
        ++use->inUse;
        handle = use->handle;
    }
    Error error = call(handle);
    auto use = use_.lock();
    if (--use->inUse == 0) use_.notifyAll();
    // A call that closing interrupted reports the close, not the system's
    // view of the interrupted call.
    if (use->closed) error = errClosed();
    use->releaseWhenIdle();
    return error;
}

Result<Endpoint> Socket::localAddress() {
    Endpoint local;
    Error error = control([&](SocketHandle handle) {
        Result<Endpoint> bound = platform::localEndpoint(handle);
        if (!bound) return bound.error();
        local = *bound;
        return Error();
    });
    if (error) return error;
    return local;
}

Result<UdpSocketPtr> listenUDP(const Context& context, const Endpoint& local, const SocketHook& hook) {
    auto fail = [&](const Error& cause) { return errorf("listen udp4 %s: %w", {formatEndpoint(local), cause}); };
    if (context.done()) return fail(context.err());
    Result<SocketHandle> created = platform::createUdpSocket();
    if (!created) return fail(created.error());
    auto socket = std::make_shared<UdpSocket>(*created);
    Error error = platform::setUdpDefaults(*created);
    if (!error && hook) error = hook(*created);
    if (!error) error = platform::bindIPv4(*created, local);
    if (error) return fail(error);  // the socket's destructor releases the handle
    return socket;
}

Result<UdpSocketPtr> openBoundUDP(const Context& context, const ScanRoute& route) {
    SocketHook hook;
    if (route.index > 0) hook = interfaceControl(route.index);
    return listenUDP(context, Endpoint{route.localIp, 0}, hook);
}

Result<ScanSocket> openScanSocket(const Context& context, const ScanRoute& route) {
    Result<UdpSocketPtr> conn = openBoundUDP(context, route);
    if (!conn) return conn.error();
    return ScanSocket{route, std::move(conn).value()};
}

Result<IPv4> localAddressToward(const IPv4& remote) {
    Result<SocketHandle> created = platform::createUdpSocket();
    if (!created) return created.error();
    UdpSocket socket(*created);
    if (Error err = platform::connectDatagram(*created, Endpoint{remote, wire::kDiscoveryPort})) {
        return errorf("route toward %s: %w", {formatIPv4(remote), err});
    }
    Result<Endpoint> local = platform::localEndpoint(*created);
    if (!local) return local.error();
    return local->ip;
}

Result<IPv4> resolveReceiverAddress(const std::string& address) {
    if (std::optional<IPv4> literal = parseIPv4(address)) return *literal;
    return platform::resolveIPv4(address);
}

Error checkInterfaceIndex(std::int64_t index) {
    if (index < 1 || index > 16'777'215) return errorf("invalid Windows interface index %d", {index});
    return Error();
}

Error setOutboundInterface(SocketHandle handle, std::int64_t index) {
    if (Error error = checkInterfaceIndex(index)) return error;
    return platform::setUnicastInterface(handle, static_cast<std::uint32_t>(index));
}

Error setStreamInterface(SocketHandle handle, std::int64_t index) { return setOutboundInterface(handle, index); }

SocketHook interfaceControl(std::int64_t index) {
    return [index](SocketHandle handle) {
        if (Error error = setOutboundInterface(handle, index)) {
            return errorf("select IPv4 interface %d: %w", {index, error});
        }
        return Error();
    };
}

SocketHook streamInterfaceControl(std::int64_t index) {
    return [index](SocketHandle handle) {
        if (Error error = setStreamInterface(handle, index)) {
            return errorf("select TCP interface %d: %w", {index, error});
        }
        return Error();
    };
}

Error setReadTimeout(Socket& socket, std::chrono::milliseconds timeout) {
    return socket.control([&](SocketHandle handle) { return platform::setReceiveTimeout(handle, timeout); });
}

Error setWriteTimeout(Socket& socket, std::chrono::milliseconds timeout) {
    return socket.control([&](SocketHandle handle) { return platform::setSendTimeout(handle, timeout); });
}

Error enablePacketInfo(UdpSocket& socket) { return socket.control(setPacketInfo); }

}  // namespace ambrix::netlan
