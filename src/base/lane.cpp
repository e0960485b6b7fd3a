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
        bool stopping = false;
        bool drain = false;  // whether what is queued still runs at the stop
        bool ended = false;  // the thread let go of the queue and of what its jobs touch
    };
    Guarded<State> state;

    // The lane's thread: runs each job unlocked, in order, and says how far
    // it got. The poster and this thread never wait at the same time (it
    // waits for jobs only once all are done), so one wake-up serves both.
    void serve() {
        auto locked = state.lock();
        for (;;) {
            locked.wait([](const State& s) { return s.stopping || s.added > s.done; });
            if (locked->stopping && (!locked->drain || locked->added == locked->done)) break;
            Job job = std::move(locked->jobs[locked->done % kQueueSlots]);
            locked.unlocked([&] {
                job();
                job = nullptr;
            });
            ++locked->done;
            state.notifyAll();
        }
        for (Job& job : locked->jobs) job = nullptr;
        running.fetch_sub(1);
        locked->ended = true;
        state.notifyAll();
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
    {
        auto locked = queue_->state.lock();
        locked.wait([](const Queue::State& s) { return s.added - s.done < kQueueSlots; });
        locked->jobs[locked->added % kQueueSlots] = std::move(job);
        ++locked->added;
    }
    queue_->state.notifyAll();
}

void Lane::waitDone(std::uint64_t count) {
    if (!queue_) return;
    queue_->state.lock().wait([count](const Queue::State& s) { return s.done >= count; });
}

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
