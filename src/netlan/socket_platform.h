// The calls each platform back end (socket_posix.cpp, socket_win32.cpp)
// supplies to socket.cpp. Internal to this library; portable types only.
#pragma once

#include "netlan/socket.h"

namespace ambrix::netlan::platform {

Result<SocketHandle> createUdpSocket();
// Options every UDP socket gets: broadcasting allowed (and, on Windows, no
// ICMP-induced read errors).
Error setUdpDefaults(SocketHandle handle);
Error bindIPv4(SocketHandle handle, const Endpoint& local);
Result<Endpoint> localEndpoint(SocketHandle handle);
Error setUnicastInterface(SocketHandle handle, std::uint32_t index);

// True when releasing the handle itself wakes a call blocked on it (Windows'
// closesocket); otherwise wakeBlockedCalls does, and the handle is released only
// after the last call returned.
bool releaseWakesBlockedCalls();
void wakeBlockedCalls(SocketHandle handle);
void releaseHandle(SocketHandle handle);

}  // namespace ambrix::netlan::platform
