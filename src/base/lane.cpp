#include "base/lane.h"

#include <array>
#include <atomic>
#include <utility>

#include "base/guarded.h"
#include "base/tasks.h"

namespace ambrix {
namespace {

// Jobs queued at most; a transfer's ring of buffers posts a job or two per
// buffer, so its poster waits for the buffers long before the queue fills.
constexpr std::size_t kQueueSlots = 64;

std::atomic<int> running{0};

}  // namespace

struct Lane::Queue {
    struct State {
        std::array<Job, kQueueSlots> jobs;
        std::uint64_t added = 0;
        std::uint64_t done = 0;
        // The count of done jobs the poster waits for (0: it waits for none),
        // and whether the thread waits for jobs: each side wakes the other
        // only when that one waits for what just happened, so a transfer
        // whose stages keep each other busy makes no system calls for it.
        std::uint64_t awaited = 0;
        bool idle = false;
        bool stopping = false;
        bool drain = false;  // whether what is queued still runs at the stop
        bool ended = false;  // the thread let go of the queue and of what its jobs touch
    };
    Guarded<State> state;

    // The lane's thread: runs each job unlocked, in order, and says how far
    // it got.
    void serve() {
        auto locked = state.lock();
        bool wake = false;  // the poster waits for the job just done
        for (;;) {
            if (!locked->stopping && locked->added == locked->done) {
                if (wake) state.notifyAll();
                wake = false;
                locked->idle = true;
                locked.wait([](const State& s) { return s.stopping || s.added > s.done; });
                locked->idle = false;
            }
            if (locked->stopping && (!locked->drain || locked->added == locked->done)) break;
            Job job = std::move(locked->jobs[locked->done % kQueueSlots]);
            locked.unlocked([&] {
                if (wake) state.notifyAll();
                job();
                job = nullptr;
            });
            ++locked->done;
            wake = locked->awaited != 0 && locked->done >= locked->awaited;
        }
        for (Job& job : locked->jobs) job = nullptr;
        running.fetch_sub(1);
        locked->ended = true;
        state.notifyAll();
    }

    // Waits until `count` jobs are done, saying so to the thread.
    void waitForDone(std::uint64_t count) {
        auto locked = state.lock();
        if (locked->done >= count) return;
        locked->awaited = count;
        locked.wait([count](const State& s) { return s.done >= count; });
        locked->awaited = 0;
    }
};

Lane::Lane() : queue_(std::make_shared<Queue>()) {
    running.fetch_add(1);
    Error failed = startTask([queue = queue_] { queue->serve(); });
    if (failed) {
        running.fetch_sub(1);
        queue_.reset();
    }
}

Lane::~Lane() { stop(false); }

void Lane::post(Job job) {
    ++posted_;
    if (!queue_) {
        job();
        return;
    }
    if (posted_ > kQueueSlots) queue_->waitForDone(posted_ - kQueueSlots);
    bool wake = false;
    {
        auto locked = queue_->state.lock();
        locked->jobs[locked->added % kQueueSlots] = std::move(job);
        ++locked->added;
        wake = locked->idle;
    }
    if (wake) queue_->state.notifyAll();
}

void Lane::waitDone(std::uint64_t count) {
    if (queue_) queue_->waitForDone(count);
}

bool Lane::hasDone(std::uint64_t count) const { return !queue_ || queue_->state.lock()->done >= count; }

void Lane::finish() { stop(true); }

void Lane::stop(bool drain) {
    if (!queue_) return;
    {
        auto locked = queue_->state.lock();
        locked->stopping = true;
        locked->drain = drain;
    }
    queue_->state.notifyAll();
    queue_->state.lock().wait([](const Queue::State& s) { return s.ended; });
    queue_.reset();
}

int laneThreadsRunning() { return running.load(); }

}  // namespace ambrix
