// Work done in order on a thread of its own, beside the thread that hands it
// over: the stages of one large transfer (hashing, writing) each run on a
// lane, so that the transfer goes at the pace of its slowest stage rather
// than of their sum.
//
//     Lane lane;                              // starts its thread
//     lane.post([&] { write(block); });       // ... jobs, in order
//     const std::uint64_t mark = lane.posted();
//     lane.waitDone(mark);                    // every job posted so far has run
//     lane.finish();                          // runs what is queued, ends the thread
//
// A job must not throw. What a job touches stays the poster's to keep alive
// and unchanged until the job has run (waitDone, finish or destruction).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ambrix {

class Lane {
public:
    using Job = std::function<void()>;

    // Starts the lane's thread, on a task thread (src/base/tasks.h). When no
    // thread can be had, post() runs each job on the caller's thread instead.
    Lane();
    // Drops the jobs still queued and waits until the running one, if any,
    // has returned and the thread has ended: no thread is left behind,
    // whatever ended the work.
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Queues `job` after everything posted before (waits while the queue is
    // full), or runs it at once when the lane has no thread.
    void post(Job job);
    // How many jobs were posted: a mark for waitDone.
    std::uint64_t posted() const { return posted_; }
    // Waits until the first `count` jobs posted have run.
    void waitDone(std::uint64_t count);
    // Whether they have, without waiting.
    bool hasDone(std::uint64_t count) const;
    // Runs everything queued, then ends the thread.
    void finish();

    // Whether jobs run on a thread of their own (false after a failed thread
    // start, and after finish()).
    bool aside() const { return static_cast<bool>(queue_); }

    struct Queue;

private:
    void stop(bool drain);

    std::shared_ptr<Queue> queue_;
    std::uint64_t posted_ = 0;
};

// For tests: the lane threads that have not yet ended.
int laneThreadsRunning();

}  // namespace ambrix
