#include "base/hash_pipeline.h"

#include <atomic>

#include "base/guarded.h"
#include "base/tasks.h"

namespace ambrix {
namespace {

// Pieces queued at most; a transfer's ring of buffers holds far fewer
// payloads than this unless its peer sends tiny chunks.
constexpr std::size_t kQueueSlots = 256;
// Queued pieces that wake the hashing thread without a mark.
constexpr std::size_t kWakeAfter = kQueueSlots / 2;

std::atomic<int> running{0};

}  // namespace

struct HashPipeline::Queue {
    struct State {
        std::array<std::span<const std::uint8_t>, kQueueSlots> pieces;
        std::uint64_t added = 0;
        std::uint64_t hashed = 0;
        bool stopping = false;
        bool drain = false;  // whether what is queued is still hashed at the stop
        bool ended = false;  // the hashing thread let go of the digest and the bytes
    };
    Guarded<State> state;

    // The hashing thread: takes every piece queued so far, hashes them
    // unlocked, and says how far it got.
    void serve(Sha256& digest) {
        std::array<std::span<const std::uint8_t>, kQueueSlots> batch;
        auto locked = state.lock();
        for (;;) {
            locked.wait([](const State& s) { return s.stopping || s.added > s.hashed; });
            if (locked->stopping && (!locked->drain || locked->added == locked->hashed)) break;
            const std::uint64_t from = locked->hashed;
            const std::uint64_t to = locked->added;
            for (std::uint64_t i = from; i < to; ++i) batch[i - from] = locked->pieces[i % kQueueSlots];
            locked.unlocked([&] {
                for (std::uint64_t i = from; i < to; ++i) digest.update(batch[i - from]);
            });
            locked->hashed = to;
            state.notifyAll();
        }
        running.fetch_sub(1);
        locked->ended = true;
        state.notifyAll();
    }
};

HashPipeline::HashPipeline(Sha256& digest) : digest_(digest), queue_(std::make_shared<Queue>()) {
    running.fetch_add(1);
    Error failed = startTask([queue = queue_, &digest] { queue->serve(digest); });
    if (failed) {
        running.fetch_sub(1);
        queue_.reset();
    }
}

HashPipeline::~HashPipeline() { stop(false); }

void HashPipeline::add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    ++added_;
    if (!queue_) {
        digest_.update(bytes);
        return;
    }
    bool wake = false;
    {
        auto locked = queue_->state.lock();
        locked.wait([](const Queue::State& s) { return s.added - s.hashed < kQueueSlots; });
        locked->pieces[locked->added % kQueueSlots] = bytes;
        ++locked->added;
        wake = locked->added - locked->hashed >= kWakeAfter;
    }
    // Waking the hashing thread for every piece would cost a system call
    // each; it starts once a buffer is left (mark()) or the queue fills.
    if (wake) queue_->state.notifyAll();
}

std::uint64_t HashPipeline::mark() {
    if (queue_) queue_->state.notifyAll();
    return added_;
}

void HashPipeline::waitHashed(std::uint64_t mark) {
    if (!queue_) return;
    queue_->state.notifyAll();
    queue_->state.lock().wait([mark](const Queue::State& s) { return s.hashed >= mark; });
}

void HashPipeline::finish() { stop(true); }

void HashPipeline::stop(bool drain) {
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

int hashThreadsRunning() { return running.load(); }

}  // namespace ambrix
