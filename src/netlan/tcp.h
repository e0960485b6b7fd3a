// TCP over the socket layer: listeners pinned (through a creation hook) to an
// adapter, and connections with per-call deadlines that any thread may close.
#pragma once

#include <memory>
#include <optional>

#include "base/guarded.h"
#include "netlan/socket.h"
#include "netlan/stream.h"

namespace ambrix::netlan {

class TcpConnection final : public StreamConnection {
public:
    // Takes ownership of a connected handle.
    TcpConnection(SocketHandle handle, Endpoint remote);

    IoResult read(std::span<std::uint8_t> buffer) override;
    IoResult write(std::span<const std::uint8_t> data) override;
    void setReadDeadline(SteadyClock::time_point deadline) override;
    void setWriteDeadline(SteadyClock::time_point deadline) override;
    void close() override { socket_.close(); }
    std::string remoteText() const override { return formatEndpoint(remote_); }

    const Endpoint& remote() const { return remote_; }
    Result<Endpoint> localAddress() { return socket_.localAddress(); }
    // The bytes written that the peer's system has not acknowledged yet;
    // absent where the system does not tell, or once the connection is closed.
    std::optional<std::uint64_t> unacknowledged();
    // The error a send would meet now, found by a send of no bytes (nothing
    // goes on the wire): such as a reset the peer's system sent after its
    // orderly end of data, which a read no longer reports.
    Error pendingSendError();

private:
    enum class Direction { read, write };
    // What is left of the direction's deadline, for the next call (zero: no
    // deadline), set on the handle where the platform wants it there;
    // errTimeout() when nothing is left.
    Result<std::chrono::milliseconds> applyDeadline(SocketHandle handle, Direction direction);

    Socket socket_;
    Endpoint remote_;
    struct Deadlines {
        std::optional<SteadyClock::time_point> read;
        std::optional<SteadyClock::time_point> write;
    };
    Guarded<Deadlines> deadlines_;
    // The bounds last given to the system, so that a deadline moved by a few
    // milliseconds (as a deadline reader does before every read) costs no call.
    std::optional<std::chrono::milliseconds> appliedRead_;
    std::optional<std::chrono::milliseconds> appliedWrite_;
};

class TcpListener final : public StreamListener {
public:
    TcpListener(SocketHandle handle, std::uint16_t port) : socket_(handle), port_(port) {}

    Result<StreamConnectionPtr> accept() override;
    void close() override { socket_.close(); }
    std::uint16_t port() const override { return port_; }

private:
    Socket socket_;
    std::uint16_t port_;
};

using TcpListenerPtr = std::shared_ptr<TcpListener>;

// Listens for IPv4 TCP connections on `local` (port 0: the system chooses),
// after running `hook` (when given) on the fresh handle. Fails at once with the
// context's error when the context has ended. Errors read
// "listen tcp4 <address>: <cause>".
Result<TcpListenerPtr> listenTCP(const Context& context, const Endpoint& local, const SocketHook& hook);

// listenTCP on `address` and `port` when the port is not 0 and can be had
// again, else on a port the system chooses.
Result<TcpListenerPtr> listenOnPortOrAny(const Context& context, const IPv4& address, std::uint16_t port,
                                         const SocketHook& hook);

// How long dialTCP waits between two looks at its context.
inline constexpr std::chrono::milliseconds kDialSlice{50};

// Connects to `remote` from `local` (when given; port 0 lets the system
// choose), after running `hook` (when given) on the fresh handle. Gives up with
// the context's error within kDialSlice once the context ends, and with
// errTimeout() once `timeout` has passed. Errors read "dial tcp4 <remote>: <cause>".
Result<std::shared_ptr<TcpConnection>> dialTCP(const Context& context, const Endpoint& remote,
                                               const std::optional<Endpoint>& local, const SocketHook& hook,
                                               SteadyClock::duration timeout);

}  // namespace ambrix::netlan
