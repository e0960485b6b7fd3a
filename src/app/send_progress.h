// What the window shows of all running batches together: how many of their
// files are sent, how many bytes, at what rate and how long it will take.
// The bytes come from the send queue's progress (the taskbar's figures), the
// files from the rows the window lists, the rate from the bytes over the last
// seconds of the steady clock the refresh passes in. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The files the running batches have sent since each (re)started. A row leaves
// a running batch only when its file is confirmed (a running batch's rows
// cannot be removed), so the files sent are the rows that left it, and its
// total adds the rows still there. A batch whose every file is sent has no
// row while it waits for late files, and still counts until it finishes (the
// oldest of them first, when fewer batches run than are counted); a batch
// that stops no longer counts, and one that starts again counts afresh, as
// its bytes do.
class SentFiles {
public:
    // The rows as the list shows them now, and how many batches run.
    void update(const std::vector<sendqueue::Entry>& rows, int runningBatches);
    int done() const;
    int total() const;

private:
    struct Batch {
        std::set<std::string> rows;  // the paths still listed
        int sent = 0;
    };
    std::map<std::uint64_t, Batch> listed_;
    // Batches with every file sent, oldest first: their number and files.
    std::deque<std::pair<std::uint64_t, int>> settling_;
};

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
