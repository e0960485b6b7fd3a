// The POSIX (Linux) back end. Pinning uses Linux's IP_UNICAST_IF, which, like
// Windows' option of the same name, steers only outgoing unicast and broadcast
// traffic, takes the index in network order and needs no privilege
// (SO_BINDTODEVICE would also filter incoming traffic and, before Linux 5.7,
// needs CAP_NET_RAW). Arrival adapters come from Linux's own in_pktinfo
// records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "netlan/socket.h"
#include "netlan/socket_platform.h"
#include "netlan/stream.h"

namespace ambrix::netlan {

namespace {

// The code is passed by value, so errno is read before the string building here can change it. It
// stays in the error beside the text.
Error posixError(const char* operation, int code) {
    return systemError(code, std::string(operation) + ": " + systemErrorText(code));
}

// Narrows the portable handle back to the descriptor number that createUdpSocket, createTcpSocket
// or acceptOn widened into it.
int fd(SocketHandle handle) { return static_cast<int>(handle); }

// A receive or send bounded by SO_RCVTIMEO / SO_SNDTIMEO reports EAGAIN when the bound passed.
Error transferError(const char* operation, int code) {
    if (code == EAGAIN || code == EWOULDBLOCK) return errTimeout();
    return posixError(operation, code);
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

// `what` only names the failed operation in the error text. Options whose value needs another type
// or byte order call setsockopt themselves.
Error setIntOption(SocketHandle handle, int level, int option, int value, const char* what) {
    if (setsockopt(fd(handle), level, option, &value, sizeof value) != 0) return posixError(what, errno);
    return Error();
}

// The length of the result tells the family: 4 bytes for IPv4, 16 for IPv6, and empty for a null
// address or any other family, which interfaceRoutes takes as "no address here".
std::vector<std::uint8_t> sockaddrBytes(const sockaddr* address) {
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
        return {bytes, bytes + 4};
    }
    if (address->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr);
        return {bytes, bytes + 16};
    }
    return {};
}

// An IPv4 label alias ("eth0:1") belongs to its device ("eth0").
std::string deviceName(const char* name) {
    // For "eth0:1" the colon is at 4, which leaves "eth0". Without a colon find gives npos, and
    // substr then keeps the whole name.
    std::string text(name);
    return text.substr(0, text.find(':'));
}

// getifaddrs lists a device once per address, so entries are merged by device name, and the flags
// come from the first entry seen. The returned reference points into the vector and holds only
// until the next adapter is appended.
Adapter& adapterFor(std::vector<Adapter>& adapters, const ifaddrs& entry) {
    std::string name = deviceName(entry.ifa_name);
    for (Adapter& adapter : adapters) {
        if (adapter.name == name) return adapter;
    }
    Adapter adapter;
    // if_nametoindex gives 0 when no device has this name any more, for instance when it was
    // removed after the list was taken.
    adapter.index = static_cast<int>(if_nametoindex(name.c_str()));
    adapter.name = name;
    adapter.up = (entry.ifa_flags & IFF_UP) != 0;
    adapter.loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
    adapter.pointToPoint = (entry.ifa_flags & IFF_POINTOPOINT) != 0;
    adapters.push_back(std::move(adapter));
    return adapters.back();
}

}  // namespace

