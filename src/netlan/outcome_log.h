// The files that ended on a receiver, saved or not, kept for the watchers that
// tell the user about them (the window's Received list and its notices). Each
// watcher reads on from the last serial it took, so that a burst of small files
// between two looks reaches it whole; one that fell further behind than the
// log keeps learns how many it missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace ambrix::netlan {

// One incoming file that ended, saved or not, for telling the user about it.
// A connection that ends before it named its file is no file and has none.
struct FileOutcome {
    std::uint64_t serial = 0;  // 1, 2, ... in the order files ended over the receiver's life
    bool saved = false;
    std::string name;  // the name it was saved under, else the (safe) name it was sent with
    std::string path;  // the saved file's full path; empty when it was not saved
    std::string peer;  // the sender's address, without its port
    Error error;       // why it was not saved
    bool inert = false;  // saved with an inert extension added (Windows would act on the name it was sent with)
};

// The outcomes a receiver keeps: more than end between two refreshes of the
// window (300 ms) at the fastest pace small files arrive (some 35,000 a
// second natively).
inline constexpr std::size_t kKeptOutcomes = 16384;

// What a watcher reads after the last serial it took.
struct OutcomesSince {
    std::vector<FileOutcome> files;  // the kept ones after it, oldest first
    std::uint64_t missed = 0;        // those that ended after it but are no longer kept
};

// The latest outcomes in a ring: adding one costs the same however many are
// kept, and a read copies only what the watcher has not seen. A plain value:
// the owner guards it.
class OutcomeLog {
public:
    explicit OutcomeLog(std::size_t capacity = kKeptOutcomes);

    // Gives `outcome` the next serial and keeps it; the oldest leaves when
    // the log is full. Returns the serial.
    std::uint64_t add(FileOutcome outcome);
    // The outcomes with serials after `seen` (0: from the first).
    OutcomesSince since(std::uint64_t seen) const;
    // The serial of the latest outcome; 0 before the first.
    std::uint64_t latest() const { return ended_; }

private:
    std::vector<FileOutcome> ring_;  // serial s at (s - 1) % capacity
    std::size_t capacity_;
    std::uint64_t ended_ = 0;
};

}  // namespace ambrix::netlan
