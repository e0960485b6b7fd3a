// The reserve of free space that received files never take.
#include "storage/disk_reserve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "i18n/message.h"

namespace ambrix::storage {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

SpaceSource fixedSpace(std::uint64_t available, std::uint64_t total) {
    return [=] { return Result<fs::VolumeSpace>(fs::VolumeSpace{.available = available, .total = total}); };
}

TEST(DiskReserveTest, IsFivePercentOfTheVolumeAndAtMostOneGiB) {
    EXPECT_EQ(reserveFor(100 * kMiB), 5 * kMiB);
    EXPECT_EQ(reserveFor(20 * kGiB), kGiB);
    EXPECT_EQ(reserveFor(2000 * kGiB), kGiB);
    EXPECT_EQ(reserveFor(0), 0u);
}

TEST(DiskReserveTest, RoomIsWhatLeavesTheReserveFree) {
    struct Case {
        std::uint64_t available;
        std::uint64_t total;
        std::uint64_t more;
        bool fits;
    };
    const Case cases[] = {
        {6 * kMiB, 100 * kMiB, kMiB, true},
        {6 * kMiB, 100 * kMiB, kMiB + 1, false},
        {5 * kMiB, 100 * kMiB, 0, true},
        {5 * kMiB - 1, 100 * kMiB, 0, false},
        {0, 100 * kMiB, 0, false},
        {2 * kGiB, 1000 * kGiB, kGiB, true},
        {2 * kGiB, 1000 * kGiB, kGiB + 1, false},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        const Error room = checkRoom(fixedSpace(c.available, c.total), c.more);
        EXPECT_EQ(!room, c.fits) << c.available << " of " << c.total << ", " << c.more << " more";
        if (room) {
            EXPECT_EQ(room.text(), "The receiver\u2019s disk is almost full.");
        }
    }
    // A volume whose space cannot be read holds nothing up.
    EXPECT_FALSE(checkRoom([] { return Result<fs::VolumeSpace>(makeError("no such volume")); }, kGiB));
}

class CollectingWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {data.size(), Error()};
    }
    std::vector<std::uint8_t> bytes;
};

// Each write looks at the volume anew, and one that would cross the reserve
// writes nothing.
TEST(DiskReserveTest, AWriteThatWouldCrossTheReserveWritesNothing) {
    CollectingWriter target;
    std::uint64_t available = 5 * kMiB + 10;
    ReservedWriter writer(target, [&] {
        return Result<fs::VolumeSpace>(fs::VolumeSpace{.available = available - target.bytes.size(), .total = 100 * kMiB});
    });
    const std::vector<std::uint8_t> six(6, 1);
    EXPECT_EQ(writer.write(six).n, 6u);
    const IoResult crossing = writer.write(six);
    EXPECT_EQ(crossing.n, 0u);
    EXPECT_EQ(i18n::errorKey(crossing.err), kDiskFullReply);
    const std::span<const std::uint8_t> parts[] = {std::span(six).first(2), std::span(six).first(2)};
    EXPECT_EQ(writer.writeParts(parts).n, 4u);
    EXPECT_EQ(target.bytes.size(), 10u);
}

}  // namespace
}  // namespace ambrix::storage