namespace platform {

Result<SocketHandle> createUdpSocket() {
    // SOCK_CLOEXEC is set in the same call, so that no other thread can fork and exec between
    // creation and a later fcntl and pass the socket on to a child.
    int created = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (created < 0) return posixError("socket", errno);
    return static_cast<SocketHandle>(created);
}

Error setUdpDefaults(SocketHandle handle) { return setIntOption(handle, SOL_SOCKET, SO_BROADCAST, 1, "setsockopt"); }

Error bindIPv4(SocketHandle handle, const Endpoint& local) {
    sockaddr_in address = toSockaddr(local);
    if (bind(fd(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return posixError("bind", errno);
    }
    return Error();
}

Result<Endpoint> localEndpoint(SocketHandle handle) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return posixError("getsockname", errno);
    }
    return fromSockaddr(address);
}

Error setUnicastInterface(SocketHandle handle, std::uint32_t index) {
    // On a little-endian machine index 3 becomes 0x03000000, which is the byte order this option
    // expects. Index 0 clears the pin.
    std::uint32_t networkOrder = htonl(index);
    if (setsockopt(fd(handle), IPPROTO_IP, IP_UNICAST_IF, &networkOrder, sizeof networkOrder) != 0) {
        return posixError("setsockopt", errno);
    }
    return Error();
}

// shutdown() wakes a blocked recvmsg (it returns at once) on Linux even for an
// unconnected UDP socket, where it also reports ENOTCONN, which is expected.
void wakeBlockedCalls(SocketHandle handle) { shutdown(fd(handle), SHUT_RDWR); }

// Every later receive, send and accept fails at once after shutdown().
bool wakeReachesLaterCalls() { return true; }

// The result is not checked and the call not repeated: Linux frees the number even when close
// reports an error, and a second close could hit a new socket that was given the same number.
void releaseHandle(SocketHandle handle) { ::close(fd(handle)); }

Result<SocketHandle> createTcpSocket() {
    int created = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (created < 0) return posixError("socket", errno);
    return static_cast<SocketHandle>(created);
}

// A restarted listener may take its old port at once, despite connections of
// the previous one lingering in TIME_WAIT.
Error setListenerDefaults(SocketHandle handle) {
    return setIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt");
}

Error listenOn(SocketHandle handle) {
    if (listen(fd(handle), SOMAXCONN) != 0) return posixError("listen", errno);
    return Error();
}

Result<Accepted> acceptOn(SocketHandle handle) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // An accepted socket does not inherit the listener's flags on Linux, so close-on-exec is
        // asked for again. The socket comes out blocking, as receiveSome and sendSome need it
        // here.
        int accepted = accept4(fd(handle), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (accepted >= 0) return Accepted{static_cast<SocketHandle>(accepted), fromSockaddr(address)};
        if (errno == EINTR) continue;
        return posixError("accept", errno);
    }
}

AcceptFailure acceptFailureOfCode(long code) {
    switch (code) {
        // A connection reset or aborted before it was taken, and the network
        // errors Linux passes on from a pending connection (accept(2)).
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
        case ETIMEDOUT:
        case EPROTO:
        case EPERM:  // a firewall rule refused this one connection
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return AcceptFailure::connection;
        // The process or the system is out of descriptors or memory. That says nothing against the
        // listener, and a later accept can succeed once some are freed.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::resources;
        // Whatever is not listed counts against the listening socket itself, such as EBADF, or the
        // EINVAL that accept gives after wakeBlockedCalls has shut the listener down.
        default:
            return AcceptFailure::listener;
    }
}

namespace {

Error setTimeoutOption(SocketHandle handle, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder keeps tv_usec below one million, beyond which the kernel refuses the value.
    // 2500 ms becomes 2 s and 500 * 1000 = 500000 µs; 0 ms becomes an all-zero timeval, which
    // means no bound.
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd(handle), SOL_SOCKET, option, &value, sizeof value) != 0) return posixError("setsockopt", errno);
    return Error();
}

}  // namespace

Error setReceiveTimeout(SocketHandle handle, std::chrono::milliseconds timeout) {
    return setTimeoutOption(handle, SO_RCVTIMEO, timeout);
}

Error setSendTimeout(SocketHandle handle, std::chrono::milliseconds timeout) {
    return setTimeoutOption(handle, SO_SNDTIMEO, timeout);
}

// Connections block, bounded by SO_RCVTIMEO and SO_SNDTIMEO.
bool connectionBoundsPerCall() { return false; }

IoResult receiveSome(SocketHandle handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds) {
    for (;;) {
        ssize_t n = recv(fd(handle), buffer.data(), buffer.size(), 0);
        if (n > 0) return {static_cast<std::size_t>(n), Error()};
        // recv also returns 0 for an empty buffer, which would read as the peer's end here, so the
        // buffer must hold at least one byte.
        if (n == 0) return {0, errEOF()};
        if (errno != EINTR) return {0, transferError("read", errno)};
    }
}

namespace {

// For a socket of createTcpSocket, whose only status flag is this one: one
// system call instead of reading the flags first.
Error setBlocking(SocketHandle handle, bool blocking) {
    // F_SETFL replaces all the status flags at once, so a further flag given to these sockets
    // would be lost here unless it is added to both values.
    if (fcntl(fd(handle), F_SETFL, blocking ? 0 : O_NONBLOCK) != 0) return posixError("fcntl", errno);
    return Error();
}

}  // namespace

