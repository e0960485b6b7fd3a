/*
 * Weighs a volume's free space against the reserve, with roomIn making the decision for both the
 * one-off check and the gauge. ReservedWriter asks its gauge before a write and reports the
 * written bytes after it, so the gauge can estimate the space left between real looks. The gauge
 * holds no lock, while SharedSpaceLooks guards its one remembered look.
 */
#include "storage/disk_reserve.h"

#include <algorithm>

#include "i18n/message.h"

namespace ambrix::storage {

SpaceSource volumeSpaceOf(std::string folder) {
    return [folder = std::move(folder)] { return fs::volumeSpace(folder); };
}

Result<fs::VolumeSpace> SharedSpaceLooks::look(const std::string& folder) {
    const SteadyClock::time_point now = SteadyClock::now();
    {
        auto last = last_.lock();
        if (*last && (*last)->folder == folder && now - (*last)->at < fresh_) return (*last)->space;
    }
    // Runs with the lock released, so a slow volume does not block other callers; several may look
    // at once.
    Result<fs::VolumeSpace> looked = lookup_(folder);
    if (looked) *last_.lock() = Last{folder, *looked, now};
    return looked;
}

// 100 / 5 gives 20, so 10 GiB keeps 512 MiB free; from 20 GiB up the cap decides.
std::uint64_t reserveFor(std::uint64_t total) { return std::min(kReserveCap, total / (100 / kReservePercent)); }

namespace {

Error roomIn(const fs::VolumeSpace& now, std::uint64_t more) {
    const std::uint64_t reserve = reserveFor(now.total);
    // Testing against the reserve first keeps the unsigned subtraction from wrapping.
    if (now.available >= reserve && now.available - reserve >= more) return Error();
    return i18n::newError(kDiskFullReply);
}

}  // namespace

Error checkRoom(const SpaceSource& space, std::uint64_t more) {
    if (!space) return Error();
    Result<fs::VolumeSpace> now = space();
    if (!now) return Error();
    return roomIn(*now, more);
}

Error SpaceGauge::checkRoom(std::uint64_t more) {
    if (!space_) return Error();
    const SteadyClock::time_point now = SteadyClock::now();
    if (!last_ || now - lookedAt_ >= fresh_ || writtenSince_ >= kLookAgainAfter) {
        Result<fs::VolumeSpace> looked = space_();
        // Unreadable: not held up here (checkRoom), and looked at again next time.
        if (!looked) {
            last_.reset();
            return Error();
        }
        last_ = *looked;
        lookedAt_ = now;
        writtenSince_ = 0;
    }
    fs::VolumeSpace left = *last_;
    // Stops at zero when more was written than the last look found available.
    left.available -= std::min(left.available, writtenSince_);
    return roomIn(left, more);
}

IoResult ReservedWriter::write(std::span<const std::uint8_t> data) {
    if (Error full = gauge_.checkRoom(data.size())) return {0, std::move(full)};
    IoResult written = target_.write(data);
    // Counted even when the write failed, since part of the data may have gone out.
    gauge_.wrote(written.n);
    return written;
}

IoResult ReservedWriter::writeParts(std::span<const std::span<const std::uint8_t>> parts) {
    std::uint64_t size = 0;
    for (const auto& part : parts) size += part.size();
    if (Error full = gauge_.checkRoom(size)) return {0, std::move(full)};
    IoResult written = target_.writeParts(parts);
    gauge_.wrote(written.n);
    return written;
}

}  // namespace ambrix::storage
