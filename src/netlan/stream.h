// TCP connections and listeners as the receiving and sending sides see them:
// byte streams with per-call deadlines that another thread can close at any
// time. The socket back ends implement these; tests may supply their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace ambrix::netlan {

// The error of a read or write whose deadline passed: "i/o timeout".
const Error& errTimeout();

class StreamConnection : public Reader, public Writer {
public:
    // Later reads (writes) fail with errTimeout() once `deadline` has passed; a
    // call in progress is bounded by it as well when the platform allows.
    virtual void setReadDeadline(SteadyClock::time_point deadline) = 0;
    virtual void setWriteDeadline(SteadyClock::time_point deadline) = 0;
    // Idempotent; any thread. A call blocked in read or write fails promptly.
    virtual void close() = 0;
    // "address:port" of the peer, for messages.
    virtual std::string remoteText() const = 0;
};

using StreamConnectionPtr = std::shared_ptr<StreamConnection>;

class StreamListener {
public:
    virtual ~StreamListener() = default;
    // Blocks until a connection arrives; fails once the listener is closed.
    virtual Result<StreamConnectionPtr> accept() = 0;
    // Idempotent; any thread. A blocked accept fails promptly.
    virtual void close() = 0;
    virtual std::uint16_t port() const = 0;
};

using StreamListenerPtr = std::shared_ptr<StreamListener>;

// What a failed accept means for the listener that reported it.
enum class AcceptFailure {
    // One connection went before it was taken (reset, aborted, not connected,
    // a network error of its own): the listener is fine, the next accept waits.
    connection,
    // The system is short of descriptors or buffers for now: wait a moment,
    // then accept again.
    resources,
    // The listener itself failed or was closed: stop serving it.
    listener,
};

// The meaning of an accept error, from the system error code in its chain
// (this system's codes); an error without one is the listener's.
AcceptFailure acceptFailureOf(const Error& error);

// Reads (writes) through a connection, moving its read (write) deadline to now
// plus `idle` before every single call: any one network wait longer than that
// fails the transfer.
class DeadlineReader final : public Reader {
public:
    DeadlineReader(StreamConnection& connection, SteadyClock::duration idle) : connection_(connection), idle_(idle) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        connection_.setReadDeadline(SteadyClock::now() + idle_);
        return connection_.read(buffer);
    }

private:
    StreamConnection& connection_;
    SteadyClock::duration idle_;
};

class DeadlineWriter final : public Writer {
public:
    DeadlineWriter(StreamConnection& connection, SteadyClock::duration idle) : connection_(connection), idle_(idle) {}
    IoResult write(std::span<const std::uint8_t> data) override {
        connection_.setWriteDeadline(SteadyClock::now() + idle_);
        return connection_.write(data);
    }

private:
    StreamConnection& connection_;
    SteadyClock::duration idle_;
};

}  // namespace ambrix::netlan
