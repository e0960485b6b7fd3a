#include "base/notify.h"

#include "base/guarded.h"

namespace ambrix {

struct ChangeCounter::State {
    Guarded<std::uint64_t> count{0};
};

ChangeCounter::ChangeCounter() : state_(std::make_shared<State>()) {}

void ChangeCounter::bump() {
    ++*state_->count.lock();
    state_->count.notifyAll();
}

std::uint64_t ChangeCounter::value() const { return state_->count.copy(); }

std::uint64_t ChangeCounter::waitPast(std::uint64_t seen, const Context& context,
                                      SteadyClock::duration timeout) const {
    // The hook takes the counter's lock before notifying, so an end of the
    // context between the check below and the wait cannot be missed.
    std::weak_ptr<State> weak = state_;
    CancelHook wakeOnEnd = context.onDone([weak] {
        if (std::shared_ptr<State> state = weak.lock()) {
            (void)state->count.lock();
            state->count.notifyAll();
        }
    });
    auto count = state_->count.lock();
    count.waitFor(timeout, [&](std::uint64_t now) { return now != seen || context.done(); });
    return *count;
}

}  // namespace ambrix
