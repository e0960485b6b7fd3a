#include "base/hash_pipeline.h"

#include <atomic>

namespace ambrix {
namespace {

std::atomic<int> running{0};

}  // namespace

HashPipeline::HashPipeline(Sha256& digest) : digest_(digest) {
    lane_.emplace();
    if (lane_->aside()) {
        running.fetch_add(1);
    } else {
        lane_.reset();
    }
}

HashPipeline::~HashPipeline() {
    if (!lane_) return;
    lane_.reset();
    ended();
}

void HashPipeline::add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (!lane_) {
        digest_.update(bytes);
        return;
    }
    batch_[batched_++] = bytes;
    // Waking the hashing thread for every piece would cost a system call
    // each; it starts once a buffer is left (mark()) or a batch is full.
    if (batched_ == kBatch) post();
}

std::uint64_t HashPipeline::mark() {
    if (!lane_) return 0;
    post();
    return lane_->posted();
}

void HashPipeline::waitHashed(std::uint64_t mark) {
    if (lane_) lane_->waitDone(mark);
}

void HashPipeline::finish() {
    if (!lane_) return;
    post();
    lane_->finish();
    lane_.reset();
    ended();
}

void HashPipeline::post() {
    if (batched_ == 0) return;
    lane_->post([&digest = digest_, batch = batch_, count = batched_] {
        for (std::size_t i = 0; i < count; ++i) digest.update(batch[i]);
    });
    batched_ = 0;
}

void HashPipeline::ended() { running.fetch_sub(1); }

int hashThreadsRunning() { return running.load(); }

}  // namespace ambrix
