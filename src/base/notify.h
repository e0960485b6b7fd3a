// Telling another thread that something changed, without polling: a change
// counter that waiters block on, and a coalescing wake that posts to a
// consumer at most once until the consumer takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/context.h"

namespace ambrix {

// Counts changes of some shared state. bump() from any thread, also under the
// state's own mutex (the counter's lock is innermost and never held while
// calling out); waiters block until the count moves past what they saw.
// Copies share one counter.
class ChangeCounter {
public:
    ChangeCounter();
    void bump();
    std::uint64_t value() const;
    // Blocks until value() differs from `seen`, `context` ends or `timeout`
    // passes, whichever comes first; returns value() then.
    std::uint64_t waitPast(std::uint64_t seen, const Context& context, SteadyClock::duration timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Wakes a consumer (a window's message loop, say) from any thread. raise()
// calls `post` only when no wake is outstanding, so a burst of raises costs the
// consumer one wake-up; the consumer calls take() before it does the work, so
// a raise that comes during the work posts again and nothing is missed.
// Shared through a shared_ptr by everything that may raise it, since tasks can
// outlive the consumer.
class CoalescedWake {
public:
    // `post` must not block and must be safe to call from any thread; it
    // returns false when nothing was posted (no consumer yet, a full queue), and
    // the next raise tries again.
    explicit CoalescedWake(std::function<bool()> post) : post_(std::move(post)) {}
    CoalescedWake(const CoalescedWake&) = delete;
    CoalescedWake& operator=(const CoalescedWake&) = delete;

    void raise() {
        if (pending_.exchange(true, std::memory_order_acq_rel)) return;
        if (!post_ || !post_()) pending_.store(false, std::memory_order_release);
    }
    // True when a raise came since the last take; clears it.
    bool take() { return pending_.exchange(false, std::memory_order_acq_rel); }

private:
    std::function<bool()> post_;
    std::atomic<bool> pending_{false};
};

}  // namespace ambrix
