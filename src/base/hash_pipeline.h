// SHA-256 beside the copying of the same bytes: the thread that moves a
// file's bytes between the socket and the disk hands each piece, in order, to
// a hashing thread and goes on with the next, so that one large file goes at
// the pace of the slower of the two rather than of their sum.
//
// The bytes handed over stay where they are (no copy): the caller keeps them
// unchanged until they are hashed. It does so with a small ring of buffers:
// before it refills a buffer, it waits for the mark it took when it last left
// that buffer.
//
//     HashPipeline hashing(digest);           // digest may already hold a prefix
//     hashing.add(piece);                     // ... for every piece, in order
//     ticket[i] = hashing.mark();             // leaving buffer i
//     hashing.waitHashed(ticket[i]);          // before refilling buffer i
//     hashing.finish();                       // then digest.finish()
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/crypto.h"
#include "base/lane.h"

namespace ambrix {

class HashPipeline {
public:
    // Hashes into `digest`, on a lane of its own (src/base/lane.h). Until
    // finish() or destruction the caller leaves `digest` alone. When no thread
    // can be had, add() hashes on the caller's thread instead: the same
    // digest, only not beside the copying.
    explicit HashPipeline(Sha256& digest);
    // Stops hashing (what is still queued is dropped) and waits for the
    // hashing thread to have let go of the digest and the bytes: no thread is
    // left behind, whatever ended the transfer.
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    // Queues `bytes` to be hashed after everything added before. Waits while
    // the queue is full.
    void add(std::span<const std::uint8_t> bytes);
    // A mark for everything added so far; the hashing thread, which pieces
    // alone do not wake until a batch of them is full, starts on them.
    std::uint64_t mark();
    // Waits until everything added before `mark` is hashed (from a call of
    // mark()); its bytes may then change.
    void waitHashed(std::uint64_t mark);
    // Whether it is, without waiting.
    bool hashed(std::uint64_t mark) const { return !lane_ || lane_->hasDone(mark); }
    // Waits until everything added is hashed and the hashing thread has
    // ended; `digest` is the caller's again.
    void finish();

    // Whether the hashing runs on a thread of its own (false after a failed
    // thread start, and after finish()).
    bool aside() const { return lane_ && lane_->aside(); }

private:
    // Pieces handed to the lane in one job.
    static constexpr std::size_t kBatch = 16;

    void post();
    void ended();

    Sha256& digest_;
    std::array<std::span<const std::uint8_t>, kBatch> batch_;
    std::size_t batched_ = 0;
    std::optional<Lane> lane_;
};

// For tests: the hashing threads that have not yet ended.
int hashThreadsRunning();

}  // namespace ambrix
