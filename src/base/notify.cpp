#include "base/notify.h"

#include <condition_variable>
#include <mutex>

namespace ambrix {

struct ChangeCounter::State {
    mutable std::mutex mu;  // guards count
    mutable std::condition_variable changed;
    std::uint64_t count = 0;
};

ChangeCounter::ChangeCounter() : state_(std::make_shared<State>()) {}

void ChangeCounter::bump() {
    std::lock_guard lock(state_->mu);
    ++state_->count;
    state_->changed.notify_all();
}

std::uint64_t ChangeCounter::value() const {
    std::lock_guard lock(state_->mu);
    return state_->count;
}

std::uint64_t ChangeCounter::waitPast(std::uint64_t seen, const Context& context,
                                      SteadyClock::duration timeout) const {
    // The hook takes the counter's lock before notifying, so an end of the
    // context between the check below and the wait cannot be missed.
    std::weak_ptr<State> weak = state_;
    CancelHook wakeOnEnd = context.onDone([weak] {
        if (std::shared_ptr<State> state = weak.lock()) {
            std::lock_guard lock(state->mu);
            state->changed.notify_all();
        }
    });
    std::unique_lock lock(state_->mu);
    state_->changed.wait_for(lock, timeout, [&] { return state_->count != seen || context.done(); });
    return state_->count;
}

}  // namespace ambrix