Result<ConnectState> startConnect(SocketHandle handle, const Endpoint& remote) {
    if (Error err = setBlocking(handle, false)) return err;
    sockaddr_in address = toSockaddr(remote);
    if (connect(fd(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectState::connected;
    }
    // An interrupted connect goes on in the background, just like one in progress. It must not be
    // started again; pollConnect learns how it ends.
    if (errno == EINPROGRESS || errno == EINTR) return ConnectState::inProgress;
    return posixError("connect", errno);
}

Result<ConnectState> pollConnect(SocketHandle handle, std::chrono::milliseconds slice) {
    pollfd entry{fd(handle), POLLOUT, 0};
    // A slice of 0 only looks without waiting, and a negative one would wait without limit. Errors
    // and hang-ups are reported although only POLLOUT is asked for.
    int ready = poll(&entry, 1, static_cast<int>(slice.count()));
    // A signal only cuts the slice short, so the connect is still under way and the caller polls
    // again. The explicit Result gives both branches of the conditional a common type.
    if (ready < 0) return errno == EINTR ? Result<ConnectState>(ConnectState::inProgress) : posixError("poll", errno);
    if (ready == 0) return ConnectState::inProgress;
    // Writable without an error or a hang-up: connected, with no need to ask.
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return ConnectState::connected;
    int code = 0;
    socklen_t length = sizeof code;
    // poll tells only that something went wrong; SO_ERROR holds the reason. Reading it also clears
    // it, so the reason can be fetched only once.
    if (getsockopt(fd(handle), SOL_SOCKET, SO_ERROR, &code, &length) != 0) return posixError("getsockopt", errno);
    if (code != 0) return posixError("connect", code);
    return ConnectState::connected;
}

// The transfers rely on this: on a handle left non-blocking, a recv with nothing to read would
// give EAGAIN at once, and transferError would report that as a timeout.
Error finishConnect(SocketHandle handle) { return setBlocking(handle, true); }

IoResult sendSome(SocketHandle handle, std::span<const std::uint8_t> data, std::chrono::milliseconds) {
    for (;;) {
        // No SIGPIPE for a peer that went away: the error is enough.
        ssize_t n = send(fd(handle), data.data(), data.size(), MSG_NOSIGNAL);
        // The count can be less than data.size(), for instance when the send bound passes after
        // part of the data was taken. Sending the rest is up to the caller.
        if (n >= 0) return {static_cast<std::size_t>(n), Error()};
        if (errno != EINTR) return {0, transferError("write", errno)};
    }
}

std::optional<std::uint64_t> unacknowledgedBytes(SocketHandle handle) {
    int queued = 0;
    // The system fills a signed int. A negative value would turn into a huge count in the cast
    // below, so it is treated as unknown.
    if (ioctl(fd(handle), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint64_t>(queued);
}

Error connectDatagram(SocketHandle handle, const Endpoint& remote) {
    sockaddr_in address = toSockaddr(remote);
    // On a datagram socket connect only fixes the peer and the route. Afterwards localEndpoint
    // gives the local address the system chose.
    if (connect(fd(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return posixError("connect", errno);
    }
    return Error();
}

Result<IPv4> resolveIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list each address once per type. Only the address is
    // used, so this does not tie the result to UDP.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        // For EAI_SYSTEM the real reason is in errno; gai_strerror would only say that a system
        // error occurred.
        if (code == EAI_SYSTEM) return posixError("getaddrinfo", errno);
        return makeError(std::string("lookup ") + name + ": " + gai_strerror(code));
    }
    // Starts out as the failure and is replaced by the first usable entry, so a list without one
    // needs no extra check after the loop.
    Result<IPv4> result = makeError("lookup " + name + ": no IPv4 address");
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        result = fromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).ip;
        break;
    }
    // The result holds its own copy of the address bytes, so the list can go before the return.
    freeaddrinfo(found);
    return result;
}

}  // namespace platform

RoutesResult interfaceRoutes() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {{}, posixError("getifaddrs", errno)};
    std::vector<Adapter> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Called before the address is looked at, so a device without any IP address still gets
        // its Adapter. The reference is used only within this round, before another append can
        // move the elements.
        Adapter& adapter = adapterFor(adapters, *entry);
        std::vector<std::uint8_t> ip = sockaddrBytes(entry->ifa_addr);
        if (ip.empty()) continue;  // the link-layer entry of the device
        AdapterAddress address{std::move(ip), std::nullopt};
        std::vector<std::uint8_t> mask = sockaddrBytes(entry->ifa_netmask);
        // Without a usable netmask the mask stays absent, which differs from a mask of zeros.
        if (!mask.empty()) address.mask = std::move(mask);
        adapter.addresses.push_back(std::move(address));
    }
    freeifaddrs(list);
    RoutesResult result;
    // Routes are made only after the whole list was read, because the addresses of one device can
    // be spread over several entries.
    for (const Adapter& adapter : adapters) {
        for (ScanRoute& route : routesForInterface(adapter)) result.routes.push_back(std::move(route));
    }
    return result;
}

