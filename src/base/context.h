// Cancellation for background tasks: a context ends when it is cancelled, when
// its deadline passes, or when its parent ends. Tasks pause with wait() and
// register hooks that wake whatever they block on (a socket, say).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace ambrix {

using SteadyClock = std::chrono::steady_clock;

const Error& errCanceled();          // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

class CancelHook;

class Context {
public:
    // The background context: never ends.
    Context();

    bool done() const;
    // Empty while the context runs; errCanceled() or errDeadlineExceeded() after.
    Error err() const;
    std::optional<SteadyClock::time_point> deadline() const;

    // Blocks until the context ends or `timeout` passes; true when it ended.
    bool waitDone(SteadyClock::duration timeout) const;

    // Calls `hook` once when the context ends, on the thread that ends it (at once,
    // on this thread, when it has ended already). The hook must not block; it runs
    // with no lock of the context held. Destroying the returned CancelHook
    // unregisters it and waits for a call in progress to finish.
    [[nodiscard]] CancelHook onDone(std::function<void()> hook) const;

    struct State;

private:
    explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
    friend class CancelScope;
    friend class CancelHook;
    std::shared_ptr<State> state_;
};

// Owns a child context and ends it on cancel() or destruction.
class CancelScope {
public:
    explicit CancelScope(const Context& parent);
    // A child that also ends when `deadline` passes.
    CancelScope(const Context& parent, SteadyClock::time_point deadline);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    const Context& context() const { return context_; }
    void cancel();

private:
    Context context_;
};

class CancelHook {
public:
    CancelHook() = default;
    CancelHook(CancelHook&& other) noexcept;
    CancelHook& operator=(CancelHook&& other) noexcept;
    ~CancelHook();
    void reset();

private:
    friend class Context;
    std::weak_ptr<Context::State> state_;
    std::uint64_t id_ = 0;
};

// Pauses for `duration` unless the context ends first: true when the whole
// duration passed, false when the context ended (at once if it had ended already).
bool wait(const Context& context, SteadyClock::duration duration);

// A one-shot event: fire() once (later calls do nothing), any number of waiters.
class Signal {
public:
    Signal();
    void fire();
    bool fired() const;
    // True when the signal fired within `timeout`.
    bool waitFor(SteadyClock::duration timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Counts running tasks: add() before a task starts, done() when it ends;
// waitZero() blocks until the count is back at zero.
class WaitGroup {
public:
    WaitGroup();
    void add();
    void done();
    int count() const;
    // True when the count reached zero within `timeout`.
    bool waitZero(SteadyClock::duration timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ambrix
