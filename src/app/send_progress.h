// What the window shows of all running batches together: how many of their
// files are sent, how many bytes, at what rate and how long it will take.
// The bytes and files come from the send queue's progress (the bytes are the
// taskbar's figures), the rate from the bytes over the last seconds of the
// steady clock the refresh passes in. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/context.h"
#include "i18n/message.h"
#include "sendqueue/manager.h"

namespace ambrix::app {

// The rate counts what moved over this span of the clock...
inline constexpr std::chrono::seconds kRateWindow{5};
// ...and is known once the samples span at least this.
inline constexpr std::chrono::seconds kRateLeast{1};
// The progress bar's range: done of total in thousandths.
inline constexpr int kProgressRange = 1000;

// The bytes per second of the running batches together: what moved over the
// last kRateWindow, once kRateLeast of it has passed. Bytes that leave the
// sum with a batch that ended do not count as moving backwards.
class SendRate {
public:
    void sample(SteadyClock::time_point at, sendqueue::ByteProgress bytes);
    std::optional<double> bytesPerSecond() const;

private:
    struct Sample {
        SteadyClock::time_point at;
        std::uint64_t moved;
    };
    std::deque<Sample> samples_;
    std::uint64_t moved_ = 0;
    std::uint64_t lastDone_ = 0;
};

// Everything the overall status and the bar show.
struct OverallProgress {
    int batches = 0;  // running
    int pending = 0;  // unassigned files
    int filesDone = 0, filesTotal = 0;
    sendqueue::ByteProgress bytes;
    std::optional<double> bytesPerSecond;
};

// queue.overall: the batches, files and bytes, the rate and time left (or
// that the rate is still being measured), the unassigned files.
i18n::Message overallStatus(const OverallProgress& progress);

// A duration as the window writes it: seconds, minutes and seconds, or hours
// and minutes (time.*), rounded up to the whole second.
i18n::Message durationText(std::chrono::seconds left);

// The bar's position for `bytes`, 0 to kProgressRange; 0 with nothing to send.
int barPosition(sendqueue::ByteProgress bytes);

}  // namespace ambrix::app