// Without this option the system attaches no in_pktinfo record, and arrivalIndex finds nothing and
// returns 0.
Error setPacketInfo(SocketHandle handle) { return setIntOption(handle, IPPROTO_IP, IP_PKTINFO, 1, "setsockopt"); }

namespace {

// Returns 0 when the arrival adapter is unknown. Real indexes start at 1, and replyDiscoveryPacket
// answers an index of 0 without pinning.
std::uint32_t arrivalIndex(msghdr& message) {
    for (cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr; record = CMSG_NXTHDR(&message, record)) {
        if (record->cmsg_level != IPPROTO_IP || record->cmsg_type != IP_PKTINFO) continue;
        // A record cut short by a full control buffer is passed over, so the copy below never
        // reads beyond its data.
        if (record->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(record), sizeof info);
        return info.ipi_ifindex > 0 ? static_cast<std::uint32_t>(info.ipi_ifindex) : 0;
    }
    return 0;
}

}  // namespace

Result<DiscoveryPacket> readDiscoveryPacket(UdpSocket& socket, std::span<std::uint8_t> data) {
    DiscoveryPacket packet;
    Error error = socket.control([&](SocketHandle handle) {
        // Aligned because the CMSG macros read record headers in place. One in_pktinfo record
        // takes 32 bytes on 64-bit Linux, so 128 leave room to spare.
        alignas(cmsghdr) unsigned char control[128];
        sockaddr_in from{};
        iovec buffer{data.data(), data.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t received;
        do {
            received = recvmsg(fd(handle), &message, 0);
        } while (received < 0 && errno == EINTR);
        if (received < 0) return transferError("recvmsg", errno);
        packet.size = static_cast<std::size_t>(received);
        packet.from = fromSockaddr(from);
        packet.interfaceIndex = arrivalIndex(message);
        // The datagram was longer than `data` and its tail is lost. With a 1500-byte buffer, a
        // 2000-byte datagram gives size 1500 and oversized true.
        packet.oversized = (message.msg_flags & MSG_TRUNC) != 0;
        return Error();
    });
    if (error) return error;
    return packet;
}

namespace {

Error sendMessage(SocketHandle handle, std::span<const std::uint8_t> data, const Endpoint& destination,
                  void* control, std::size_t controlSize) {
    sockaddr_in to = toSockaddr(destination);
    // iovec has no const form; sendmsg only reads from the buffer.
    iovec buffer{const_cast<std::uint8_t*>(data.data()), data.size()};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    ssize_t sent;
    do {
        sent = sendmsg(fd(handle), &message, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return posixError("sendmsg", errno);
    // The count is not compared with data.size(), since a datagram is sent whole or not at all.
    return Error();
}

}  // namespace

Error sendDatagram(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination) {
    return socket.control(
        [&](SocketHandle handle) { return sendMessage(handle, data, destination, nullptr, 0); });
}

Error replyDiscoveryPacket(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination,
                           std::int64_t index, std::optional<IPv4> source) {
    // Without a known adapter the reply goes out by the normal route, and `source` is not used.
    if (index <= 0) return sendDatagram(socket, data, destination);
    return socket.control([&](SocketHandle handle) {
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        // A scratch header that is never sent: CMSG_FIRSTHDR needs one to find the place of the
        // record in `control`. sendMessage builds the real header around the same bytes.
        msghdr layout{};
        layout.msg_control = control;
        layout.msg_controllen = sizeof control;
        cmsghdr* record = CMSG_FIRSTHDR(&layout);
        record->cmsg_level = IPPROTO_IP;
        record->cmsg_type = IP_PKTINFO;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts. On 64-bit Linux the
        // record length is 16 + 12 = 28, while the buffer passed to sendMessage is 32 bytes.
        record->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(static_cast<std::uint32_t>(index));
        // When sending, ipi_spec_dst is the source address of the datagram. Left at zero, the
        // system chooses one.
        if (source) std::memcpy(&info.ipi_spec_dst, source->data(), 4);
        std::memcpy(CMSG_DATA(record), &info, sizeof info);
        return sendMessage(handle, data, destination, control, sizeof control);
    });
}

}  // namespace ambrix::netlan
