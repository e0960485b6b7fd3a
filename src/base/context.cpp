/*
 * Implements cancellation, a one-shot event and a task counter, each as a mutex and condition
 * variables in a shared state. A context ends through one function, whether the cause is a cancel,
 * a deadline or its parent: it records the first error, wakes the waiters, then runs the
 * registered hooks on the ending thread. A child scope is itself a hook on its parent, so an end
 * travels down the tree, while deadlines arrive from one shared timer thread that holds contexts
 * only weakly. Locks are released before hooks run, so a hook may use this or other contexts.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "base/tasks.h"

namespace ambrix {

struct Context::State {
    std::mutex mu;  // guards every field below
    std::condition_variable ended;
    std::condition_variable hookFinished;
    Error err;
    std::optional<SteadyClock::time_point> deadline;
    std::map<std::uint64_t, std::function<void()>> hooks;
    // Ids start at 1, so 0 can mean "no hook" in runningHook and in an empty CancelHook.
    std::uint64_t nextHookId = 1;
    std::uint64_t runningHook = 0;
    std::thread::id runningThread;
    CancelHook parentHook;  // ends this context when the parent ends
};

namespace {

using StatePtr = std::shared_ptr<Context::State>;

// Ends `state` with `err` and runs its hooks, outside the lock, one at a time.
void endState(const StatePtr& state, const Error& err) {
    std::unique_lock lock(state->mu);
    // The first end wins: a cancel after a deadline keeps the deadline error, and returns without
    // waiting for hooks still running.
    if (state->err) return;
    state->err = err;
    state->ended.notify_all();
    while (!state->hooks.empty()) {
        auto first = state->hooks.begin();
        std::function<void()> hook = std::move(first->second);
        // Once the entry leaves the map, reset can no longer find it there and relies on
        // runningHook to see that the call is in progress.
        state->runningHook = first->first;
        state->runningThread = std::this_thread::get_id();
        state->hooks.erase(first);
        lock.unlock();
        hook();
        lock.lock();
        state->runningHook = 0;
        state->hookFinished.notify_all();
    }
}

// One thread for every deadline in the process: it sleeps until the earliest one.
class DeadlineTimer {
public:
    static DeadlineTimer& instance() {
        // Never destroyed: its thread may outlive static destruction.
        static DeadlineTimer* timer = new DeadlineTimer();
        return *timer;
    }

    // False when the timer's thread could not be started: nothing would end
    // the context at its deadline.
    bool add(SteadyClock::time_point when, std::weak_ptr<Context::State> state) {
        std::lock_guard lock(mu_);
        if (!started_) {
            // The thread starts with the first deadline; after a failed start started_ stays
            // false, so the next add tries again.
            if (startDetachedThread([this] { run(); })) return false;
            started_ = true;
        }
        queue_.push({when, std::move(state)});
        changed_.notify_one();
        return true;
    }

private:
    struct Entry {
        SteadyClock::time_point when;
        std::weak_ptr<Context::State> state;
        // std::greater turns the queue into a min-heap: of entries due at 5 s and 3 s, the one at
        // 3 s is on top.
        bool operator>(const Entry& other) const { return when > other.when; }
    };

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (queue_.empty()) {
                changed_.wait(lock);
                continue;
            }
            // Copied, since add may reorder the queue while the wait has released the lock. After
            // a wake-up the loop looks at the top again, as a new entry may be due earlier.
            auto when = queue_.top().when;
            if (SteadyClock::now() < when) {
                changed_.wait_until(lock, when);
                continue;
            }
            std::weak_ptr<Context::State> due = queue_.top().state;
            queue_.pop();
            // Ending a context runs hooks, and a hook that creates a scope with a deadline calls
            // add, which would deadlock if mu_ were still held here.
            lock.unlock();
            if (StatePtr state = due.lock()) endState(state, errDeadlineExceeded());
            lock.lock();
        }
    }

    std::mutex mu_;  // guards queue_ and started_
    std::condition_variable changed_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
    bool started_ = false;
};

}  // namespace

const Error& errCanceled() {
    static const Error& error = *new Error(makeError("context canceled"));  // never destroyed: used during exit
    return error;
}

const Error& errDeadlineExceeded() {
    static const Error& error = *new Error(makeError("context deadline exceeded"));  // never destroyed: used during exit
    return error;
}

Context::Context() = default;

bool Context::done() const { return static_cast<bool>(err()); }

Error Context::err() const {
    if (!state_) return Error();
    std::lock_guard lock(state_->mu);
    return state_->err;
}

std::optional<SteadyClock::time_point> Context::deadline() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mu);
    return state_->deadline;
}

bool Context::waitDone(SteadyClock::duration timeout) const {
    if (!state_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    std::unique_lock lock(state_->mu);
    return state_->ended.wait_for(lock, timeout, [&] { return static_cast<bool>(state_->err); });
}

CancelHook Context::onDone(std::function<void()> hook) const {
    CancelHook handle;
    if (!state_) return handle;  // the background context never ends
    {
        std::lock_guard lock(state_->mu);
        if (!state_->err) {
            handle.state_ = state_;
            handle.id_ = state_->nextHookId++;
            state_->hooks.emplace(handle.id_, std::move(hook));
            return handle;
        }
    }
    // Already ended: called after the lock is released, so the hook may query this context. The
    // returned handle is empty and its reset does nothing.
    hook();
    return handle;
}

CancelHook::CancelHook(CancelHook&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelHook& CancelHook::operator=(CancelHook&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelHook::~CancelHook() { reset(); }

void CancelHook::reset() {
    StatePtr state = state_.lock();
    state_.reset();
    std::uint64_t id = std::exchange(id_, 0);
    if (!state || id == 0) return;
    std::unique_lock lock(state->mu);
    state->hooks.erase(id);
    // A hook being called right now must finish before its owner goes away,
    // unless it is this very thread that runs it.
    state->hookFinished.wait(lock, [&] {
        return state->runningHook != id || state->runningThread == std::this_thread::get_id();
    });
}

CancelScope::CancelScope(const Context& parent) {
    auto state = std::make_shared<Context::State>();
    context_ = Context(state);
    if (!parent.state_) return;
    std::weak_ptr<Context::State> weak = state;
    // The parent's hook holds the child weakly, so a parent does not keep finished scopes alive.
    // If the parent has already ended, onDone runs this at once and the child starts out ended.
    CancelHook link = parent.onDone([weak, parentState = std::weak_ptr(parent.state_)] {
        StatePtr child = weak.lock();
        StatePtr up = parentState.lock();
        if (!child) return;
        Error err = up ? Context(up).err() : errCanceled();
        endState(child, err ? err : errCanceled());
    });
    std::lock_guard lock(state->mu);
    state->deadline = parent.deadline();
    state->parentHook = std::move(link);
}

CancelScope::CancelScope(const Context& parent, SteadyClock::time_point deadline) : CancelScope(parent) {
    {
        std::lock_guard lock(context_.state_->mu);
        // An inherited deadline that comes first is kept, and the parent's end then ends this
        // child without a timer entry. With the parent due at 5 s, asking for 8 s keeps 5 s, while
        // asking for 3 s stores 3 s and goes on to the timer.
        if (context_.state_->deadline && *context_.state_->deadline <= deadline) return;
        context_.state_->deadline = deadline;
    }
    if (SteadyClock::now() >= deadline) {
        endState(context_.state_, errDeadlineExceeded());
        return;
    }
    // Without a timer the deadline counts as passed: the work fails at once
    // rather than waiting for ever.
    if (!DeadlineTimer::instance().add(deadline, context_.state_)) endState(context_.state_, errDeadlineExceeded());
}

CancelScope::~CancelScope() {
    cancel();
    // Filled under the lock but destroyed after its release: its reset waits for a parent hook in
    // progress, and that hook needs this same lock in endState.
    CancelHook unlink;
    {
        std::lock_guard lock(context_.state_->mu);
        unlink = std::move(context_.state_->parentHook);
    }
}

void CancelScope::cancel() { endState(context_.state_, errCanceled()); }

bool wait(const Context& context, SteadyClock::duration duration) {
    if (context.done()) return false;
    return !context.waitDone(duration);
}

struct Signal::State {
    mutable std::mutex mu;  // guards fired
    mutable std::condition_variable changed;
    bool fired = false;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::fire() {
    std::lock_guard lock(state_->mu);
    state_->fired = true;
    state_->changed.notify_all();
}

bool Signal::fired() const {
    std::lock_guard lock(state_->mu);
    return state_->fired;
}

bool Signal::waitFor(SteadyClock::duration timeout) const {
    std::unique_lock lock(state_->mu);
    // The predicate is tested before sleeping, so a signal fired earlier returns true at once.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->fired; });
}

struct WaitGroup::State {
    mutable std::mutex mu;  // guards count
    mutable std::condition_variable changed;
    int count = 0;
};

WaitGroup::WaitGroup() : state_(std::make_shared<State>()) {}

void WaitGroup::add() {
    std::lock_guard lock(state_->mu);
    ++state_->count;
}

void WaitGroup::done() {
    std::lock_guard lock(state_->mu);
    if (--state_->count <= 0) state_->changed.notify_all();
}

int WaitGroup::count() const {
    std::lock_guard lock(state_->mu);
    return state_->count;
}

bool WaitGroup::waitZero(SteadyClock::duration timeout) const {
    std::unique_lock lock(state_->mu);
    // A group with nothing added counts as zero and returns true at once.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->count <= 0; });
}

}  // namespace ambrix
