/*
 * Keeps the latest outcomes in a ring indexed by serial, so that both adding and reading find a
 * slot by arithmetic alone.
 */
#include "netlan/outcome_log.h"

#include <algorithm>
#include <utility>

namespace ambrix::netlan {

// At least one slot, because the serials are taken modulo the capacity.
OutcomeLog::OutcomeLog(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::uint64_t OutcomeLog::add(FileOutcome outcome) {
    outcome.serial = ++ended_;
    if (ring_.size() < capacity_) {
        ring_.push_back(std::move(outcome));
    } else {
        ring_[(outcome.serial - 1) % capacity_] = std::move(outcome);
    }
    return ended_;
}

OutcomesSince OutcomeLog::since(std::uint64_t seen) const {
    OutcomesSince out;
    if (seen >= ended_) return out;
    // With capacity 3 and five outcomes ended, serials 3 to 5 are kept; a watcher that saw 1 gets
    // those three and missed = 1.
    const std::uint64_t oldestKept = ended_ - ring_.size() + 1;
    const std::uint64_t first = std::max(seen + 1, oldestKept);
    out.missed = first - (seen + 1);
    out.files.reserve(static_cast<std::size_t>(ended_ - first + 1));
    for (std::uint64_t serial = first; serial <= ended_; ++serial) {
        out.files.push_back(ring_[(serial - 1) % capacity_]);
    }
    return out;
}

}  // namespace ambrix::netlan
