#include "base/context.h"

#include <map>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/tasks.h"

namespace ambrix {

struct Context::State {
    struct Data {
        Error err;
        std::optional<SteadyClock::time_point> deadline;
        std::map<std::uint64_t, std::function<void()>> hooks;
        std::uint64_t nextHookId = 1;
        std::uint64_t runningHook = 0;
        std::thread::id runningThread;
        CancelHook parentHook;  // ends this context when the parent ends
    };
    // Notified when the context ends and when a hook finished.
    Guarded<Data> data;
};

namespace {

using StatePtr = std::shared_ptr<Context::State>;

// Ends `state` with `err` and runs its hooks, outside the lock, one at a time.
void endState(const StatePtr& state, const Error& err) {
    auto data = state->data.lock();
    if (data->err) return;
    data->err = err;
    state->data.notifyAll();
    while (!data->hooks.empty()) {
        auto first = data->hooks.begin();
        std::function<void()> hook = std::move(first->second);
        data->runningHook = first->first;
        data->runningThread = std::this_thread::get_id();
        data->hooks.erase(first);
        data.unlocked(hook);
        data->runningHook = 0;
        state->data.notifyAll();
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
        {
            auto timer = timer_.lock();
            if (!timer->started) {
                if (startDetachedThread([this] { run(); })) return false;
                timer->started = true;
            }
            timer->queue.push({when, std::move(state)});
        }
        timer_.notifyOne();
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
    struct Timer {
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        bool started = false;
    };

    void run() {
        auto timer = timer_.lock();
        for (;;) {
            if (timer->queue.empty()) {
                timer.wait([](const Timer& t) { return !t.queue.empty(); });
                continue;
            }
            auto when = timer->queue.top().when;
            if (SteadyClock::now() < when) {
                timer.waitUntil(when);
                continue;
            }
            std::weak_ptr<Context::State> due = timer->queue.top().state;
            timer->queue.pop();
            timer.unlocked([&] {
                if (StatePtr state = due.lock()) endState(state, errDeadlineExceeded());
            });
        }
    }

    Guarded<Timer> timer_;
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
    return state_->data.lock()->err;
}

std::optional<SteadyClock::time_point> Context::deadline() const {
    if (!state_) return std::nullopt;
    return state_->data.lock()->deadline;
}

bool Context::waitDone(SteadyClock::duration timeout) const {
    if (!state_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    return state_->data.lock().waitFor(timeout, [](const State::Data& data) { return static_cast<bool>(data.err); });
}

CancelHook Context::onDone(std::function<void()> hook) const {
    CancelHook handle;
    if (!state_) return handle;  // the background context never ends
    {
        auto data = state_->data.lock();
        if (!data->err) {
            handle.state_ = state_;
            handle.id_ = data->nextHookId++;
            data->hooks.emplace(handle.id_, std::move(hook));
            return handle;
        }
    }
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
    auto data = state->data.lock();
    data->hooks.erase(id);
    // A hook being called right now must finish before its owner goes away,
    // unless it is this very thread that runs it.
    data.wait([id](const Context::State::Data& d) {
        return d.runningHook != id || d.runningThread == std::this_thread::get_id();
    });
}

CancelScope::CancelScope(const Context& parent) {
    auto state = std::make_shared<Context::State>();
    context_ = Context(state);
    if (!parent.state_) return;
    std::weak_ptr<Context::State> weak = state;
    CancelHook link = parent.onDone([weak, parentState = std::weak_ptr(parent.state_)] {
        StatePtr child = weak.lock();
        StatePtr up = parentState.lock();
        if (!child) return;
        Error err = up ? Context(up).err() : errCanceled();
        endState(child, err ? err : errCanceled());
    });
    auto data = state->data.lock();
    data->deadline = parent.deadline();
    data->parentHook = std::move(link);
}

CancelScope::CancelScope(const Context& parent, SteadyClock::time_point deadline) : CancelScope(parent) {
    {
        auto data = context_.state_->data.lock();
        if (data->deadline && *data->deadline <= deadline) return;
        data->deadline = deadline;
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
    // Released outside the lock: its reset may wait for the parent's hook.
    CancelHook unlink = std::move(context_.state_->data.lock()->parentHook);
}

void CancelScope::cancel() { endState(context_.state_, errCanceled()); }

bool wait(const Context& context, SteadyClock::duration duration) {
    if (context.done()) return false;
    return !context.waitDone(duration);
}

struct Signal::State {
    Guarded<bool> fired{false};
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::fire() {
    *state_->fired.lock() = true;
    state_->fired.notifyAll();
}

bool Signal::fired() const { return state_->fired.copy(); }

bool Signal::waitFor(SteadyClock::duration timeout) const {
    return state_->fired.lock().waitFor(timeout, [](bool fired) { return fired; });
}

struct WaitGroup::State {
    Guarded<int> count{0};
};

WaitGroup::WaitGroup() : state_(std::make_shared<State>()) {}

void WaitGroup::add() { ++*state_->count.lock(); }

void WaitGroup::done() {
    if (--*state_->count.lock() <= 0) state_->count.notifyAll();
}

int WaitGroup::count() const { return state_->count.copy(); }

bool WaitGroup::waitZero(SteadyClock::duration timeout) const {
    return state_->count.lock().waitFor(timeout, [](int count) { return count <= 0; });
}

}  // namespace ambrix
