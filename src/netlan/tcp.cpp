/*
 * Builds TCP connections and listeners on raw socket handles. dialTCP and listenTCP keep a new
 * handle in a guard Socket until every setup step has succeeded, then release it to the object
 * they return. Reads, writes and accepts run inside socket_.control, and the error it returns is
 * the one the caller gets. Before each receive or send, applyDeadline works out the time left, so
 * a deadline moved by another thread counts from the next system call on. The deadlines sit behind
 * a lock; the applied bounds do not, and rely on one reader and one writer at a time.
 */
#include "netlan/tcp.h"

#include "netlan/socket_platform.h"

namespace ambrix::netlan {

const Error& errTimeout() {
    static const Error& error = *new Error(makeError("i/o timeout"));  // never destroyed: used during exit
    return error;
}

TcpConnection::TcpConnection(SocketHandle handle, Endpoint remote) : socket_(handle), remote_(remote) {}

void TcpConnection::setReadDeadline(SteadyClock::time_point deadline) {
    deadlines_.lock()->read = deadline;
}

void TcpConnection::setWriteDeadline(SteadyClock::time_point deadline) {
    deadlines_.lock()->write = deadline;
}

// A bound within this much of the one already applied is left as it is.
constexpr std::chrono::milliseconds kDeadlineSlack{20};

Result<std::chrono::milliseconds> TcpConnection::applyDeadline(SocketHandle handle, Direction direction) {
    const bool reading = direction == Direction::read;
    std::optional<SteadyClock::time_point> deadline;
    {
        // The lock covers only this copy, so a thread setting a deadline does not wait for a
        // system call.
        auto deadlines = deadlines_.lock();
        deadline = reading ? deadlines->read : deadlines->write;
    }
    std::chrono::milliseconds bound{0};  // no deadline: no bound
    if (deadline) {
        // Rounded up, so 0.3 ms left becomes 1 ms. Rounding down would give 0 and report a timeout
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        if (left.count() <= 0) return errTimeout();
        bound = left;
    }
    if (platform::connectionBoundsPerCall()) return bound;
    // Only the thread in a read (write) touches the applied read (write) bound.
    std::optional<std::chrono::milliseconds>& applied = reading ? appliedRead_ : appliedWrite_;
    // With 5000 ms applied, a new bound of 4985 ms leaves the handle alone, while 4970 ms is set
    // anew. Only a longer applied bound counts as close, so a wait may overrun by up to 20 ms but
    // is not cut short. Zero means no bound and must match exactly: otherwise an applied 10 ms
    // would pass for it and time out a call that has no deadline.
    bool close = applied && bound.count() > 0 && applied->count() > 0 && *applied >= bound &&
                 *applied - bound <= kDeadlineSlack;
    if (close || (applied && *applied == bound)) return bound;
    Error err = reading ? platform::setReceiveTimeout(handle, bound) : platform::setSendTimeout(handle, bound);
    if (err) return err;
    // Recorded only after the system took the value, so a failed call is not mistaken for an
    // applied bound.
    applied = bound;
    return bound;
}

IoResult TcpConnection::read(std::span<std::uint8_t> buffer) {
    // An empty buffer succeeds with zero bytes, even after the deadline or a close.
    if (buffer.empty()) return {};
    IoResult result;
    Error err = socket_.control([&](SocketHandle handle) {
        Result<std::chrono::milliseconds> bound = applyDeadline(handle, Direction::read);
        if (!bound) return bound.error();
        result = platform::receiveSome(handle, buffer, *bound);
        return result.err;
    });
    // control can fail by itself, for instance on a closed socket, so its error replaces the one
    // in result. The byte count stays.
    result.err = err;
    return result;
}

IoResult TcpConnection::write(std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    Error err = socket_.control([&](SocketHandle handle) {
        while (written < data.size()) {
            // Asked again in each round, so the deadline bounds the whole write and not each
            // partial send.
            Result<std::chrono::milliseconds> bound = applyDeadline(handle, Direction::write);
            if (!bound) return bound.error();
            IoResult sent = platform::sendSome(handle, data.subspan(written), *bound);
            // Counted before the error check, so a write that fails midway still reports its
            // progress: 3000 of 8000 bytes sent before the deadline gives 3000 with the timeout
            // error.
            written += sent.n;
            if (sent.err) return sent.err;
        }
        return Error();
    });
    return {written, err};
}

std::optional<std::uint64_t> TcpConnection::unacknowledged() {
    // Stays empty when control fails before running the lambda, which is why its error can be
    // dropped.
    std::optional<std::uint64_t> bytes;
    (void)socket_.control([&bytes](SocketHandle handle) {
        bytes = platform::unacknowledgedBytes(handle);
        return Error();
    });
    return bytes;
}

Error TcpConnection::pendingSendError() {
    // Goes to sendSome directly, because write leaves its loop at once for empty data and would
    // not reach the system.
    return socket_.control(
        [](SocketHandle handle) { return platform::sendSome(handle, {}, std::chrono::milliseconds{0}).err; });
}

Result<StreamConnectionPtr> TcpListener::accept() {
    // Lives outside the lambda so that a handle already taken can still be closed when control
    // reports an error.
    std::optional<platform::Accepted> accepted;
    Error err = socket_.control([&](SocketHandle handle) {
        Result<platform::Accepted> got = platform::acceptOn(handle);
        if (!got) return got.error();
        accepted = *got;
        return Error();
    });
    if (err) {
        // Accepted just as the listener was closed: the connection goes too.
        if (accepted) Socket(accepted->handle).close();
        return err;
    }
    return StreamConnectionPtr(std::make_shared<TcpConnection>(accepted->handle, accepted->remote));
}

Result<TcpListenerPtr> listenTCP(const Context& context, const Endpoint& local, const SocketHook& hook) {
    auto fail = [&](const Error& cause) { return errorf("listen tcp4 %s: %w", {formatEndpoint(local), cause}); };
    if (context.done()) return fail(context.err());
    Result<SocketHandle> created = platform::createTcpSocket();
    if (!created) return fail(created.error());
    Socket guard(*created);  // releases the handle on every failure below
    SocketHandle handle = *created;
    // Defaults come first so that the hook can override them, and the hook runs before the bind.
    // Each step is skipped once an earlier one failed, so the first error is the one reported.
    Error err = platform::setListenerDefaults(handle);
    if (!err && hook) err = hook(handle);
    if (!err) err = platform::bindIPv4(handle, local);
    if (!err) err = platform::listenOn(handle);
    if (err) return fail(err);
    // For port 0 the number is known only after the bind, so it is read back from the system.
    Result<Endpoint> bound = platform::localEndpoint(handle);
    if (!bound) return fail(bound.error());
    return std::make_shared<TcpListener>(guard.release(), bound->port);
}

Result<TcpListenerPtr> listenOnPortOrAny(const Context& context, const IPv4& address, std::uint16_t port,
                                         const SocketHook& hook) {
    if (port != 0) {
        Result<TcpListenerPtr> again = listenTCP(context, Endpoint{address, port}, hook);
        // Any failure falls through to a port chosen by the system, not just a port in use, unless
        // the context has ended.
        if (again || context.done()) return again;
    }
    return listenTCP(context, Endpoint{address, 0}, hook);
}

namespace {

// Waits for a started connect in short slices, so that the end of the context
// is noticed promptly.
Error awaitConnect(SocketHandle handle, const Context& context, SteadyClock::time_point deadline) {
    for (;;) {
        // Checked before the deadline, so the context's error wins when both have ended.
        if (context.done()) return context.err();
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return errTimeout();
        // With 120 ms left, the waits are at most 50, 50 and about 20 ms.
        Result<platform::ConnectState> state = platform::pollConnect(handle, std::min(left, kDialSlice));
        if (!state) return state.error();
        if (*state == platform::ConnectState::connected) return Error();
    }
}

}  // namespace

Result<std::shared_ptr<TcpConnection>> dialTCP(const Context& context, const Endpoint& remote,
                                               const std::optional<Endpoint>& local, const SocketHook& hook,
                                               SteadyClock::duration timeout) {
    auto fail = [&](const Error& cause) { return errorf("dial tcp4 %s: %w", {formatEndpoint(remote), cause}); };
    if (context.done()) return fail(context.err());
    // Fixed before the socket exists, so time spent in the hook and the bind shortens the wait for
    // the connect.
    SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    Result<SocketHandle> created = platform::createTcpSocket();
    if (!created) return fail(created.error());
    Socket guard(*created);
    SocketHandle handle = *created;
    Error err;
    if (hook) err = hook(handle);
    if (!err && local) err = platform::bindIPv4(handle, *local);
    if (!err) {
        // A connect that completes at once skips the wait, and with it the timeout check;
        // finishConnect follows either way.
        Result<platform::ConnectState> started = platform::startConnect(handle, remote);
        if (!started) err = started.error();
        else if (*started == platform::ConnectState::inProgress) err = awaitConnect(handle, context, deadline);
    }
    if (!err) err = platform::finishConnect(handle);
    if (err) return fail(err);
    return std::make_shared<TcpConnection>(guard.release(), remote);
}

}  // namespace ambrix::netlan
