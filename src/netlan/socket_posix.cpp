// The POSIX (Linux) back end. Pinning uses Linux's IP_UNICAST_IF, which, like
// Windows' option of the same name, steers only outgoing unicast and broadcast
// traffic, takes the index in network order and needs no privilege
// (SO_BINDTODEVICE would also filter incoming traffic and, before Linux 5.7,
// needs CAP_NET_RAW). Arrival adapters come from Linux's own in_pktinfo
// records.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "netlan/socket.h"
#include "netlan/socket_platform.h"

namespace ambrix::netlan {

namespace {

Error posixError(const char* operation, int code) {
    return systemError(code, std::string(operation) + ": " + systemErrorText(code));
}

int fd(SocketHandle handle) { return static_cast<int>(handle); }

sockaddr_in toSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.Port);
    std::memcpy(&address.sin_addr, endpoint.IP.data(), 4);
    return address;
}

Endpoint fromSockaddr(const sockaddr_in& address) {
    Endpoint endpoint;
    std::memcpy(endpoint.IP.data(), &address.sin_addr, 4);
    endpoint.Port = ntohs(address.sin_port);
    return endpoint;
}

Error setIntOption(SocketHandle handle, int level, int option, int value, const char* what) {
    if (setsockopt(fd(handle), level, option, &value, sizeof value) != 0) return posixError(what, errno);
    return Error();
}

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
    std::string text(name);
    return text.substr(0, text.find(':'));
}

Adapter& adapterFor(std::vector<Adapter>& adapters, const ifaddrs& entry) {
    std::string name = deviceName(entry.ifa_name);
    for (Adapter& adapter : adapters) {
        if (adapter.Name == name) return adapter;
    }
    Adapter adapter;
    adapter.Index = static_cast<int>(if_nametoindex(name.c_str()));
    adapter.Name = name;
    adapter.Up = (entry.ifa_flags & IFF_UP) != 0;
    adapter.Loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
    adapter.PointToPoint = (entry.ifa_flags & IFF_POINTOPOINT) != 0;
    adapters.push_back(std::move(adapter));
    return adapters.back();
}

}  // namespace

namespace platform {

Result<SocketHandle> createUdpSocket() {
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
    std::uint32_t networkOrder = htonl(index);
    if (setsockopt(fd(handle), IPPROTO_IP, IP_UNICAST_IF, &networkOrder, sizeof networkOrder) != 0) {
        return posixError("setsockopt", errno);
    }
    return Error();
}

bool releaseWakesBlockedCalls() { return false; }

// shutdown() wakes a blocked recvmsg (it returns at once) on Linux even for an
// unconnected UDP socket, where it also reports ENOTCONN, which is expected.
void wakeBlockedCalls(SocketHandle handle) { shutdown(fd(handle), SHUT_RDWR); }

void releaseHandle(SocketHandle handle) { ::close(fd(handle)); }

}  // namespace platform

RoutesResult interfaceRoutes() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {{}, posixError("getifaddrs", errno)};
    std::vector<Adapter> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        Adapter& adapter = adapterFor(adapters, *entry);
        std::vector<std::uint8_t> ip = sockaddrBytes(entry->ifa_addr);
        if (ip.empty()) continue;  // the link-layer entry of the device
        AdapterAddress address{std::move(ip), std::nullopt};
        std::vector<std::uint8_t> mask = sockaddrBytes(entry->ifa_netmask);
        if (!mask.empty()) address.Mask = std::move(mask);
        adapter.Addresses.push_back(std::move(address));
    }
    freeifaddrs(list);
    RoutesResult result;
    for (const Adapter& adapter : adapters) {
        for (scanRoute& route : routesForInterface(adapter)) result.routes.push_back(std::move(route));
    }
    return result;
}

Error setPacketInfo(SocketHandle handle) { return setIntOption(handle, IPPROTO_IP, IP_PKTINFO, 1, "setsockopt"); }

namespace {

std::uint32_t arrivalIndex(msghdr& message) {
    for (cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr; record = CMSG_NXTHDR(&message, record)) {
        if (record->cmsg_level != IPPROTO_IP || record->cmsg_type != IP_PKTINFO) continue;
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
        if (received < 0) return posixError("recvmsg", errno);
        packet.Size = static_cast<std::size_t>(received);
        packet.From = fromSockaddr(from);
        packet.InterfaceIndex = arrivalIndex(message);
        packet.Oversized = (message.msg_flags & MSG_TRUNC) != 0;
        return Error();
    });
    if (error) return error;
    return packet;
}

namespace {

Error sendMessage(SocketHandle handle, std::span<const std::uint8_t> data, const Endpoint& destination,
                  void* control, std::size_t controlSize) {
    sockaddr_in to = toSockaddr(destination);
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
    return Error();
}

}  // namespace

Error sendDatagram(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination) {
    return socket.control(
        [&](SocketHandle handle) { return sendMessage(handle, data, destination, nullptr, 0); });
}

Error replyDiscoveryPacket(UdpSocket& socket, std::span<const std::uint8_t> data, const Endpoint& destination,
                           std::int64_t index, std::optional<IPv4> source) {
    if (index <= 0) return sendDatagram(socket, data, destination);
    return socket.control([&](SocketHandle handle) {
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr layout{};
        layout.msg_control = control;
        layout.msg_controllen = sizeof control;
        cmsghdr* record = CMSG_FIRSTHDR(&layout);
        record->cmsg_level = IPPROTO_IP;
        record->cmsg_type = IP_PKTINFO;
        record->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(static_cast<std::uint32_t>(index));
        if (source) std::memcpy(&info.ipi_spec_dst, source->data(), 4);
        std::memcpy(CMSG_DATA(record), &info, sizeof info);
        return sendMessage(handle, data, destination, control, sizeof control);
    });
}

}  // namespace ambrix::netlan
