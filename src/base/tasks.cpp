#include "base/tasks.h"

#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "base/guarded.h"

namespace ambrix {
namespace {

// The idle threads and the tasks handed to them. `pending` never holds more
// tasks than there are idle threads to take them.
struct TaskThreads {
    std::deque<std::function<void()>> pending;
    int idle = 0;
    int started = 0;
};

// Never destroyed: idle threads may still wait on it while the program's
// static objects are being destroyed at exit.
Guarded<TaskThreads>& taskThreads() {
    static auto* threads = new Guarded<TaskThreads>;
    return *threads;
}

void serve(std::function<void()> task) {
    Guarded<TaskThreads>& guarded = taskThreads();
    for (;;) {
        task();
        task = nullptr;  // what the task holds is released before the wait
        auto threads = guarded.lock();
        ++threads->idle;
        const bool got = threads.waitFor(kTaskThreadLinger, [](const TaskThreads& t) { return !t.pending.empty(); });
        --threads->idle;
        if (!got) return;
        task = std::move(threads->pending.front());
        threads->pending.pop_front();
    }
}

std::atomic<int> failingStarts{0};

// True while the test hook asks for failures; uses one of them up.
bool failedByTest() {
    int left = failingStarts.load();
    while (left > 0) {
        if (failingStarts.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

Error noThread(const std::string& why) { return makeError("cannot start a thread: " + why); }

}  // namespace

Error startDetachedThread(std::function<void()> body) {
    if (failedByTest()) return noThread("resource temporarily unavailable");
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& failure) {
        return noThread(failure.what());
    }
    return Error();
}

Error startTask(std::function<void()> task) {
    if (failedByTest()) return noThread("resource temporarily unavailable");
    Guarded<TaskThreads>& guarded = taskThreads();
    bool handedOver = false;
    {
        auto threads = guarded.lock();
        if (static_cast<std::size_t>(threads->idle) > threads->pending.size()) {
            threads->pending.push_back(std::move(task));
            handedOver = true;
        } else {
            ++threads->started;
        }
    }
    // Woken after the lock is let go: a thread woken under it would wake
    // only to wait for the lock, at a system call and a switch more per task.
    if (handedOver) {
        guarded.notifyOne();
        return Error();
    }
    Error failed = startDetachedThread([task = std::move(task)]() mutable { serve(std::move(task)); });
    if (failed) --guarded.lock()->started;
    return failed;
}

void failThreadStartsForTesting(int count) { failingStarts.store(count); }

int taskThreadsStarted() { return taskThreads().lock()->started; }

int idleTaskThreads() {
    auto threads = taskThreads().lock();
    return threads->idle - static_cast<int>(threads->pending.size());
}

}  // namespace ambrix
