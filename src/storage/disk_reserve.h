// A reserve of free space that received files never take: whatever senders
// send, the user's other programs keep room to save their work.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.h"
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

// The bytes kept free on a volume of `total` bytes.
std::uint64_t reserveFor(std::uint64_t total);

// None when `more` bytes can be written and still leave the reserve free;
// otherwise the LocalError kDiskFullReply. A volume whose space cannot be
// read is not held up here: a write that finds it full fails on its own.
Error checkRoom(const SpaceSource& space, std::uint64_t more);

// Writes through to `target` as long as each write leaves the reserve free,
// looking at the volume again before every write (other files may be
// arriving at the same time); a write that would cross it writes nothing and
// fails with kDiskFullReply.
class ReservedWriter final : public Writer {
public:
    ReservedWriter(Writer& target, SpaceSource space) : target_(target), space_(std::move(space)) {}
    IoResult write(std::span<const std::uint8_t> data) override;
    IoResult writeParts(std::span<const std::span<const std::uint8_t>> parts) override;

private:
    Writer& target_;
    SpaceSource space_;
};

}  // namespace ambrix::storage
