#include "storage/disk_reserve.h"

#include <algorithm>

#include "i18n/message.h"

namespace ambrix::storage {

SpaceSource volumeSpaceOf(std::string folder) {
    return [folder = std::move(folder)] { return fs::volumeSpace(folder); };
}

std::uint64_t reserveFor(std::uint64_t total) { return std::min(kReserveCap, total / (100 / kReservePercent)); }

Error checkRoom(const SpaceSource& space, std::uint64_t more) {
    if (!space) return Error();
    Result<fs::VolumeSpace> now = space();
    if (!now) return Error();
    const std::uint64_t reserve = reserveFor(now->total);
    if (now->available >= reserve && now->available - reserve >= more) return Error();
    return i18n::newError(kDiskFullReply);
}

IoResult ReservedWriter::write(std::span<const std::uint8_t> data) {
    if (Error full = checkRoom(space_, data.size())) return {0, std::move(full)};
    return target_.write(data);
}

IoResult ReservedWriter::writeParts(std::span<const std::span<const std::uint8_t>> parts) {
    std::uint64_t size = 0;
    for (const auto& part : parts) size += part.size();
    if (Error full = checkRoom(space_, size)) return {0, std::move(full)};
    return target_.writeParts(parts);
}

}  // namespace ambrix::storage
