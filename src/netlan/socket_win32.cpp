// The Windows back end: Winsock 2 and the IP helper's adapter list. Control
// records are built and read in the 64-bit Windows layout by
// makePacketInterface and parsePacketInterface.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "netlan/socket.h"
#include "netlan/socket_platform.h"
#include "netlan/stream.h"

#ifndef SIO_UDP_NETRESET
// Fallback for SDK headers that do not define this control code.
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace ambrix::netlan {

namespace {

// Keeps the numeric code in the error and builds the text as operation, colon, system text, for
// example "bind: " followed by the message for the code.
Error windowsError(const char* operation, DWORD code) {
    return systemError(static_cast<long>(code),
                       std::string(operation) + ": " + systemErrorText(static_cast<long>(code)));
}

// Must run directly after the failing call: the last error is kept per thread, and another Winsock
// call in between may replace it.
Error lastSocketError(const char* operation) { return windowsError(operation, static_cast<DWORD>(WSAGetLastError())); }

SOCKET raw(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Winsock is started once per process and left running until the process ends.
Error startWinsock() {
    // The static initialiser runs once even when several threads arrive together, and the others
    // wait for it. A failure is remembered too, so later callers get the same error without a
    // second attempt.
    static const Error failure = [] {
        WSADATA data;
        // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        int code = WSAStartup(MAKEWORD(2, 2), &data);
        return code == 0 ? Error() : windowsError("WSAStartup", static_cast<DWORD>(code));
    }();
    return failure;
}

sockaddr_in toSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr, endpoint.ip.data(), 4);
    return address;
}

Endpoint fromSockaddr(const sockaddr_in& address) {
    Endpoint endpoint;
    std::memcpy(endpoint.ip.data(), &address.sin_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

// Passes the value on bit for bit; an option that wants network byte order must be given a value
// already swapped, as setUnicastInterface does.
Error setIntOption(SocketHandle handle, int level, int option, DWORD value) {
    if (setsockopt(raw(handle), level, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return lastSocketError("setsockopt");
    }
    return Error();
}

// Without this, an ICMP port-unreachable (or TTL-expired) answer to an earlier
// datagram makes the next read fail with WSAECONNRESET (WSAENETRESET), and a
// reader would take a stale phone for a broken socket. A stack that does not
// know one of these controls (Wine knows only SIO_UDP_CONNRESET) never reports
// the matching error either, so "not supported" is no failure.
Error disableIcmpReadErrors(SocketHandle handle) {
    for (DWORD code : {static_cast<DWORD>(SIO_UDP_CONNRESET), static_cast<DWORD>(SIO_UDP_NETRESET)}) {
        // FALSE switches the reporting off; both controls take a BOOL that says whether the error
        // is to be reported.
        BOOL enable = FALSE;
        DWORD returned = 0;
        if (WSAIoctl(raw(handle), code, &enable, sizeof enable, nullptr, 0, &returned, nullptr, nullptr) != 0 &&
            WSAGetLastError() != WSAEOPNOTSUPP) {
            return lastSocketError("WSAIoctl");
        }
    }
    return Error();
}

// WSARecvMsg is an extension that has to be looked up at run time through a socket. The pointer
// belongs to the provider behind that socket, so it is asked for on the handle it will be used
// with.
Result<LPFN_WSARECVMSG> recvMsgFunction(SocketHandle handle) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD returned = 0;
    if (WSAIoctl(raw(handle), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                 &returned, nullptr, nullptr) != 0) {
        return lastSocketError("WSAIoctl");
    }
    return function;
}

// Returns 4 bytes for IPv4, 16 for IPv6, and nothing for a null pointer, another family or a
// length too short for the family's structure. describeAdapter skips an address that comes back
// empty.
std::vector<std::uint8_t> sockaddrBytes(const SOCKET_ADDRESS& address) {
    const sockaddr* raw = address.lpSockaddr;
    if (raw == nullptr) return {};
    // The length is checked before the cast, so the bytes read lie within what the system says it
    // supplied.
    if (raw->sa_family == AF_INET && address.iSockaddrLength >= static_cast<int>(sizeof(sockaddr_in))) {
        auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(raw)->sin_addr);
        return {bytes, bytes + 4};
    }
    if (raw->sa_family == AF_INET6 && address.iSockaddrLength >= static_cast<int>(sizeof(sockaddr_in6))) {
        auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(raw)->sin6_addr);
        return {bytes, bytes + 16};
    }
    return {};
}

Adapter describeAdapter(const IP_ADAPTER_ADDRESSES& entry) {
    Adapter adapter;
    adapter.index = static_cast<int>(entry.IfIndex);
    if (entry.FriendlyName != nullptr) {
        adapter.name = utf16ToUtf8(reinterpret_cast<const char16_t*>(entry.FriendlyName));
    }
    adapter.up = entry.OperStatus == IfOperStatusUp;
    adapter.loopback = entry.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    adapter.pointToPoint = entry.IfType == IF_TYPE_PPP || entry.IfType == IF_TYPE_TUNNEL;
    for (auto* unicast = entry.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
        std::vector<std::uint8_t> ip = sockaddrBytes(unicast->Address);
        if (ip.empty()) continue;
        // Windows lists unicast addresses with their on-link prefix, which
        // stands for the interface network's mask.
        std::vector<std::uint8_t> mask;
        if (ip.size() == 4) {
            IPv4 bits = prefixMask(unicast->OnLinkPrefixLength);
            mask.assign(bits.begin(), bits.end());
        } else {
            mask.assign(16, 0);
            for (unsigned bit = 0; bit < unicast->OnLinkPrefixLength && bit < 128; ++bit) {
                mask[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
        }
        adapter.addresses.push_back({std::move(ip), std::move(mask)});
    }
    return adapter;
}

}  // namespace

namespace platform {

// The caller owns the returned handle and gives it back through releaseHandle. Child processes do
// not inherit it, so they cannot keep the port occupied after this process closes it.
Result<SocketHandle> createUdpSocket() {
    if (Error error = startWinsock()) return error;
    // Overlapped, so that SO_RCVTIMEO bounds a read.
    SOCKET created = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET) return lastSocketError("socket");
    return static_cast<SocketHandle>(created);
}

Error setUdpDefaults(SocketHandle handle) {
    // Without SO_BROADCAST the system refuses to send to a broadcast address.
    if (Error error = setIntOption(handle, SOL_SOCKET, SO_BROADCAST, 1)) return error;
    return disableIcmpReadErrors(handle);
}

// Port 0 lets the system choose a port; localEndpoint then tells which one it took.
Error bindIPv4(SocketHandle handle, const Endpoint& local) {
    sockaddr_in address = toSockaddr(local);
    if (bind(raw(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastSocketError("bind");
    }
    return Error();
}

// Needs a socket that is already bound; on an unbound one getsockname fails and that error is
// returned.
Result<Endpoint> localEndpoint(SocketHandle handle) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(raw(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return lastSocketError("getsockname");
    }
    return fromSockaddr(address);
}

Error setUnicastInterface(SocketHandle handle, std::uint32_t index) {
    // For IPv4 this option takes the interface index in network byte order: index 12 has to be
    // stored as the bytes 0, 0, 0, 12.
    return setIntOption(handle, IPPROTO_IP, IP_UNICAST_IF, htonl(index));
}

// Cancelling wakes every receive, send and accept pending on the handle, from
// any thread; shutting down lets a later receive or send on a connection fail
// at once (an unconnected or listening socket ignores it).
void wakeBlockedCalls(SocketHandle handle) {
    // Both results are ignored on purpose: CancelIoEx also reports failure when nothing was
    // pending, and shutdown does so when there is no connection.
    CancelIoEx(reinterpret_cast<HANDLE>(raw(handle)), nullptr);
    shutdown(raw(handle), SD_BOTH);
}

// CancelIoEx reaches only calls already pending, and shutdown does not stop a later accept or a
// receive on an unconnected socket. A call that starts just after the wake can therefore still
// block, and the caller must allow for that.
bool wakeReachesLaterCalls() { return false; }

// Once closed, the handle value may be given to a new socket, so no other call may still be using
// it at this point.
void releaseHandle(SocketHandle handle) { closesocket(raw(handle)); }

Result<SocketHandle> createTcpSocket() {
    if (Error error = startWinsock()) return error;
    // Overlapped, as accepted sockets are too (they inherit the flag from the
    // listener). A connection's bounds are not set on it: receiveSome and
    // sendSome are handed them (see kWaitSlice).
    SOCKET created = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET) return lastSocketError("socket");
    return static_cast<SocketHandle>(created);
}

// Windows lets a restarted listener take its old port without SO_REUSEADDR,
// which there would let another program take over a port in use.
Error setListenerDefaults(SocketHandle) { return Error(); }

Error listenOn(SocketHandle handle) {
    if (listen(raw(handle), SOMAXCONN) != 0) return lastSocketError("listen");
    return Error();
}

namespace {

Error setBlocking(SocketHandle handle, bool blocking) {
    // FIONBIO takes the opposite sense: nonzero makes the socket non-blocking.
    u_long nonBlocking = blocking ? 0 : 1;
    if (ioctlsocket(raw(handle), FIONBIO, &nonBlocking) != 0) return lastSocketError("ioctlsocket");
    return Error();
}

}  // namespace

Result<Accepted> acceptOn(SocketHandle handle) {
    sockaddr_in address{};
    int length = sizeof address;
    SOCKET accepted = accept(raw(handle), reinterpret_cast<sockaddr*>(&address), &length);
    if (accepted == INVALID_SOCKET) return lastSocketError("accept");
    // Non-blocking like every connection (see kWaitSlice).
    if (Error err = setBlocking(static_cast<SocketHandle>(accepted), false)) {
        closesocket(accepted);
        return err;
    }
    return Accepted{static_cast<SocketHandle>(accepted), fromSockaddr(address)};
}

AcceptFailure acceptFailureOfCode(long code) {
    switch (code) {
        // A connection reset or aborted before it was taken (Windows documents
        // WSAECONNRESET; Wine reports WSAENOTCONN), or failed on its own way.
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENOTCONN:
        case WSAENETRESET:
        case WSAETIMEDOUT:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEHOSTDOWN:
            return AcceptFailure::connection;
        case WSAEMFILE:
        case WSAENOBUFS:
            return AcceptFailure::resources;
        default:
            return AcceptFailure::listener;
    }
}

namespace {

// The options take whole milliseconds, and 0 means no bound at all. A deadline that has run out
// must therefore not be passed on as 0; TcpConnection::applyDeadline returns errTimeout() before
// it gets here.
Error setTimeoutOption(SocketHandle handle, int option, std::chrono::milliseconds timeout) {
    // Without the cap a long timeout would wrap into a short one: 4294967301 ms would become 5 ms.
    // The cap is 2147483647 ms, nearly 25 days.
    DWORD value = static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
    if (setsockopt(raw(handle), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return lastSocketError("setsockopt");
    }
    return Error();
}

// Turns the system's timeout code into the shared errTimeout() value, so callers see the same
// error whether the deadline passed before the call or during it.
Error transferError(const char* operation, int code) {
    if (code == WSAETIMEDOUT) return errTimeout();
    return windowsError(operation, static_cast<DWORD>(code));
}

// recv and send take an int length, which a size of 3 GiB would overflow. One call moves at most 1
// GiB; TcpConnection::write loops for the rest.
int chunkSize(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

Error setReceiveTimeout(SocketHandle handle, std::chrono::milliseconds timeout) {
    return setTimeoutOption(handle, SO_RCVTIMEO, timeout);
}

Error setSendTimeout(SocketHandle handle, std::chrono::milliseconds timeout) {
    return setTimeoutOption(handle, SO_SNDTIMEO, timeout);
}

namespace {

// Connections are non-blocking, and a receive or send that has to wait does
// so in slices of at most this long, trying again after each. Wine does not
// always wake a blocked send when the peer resets the connection: it then
// waits out the whole bound (two minutes for a transfer). A fresh call sees
// the reset at once, so no call waits longer than this for a change it missed.
constexpr std::chrono::milliseconds kWaitSlice{250};

// What select saw of one handle within a slice.
struct Readiness {
    bool ready = false;   // it can be read (written)
    bool failed = false;  // a connect failed, or out-of-band data came
};

// Waits at most `slice` until the handle can be read (written) or has failed.
Result<Readiness> selectOne(SocketHandle handle, bool forReading, std::chrono::milliseconds slice) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(raw(handle), &ready);
    FD_SET(raw(handle), &failed);
    timeval wait{static_cast<long>(slice.count() / 1000), static_cast<long>((slice.count() % 1000) * 1000)};
    int n = forReading ? select(0, &ready, nullptr, &failed, &wait) : select(0, nullptr, &ready, &failed, &wait);
    if (n == SOCKET_ERROR) return lastSocketError("select");
    return Readiness{FD_ISSET(raw(handle), &ready) != 0, FD_ISSET(raw(handle), &failed) != 0};
}

// Calls `call` (one recv or send on the non-blocking handle) until it does
// not report WSAEWOULDBLOCK, waiting in slices within `bound` (zero: none):
// what it returned, or the error. The bound is the caller's, not an option of
// the handle, which under Wine would cost two calls to its server per option
// and connection, and one more to read it back whenever a call waits.
template <class Call>
Result<int> withoutBlocking(SocketHandle handle, bool reading, std::chrono::milliseconds bound, Call call) {
    std::optional<SteadyClock::time_point> deadline;
    bool waited = false;
    for (;;) {
        int n = call();
        if (n != SOCKET_ERROR) return n;
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return transferError(reading ? "wsarecv" : "wsasend", code);
        if (!waited) {
            waited = true;
            if (bound.count() > 0) deadline = SteadyClock::now() + bound;
        }
        std::chrono::milliseconds slice = kWaitSlice;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
            if (left.count() <= 0) return errTimeout();
            slice = std::min(slice, left);
        }
        if (Result<Readiness> seen = selectOne(handle, reading, slice); !seen) return seen.error();
    }
}

}  // namespace

bool connectionBoundsPerCall() { return true; }

IoResult receiveSome(SocketHandle handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds bound) {
    Result<int> n = withoutBlocking(handle, true, bound, [&] {
        return recv(raw(handle), reinterpret_cast<char*>(buffer.data()), chunkSize(buffer.size()), 0);
    });
    if (!n) return {0, n.error()};
    if (*n == 0) return {0, errEOF()};
    return {static_cast<std::size_t>(*n), Error()};
}

Result<ConnectState> startConnect(SocketHandle handle, const Endpoint& remote) {
    if (Error err = setBlocking(handle, false)) return err;
    sockaddr_in address = toSockaddr(remote);
    if (connect(raw(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectState::connected;
    }
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) return ConnectState::inProgress;
    return windowsError("connectex", static_cast<DWORD>(code));
}

Result<ConnectState> pollConnect(SocketHandle handle, std::chrono::milliseconds slice) {
    Result<Readiness> seen = selectOne(handle, false, slice);
    if (!seen) return seen.error();
    if (!seen->ready && !seen->failed) return ConnectState::inProgress;
    if (seen->failed) {
        int code = 0;
        int length = sizeof code;
        getsockopt(raw(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
        return windowsError("connectex", static_cast<DWORD>(code != 0 ? code : WSAECONNREFUSED));
    }
    return ConnectState::connected;
}

// The connection stays non-blocking: see kWaitSlice.
Error finishConnect(SocketHandle) { return Error(); }

IoResult sendSome(SocketHandle handle, std::span<const std::uint8_t> data, std::chrono::milliseconds bound) {
    Result<int> n = withoutBlocking(handle, false, bound, [&] {
        return send(raw(handle), reinterpret_cast<const char*>(data.data()), chunkSize(data.size()), 0);
    });
    if (!n) return {0, n.error()};
    return {static_cast<std::size_t>(*n), Error()};
}

namespace {

// SIO_TCP_INFO (_WSAIORW(IOC_VENDOR, 39)) and its TCP_INFO_v0, from Windows 10
// 1703 on; MinGW's headers have neither.
constexpr DWORD kSioTcpInfo = 0xD8000027;
struct TcpInfoV0 {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs;
    ULONG minRttUs;
    ULONG bytesInFlight;
    ULONG cwnd;
    ULONG sndWnd;
    ULONG rcvWnd;
    ULONG rcvBuf;
    ULONG64 bytesOut;
    ULONG64 bytesIn;
    ULONG bytesReordered;
    ULONG bytesRetrans;
    ULONG fastRetrans;
    ULONG dupAcksIn;
    ULONG timeoutEpisodes;
    UCHAR synRetrans;
};
static_assert(sizeof(TcpInfoV0) == 88);

}  // namespace

// The bytes sent and not yet acknowledged; where SIO_TCP_INFO is missing
// (older Windows, Wine), unknown.
std::optional<std::uint64_t> unacknowledgedBytes(SocketHandle handle) {
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(raw(handle), kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0 ||
        returned < offsetof(TcpInfoV0, cwnd)) {
        return std::nullopt;
    }
    return info.bytesInFlight;
}

Error connectDatagram(SocketHandle handle, const Endpoint& remote) {
    sockaddr_in address = toSockaddr(remote);
    if (connect(raw(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastSocketError("connect");
    }
    return Error();
}

Result<IPv4> resolveIPv4(const std::string& name) {
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* found = nullptr;
    int code = GetAddrInfoW(toWide(name).c_str(), nullptr, &hints, &found);
    if (code != 0) return errorf("lookup %s: %w", {name, windowsError("GetAddrInfoW", static_cast<DWORD>(code))});
    Result<IPv4> result = makeError("lookup " + name + ": no IPv4 address");
    for (ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        result = fromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).ip;
        break;
    }
    FreeAddrInfoW(found);
    return result;
}

}  // namespace platform

RoutesResult interfaceRoutes() {
    if (Error error = startWinsock()) return {{}, error};
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between the size query and the call: retry a few times.
    std::vector<std::uint64_t> buffer;  // 8-byte aligned
    ULONG size = 16 * 1024;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
        size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
        status = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    RoutesResult result;
    if (status == ERROR_NO_DATA) return result;
    if (status != NO_ERROR) return {{}, windowsError("GetAdaptersAddresses", status)};
    for (auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); entry != nullptr;
         entry = entry->Next) {
        for (ScanRoute& route : routesForInterface(describeAdapter(*entry))) result.routes.push_back(std::move(route));
    }
    return result;
}

// Makes the system attach the arrival interface to each datagram. It has to be set before the
// datagrams arrive for readDiscoveryPacket to find that record.
Error setPacketInfo(SocketHandle handle) { return setIntOption(handle, IPPROTO_IP, IP_PKTINFO, 1); }

Result<DiscoveryPacket> readDiscoveryPacket(UdpSocket& socket, std::span<std::uint8_t> data) {
    DiscoveryPacket packet;
    Error error = socket.control([&](SocketHandle handle) {
        Result<LPFN_WSARECVMSG> recvMsg = recvMsgFunction(handle);
        if (!recvMsg) return recvMsg.error();
        alignas(8) std::uint8_t control[128] = {};
        sockaddr_in from{};
        WSABUF buffer{static_cast<ULONG>(data.size()), reinterpret_cast<char*>(data.data())};
        WSAMSG message{};
        message.name = reinterpret_cast<sockaddr*>(&from);
        message.namelen = sizeof from;
        message.lpBuffers = &buffer;
        message.dwBufferCount = 1;
        message.Control = WSABUF{sizeof control, reinterpret_cast<char*>(control)};
        DWORD received = 0;
        if ((*recvMsg)(raw(handle), &message, &received, nullptr, nullptr) != 0) {
            int code = WSAGetLastError();
            if (code == WSAETIMEDOUT) return errTimeout();
            if (code != WSAEMSGSIZE) return windowsError("WSARecvMsg", static_cast<DWORD>(code));
            packet.oversized = true;
        }
        if ((message.dwFlags & MSG_TRUNC) != 0) packet.oversized = true;
        packet.size = received;
        packet.from = fromSockaddr(from);
        std::size_t controlSize = std::min<std::size_t>(message.Control.len, sizeof control);
        packet.interfaceIndex = parsePacketInterface(std::span<const std::uint8_t>(control, controlSize));
        return Error();
    });
    if (error) return error;
    return packet;
}

namespace {

Error sendMessage(SocketHandle handle, std::span<const std::uint8_t> data, const Endpoint& destination,
                  std::span<std::uint8_t> control) {
    sockaddr_in to = toSockaddr(destination);
    // WSABUF has only a non-const pointer; sending just reads through it.
    WSABUF buffer{static_cast<ULONG>(data.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&to);
    message.namelen = sizeof to;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    // An empty span gives length 0, meaning no control data, and routing then picks the interface
    // and source address.
    message.Control = WSABUF{static_cast<ULONG>(control.size()), reinterpret_cast<char*>(control.data())};
    DWORD sent = 0;
    if (WSASendMsg(raw(handle), &message, 0, &sent, nullptr, nullptr) != 0) return lastSocketError("WSASendMsg");
    return Error();
}

}  // namespace

Error sendDatagram(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination) {
    return socket.control([&](SocketHandle handle) { return sendMessage(handle, data, destination, {}); });
}

Error replyDiscoveryPacket(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination,
                           std::int64_t index, std::optional<IPv4> source) {
    // Interface indexes start at 1, so zero or less names no interface and the reply goes out by
    // normal routing.
    if (index <= 0) return sendDatagram(socket, data, destination);
    return socket.control([&](SocketHandle handle) {
        // The record must outlive the send, which is complete when sendMessage returns because no
        // overlapped structure is passed.
        alignas(8) auto record = makePacketInterface(index, source);
        return sendMessage(handle, data, destination, record);
    });
}

}  // namespace ambrix::netlan
