// The calls each platform back end (socket_posix.cpp, socket_win32.cpp)
// supplies to socket.cpp. Internal to this library; portable types only.
#pragma once

#include <chrono>
#include <optional>

#include "base/io.h"
#include "netlan/socket.h"
#include "netlan/stream.h"

namespace ambrix::netlan::platform {

Result<SocketHandle> createUdpSocket();
// Options every UDP socket gets: broadcasting allowed (and, on Windows, no
// ICMP-induced read errors).
Error setUdpDefaults(SocketHandle handle);
Error bindIPv4(SocketHandle handle, const Endpoint& local);
Result<Endpoint> localEndpoint(SocketHandle handle);
Error setUnicastInterface(SocketHandle handle, std::uint32_t index);

// Makes every call blocked on the handle return promptly. The handle itself is
// released only after the last call returned, so that its number cannot be
// given to a new socket while a call still uses it.
void wakeBlockedCalls(SocketHandle handle);
// True when one wake also makes every later call on the handle fail at once
// (POSIX shutdown). Windows only cancels what is pending: a call that was
// about to block when the wake came must be woken again.
bool wakeReachesLaterCalls();
void releaseHandle(SocketHandle handle);

// TCP.
Result<SocketHandle> createTcpSocket();
// Options every TCP listener gets before binding.
Error setListenerDefaults(SocketHandle handle);
Error listenOn(SocketHandle handle);
struct Accepted {
    SocketHandle handle;
    Endpoint remote;
};
// Blocks until a connection arrives; every failure is returned (see
// acceptFailureOfCode), apart from an interrupted call, which is repeated.
Result<Accepted> acceptOn(SocketHandle handle);
// What an accept error code of this system means.
AcceptFailure acceptFailureOfCode(long code);
// Bounds every later receive (send) call on the handle; zero means no bound.
Error setReceiveTimeout(SocketHandle handle, std::chrono::milliseconds timeout);
Error setSendTimeout(SocketHandle handle, std::chrono::milliseconds timeout);
// Whether a connection's receive and send take their bound as an argument
// (`bound` below) rather than from the handle: true where connections never
// block and each call waits by itself (Windows), so that a connection costs
// no option calls; false where the bound is set on the handle with
// setReceiveTimeout / setSendTimeout, and `bound` is not read (POSIX).
bool connectionBoundsPerCall();
// One receive: errEOF() at the peer's orderly end, errTimeout() when the bound
// passed, else the system's error. `bound`: see connectionBoundsPerCall; zero
// means no bound.
IoResult receiveSome(SocketHandle handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds bound);
// One send of up to data.size() bytes, with the same errors.
IoResult sendSome(SocketHandle handle, std::span<const std::uint8_t> data, std::chrono::milliseconds bound);
// The bytes written to a connected handle that the peer's system has not yet
// acknowledged (sent or not); absent where the system does not tell.
std::optional<std::uint64_t> unacknowledgedBytes(SocketHandle handle);

// Starts a connect without blocking; the handle stays non-blocking until
// finishConnect. An immediate success or failure is reported at once.
enum class ConnectState { connected, inProgress };
Result<ConnectState> startConnect(SocketHandle handle, const Endpoint& remote);
// Waits at most `slice` for a started connect: Connected, InProgress when the
// slice passed, or the connect's error.
Result<ConnectState> pollConnect(SocketHandle handle, std::chrono::milliseconds slice);
// Ends a connect: the handle becomes blocking again (POSIX), or stays
// non-blocking, as Windows keeps every connection (see socket_win32.cpp).
Error finishConnect(SocketHandle handle);

// Connects a UDP socket to `remote`: the system picks the route toward it and
// the local address, and nothing is sent.
Error connectDatagram(SocketHandle handle, const Endpoint& remote);
// The first IPv4 address the system's resolver gives for the host name
// `name` (ASCII). Blocks for as long as the resolver takes.
Result<IPv4> resolveIPv4(const std::string& name);

}  // namespace ambrix::netlan::platform
