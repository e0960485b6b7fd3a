// Data that several threads share, with the one mutex that guards it inside:
// the only way to the data is a view that holds the lock, so no code can
// touch the data unlocked, and no lock can be taken for other data by
// mistake. A condition variable comes with it for the threads that wait for
// the data to change.
//
//     Guarded<Queue> queue;
//     queue.lock()->push(x);              // one statement under the lock
//     {
//         auto locked = queue.lock();     // several, under one lock
//         locked.wait([](const Queue& q) { return !q.empty(); });
//         take(*locked);
//     }
//     queue.notifyAll();
//
// Never hold a view across a network wait or a call into other objects that
// lock their own data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace ambrix {

template <class T>
class Guarded {
public:
    // The data, locked for as long as the view lives.
    template <class Data>
    class View {
    public:
        Data* operator->() const { return data_; }
        Data& operator*() const { return *data_; }

        // Releases the lock until notifyAll and `ready(data)` holds, then
        // takes it again.
        template <class Ready>
        void wait(Ready ready) {
            changed_->wait(lock_, [&] { return ready(*data_); });
        }
        // As wait, but gives up at `deadline`: whether `ready(data)` holds.
        template <class Clock, class Duration, class Ready>
        bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
            return changed_->wait_until(lock_, deadline, [&] { return ready(*data_); });
        }
        // As waitUntil, for at most `timeout`.
        template <class Rep, class Period, class Ready>
        bool waitFor(const std::chrono::duration<Rep, Period>& timeout, Ready ready) {
            return changed_->wait_for(lock_, timeout, [&] { return ready(*data_); });
        }
        // Releases the lock until notifyAll or `deadline`, whichever comes
        // first (or a spurious wake-up); the caller looks again.
        template <class Clock, class Duration>
        void waitUntil(const std::chrono::time_point<Clock, Duration>& deadline) {
            (void)changed_->wait_until(lock_, deadline);
        }

        // Runs `step` with the lock released, then takes it again: for a
        // call that must not run under the lock (a hook, a network wait).
        // The data may have changed when it returns.
        template <class Step>
        void unlocked(Step step) {
            lock_.unlock();
            step();
            lock_.lock();
        }

    private:
        friend class Guarded;
        View(std::mutex& mu, std::condition_variable& changed, Data& data)
            : lock_(mu), changed_(&changed), data_(&data) {}

        std::unique_lock<std::mutex> lock_;
        std::condition_variable* changed_;
        Data* data_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : data_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    View<T> lock() { return View<T>(mu_, changed_, data_); }
    View<const T> lock() const { return View<const T>(mu_, changed_, data_); }

    // A copy of the data, taken under the lock.
    T copy() const { return *lock(); }

    // Wakes every thread waiting in a view's wait, or one of them.
    void notifyAll() const { changed_.notify_all(); }
    void notifyOne() const { changed_.notify_one(); }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    T data_;
};

}  // namespace ambrix
