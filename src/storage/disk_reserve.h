// A reserve of free space that received files never take: whatever senders
// send, the user's other programs keep room to save their work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/fs.h"
#include "base/guarded.h"
#include "base/io.h"
#include "base/result.h"

namespace ambrix::storage {

// The reserve is 5 % of the volume, and never more than 1 GiB.
inline constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kReservePercent = 5;

// The reply key of a file refused or stopped to keep the reserve.
inline constexpr const char* kDiskFullReply = "receive.reply_disk_full";

// The space of the receive folder's volume; tests give one of their own.
using SpaceSource = std::function<Result<fs::VolumeSpace>()>;
SpaceSource volumeSpaceOf(std::string folder);

// Looks at the volume of a receive folder for all the transfers into it: a
// look younger than `fresh` serves every transfer into the same folder, so
// that thousands of small files a second cost a few hundred looks. What other
// files wrote since a look is at most `fresh` worth of writing. Failures are
// never kept. Any thread.
class SharedSpaceLooks {
public:
    using Lookup = std::function<Result<fs::VolumeSpace>(const std::string& folder)>;
    explicit SharedSpaceLooks(SteadyClock::duration fresh, Lookup lookup = fs::volumeSpace)
        : fresh_(fresh), lookup_(std::move(lookup)) {}
    Result<fs::VolumeSpace> look(const std::string& folder);

private:
    struct Last {
        std::string folder;
        fs::VolumeSpace space;
        SteadyClock::time_point at;
    };
    const SteadyClock::duration fresh_;
    const Lookup lookup_;
    Guarded<std::optional<Last>> last_;
};

// The bytes kept free on a volume of `total` bytes.
std::uint64_t reserveFor(std::uint64_t total);

// None when `more` bytes can be written and still leave the reserve free;
// otherwise the LocalError kDiskFullReply. A volume whose space cannot be
// read is not held up here: a write that finds it full fails on its own.
Error checkRoom(const SpaceSource& space, std::uint64_t more);

// The volume's space as one transfer sees it: looked at again once the last
// look is older than `fresh` or this transfer wrote kLookAgainAfter since,
// and otherwise the last look less what this transfer wrote since. A small
// file costs one look, not one before it and one per write; other files
// arriving at the same time are seen at the next look. `fresh` of zero looks
// at every check.
class SpaceGauge {
public:
    static constexpr std::uint64_t kLookAgainAfter = std::uint64_t{4} << 20;

    explicit SpaceGauge(SpaceSource space, SteadyClock::duration fresh = {})
        : space_(std::move(space)), fresh_(fresh) {}
    // As checkRoom of the space source.
    Error checkRoom(std::uint64_t more);
    // `bytes` more were written to the volume.
    void wrote(std::uint64_t bytes) { writtenSince_ += bytes; }

private:
    SpaceSource space_;
    SteadyClock::duration fresh_;
    std::optional<fs::VolumeSpace> last_;
    SteadyClock::time_point lookedAt_{};
    std::uint64_t writtenSince_ = 0;
};

// Writes through to `target` as long as each write leaves the reserve free,
// by the gauge before every write (other files may be arriving at the same
// time); a write that would cross it writes nothing and fails with
// kDiskFullReply. Given a space source, it looks at the volume before every
// write.
class ReservedWriter final : public Writer {
public:
    ReservedWriter(Writer& target, SpaceSource space)
        : target_(target), own_(std::in_place, std::move(space)), gauge_(*own_) {}
    ReservedWriter(Writer& target, SpaceGauge& gauge) : target_(target), gauge_(gauge) {}
    ReservedWriter(const ReservedWriter&) = delete;
    ReservedWriter& operator=(const ReservedWriter&) = delete;
    IoResult write(std::span<const std::uint8_t> data) override;
    IoResult writeParts(std::span<const std::span<const std::uint8_t>> parts) override;

private:
    Writer& target_;
    std::optional<SpaceGauge> own_;
    SpaceGauge& gauge_;
};

}  // namespace ambrix::storage
