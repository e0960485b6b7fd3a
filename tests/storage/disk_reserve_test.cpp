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

// A gauge that may reuse its look (as a transfer's does for a few
// milliseconds) takes what it wrote off that look, so that its own writes
// never cross the reserve unseen; after kLookAgainAfter it looks again and
// sees what other files took meanwhile.
TEST(DiskReserveTest, AGaugeReusingItsLookCountsItsOwnWritesAndLooksAgainAfterAFewMiB) {
    CollectingWriter target;
    int looks = 0;
    std::uint64_t takenByOthers = 0;
    const std::uint64_t start = 5 * kMiB + SpaceGauge::kLookAgainAfter + 10;
    SpaceGauge gauge(
        [&] {
            ++looks;
            return Result<fs::VolumeSpace>(fs::VolumeSpace{
                .available = start - target.bytes.size() - takenByOthers, .total = 100 * kMiB});
        },
        std::chrono::hours(1));
    EXPECT_FALSE(gauge.checkRoom(0));
    ReservedWriter writer(target, gauge);
    const std::vector<std::uint8_t> block(SpaceGauge::kLookAgainAfter - 1, 1);
    EXPECT_EQ(writer.write(block).n, block.size());
    EXPECT_EQ(looks, 1) << "the first look serves the writes that follow it";
    const std::vector<std::uint8_t> twelve(12, 1);
    EXPECT_EQ(i18n::errorKey(writer.write(twelve).err), kDiskFullReply) << "its own bytes count against the look";
    EXPECT_EQ(writer.write(std::span(twelve).first(2)).n, 2u);
    EXPECT_EQ(looks, 1);
    takenByOthers = 9;
    EXPECT_EQ(i18n::errorKey(writer.write(std::span(twelve).first(1)).err), kDiskFullReply);
    EXPECT_EQ(looks, 2) << "a few MiB written: it looks again and sees the others' bytes";
    EXPECT_EQ(target.bytes.size(), block.size() + 2);
}

// One look serves every transfer into the folder while it is fresh; another
// folder, a stale look or a failed one looks again.
TEST(DiskReserveTest, SharedLooksServeAFolderWhileFreshAndNeverKeepAFailure) {
    std::vector<std::string> looked;
    bool failing = false;
    auto lookup = [&](const std::string& folder) -> Result<fs::VolumeSpace> {
        looked.push_back(folder);
        if (failing) return makeError("no such volume");
        return fs::VolumeSpace{.available = 7 * kMiB, .total = 100 * kMiB};
    };
    SharedSpaceLooks fresh(std::chrono::hours(1), lookup);
    EXPECT_EQ(fresh.look("/a")->available, 7 * kMiB);
    EXPECT_EQ(fresh.look("/a")->available, 7 * kMiB);
    EXPECT_EQ(looked, std::vector<std::string>{"/a"});
    EXPECT_TRUE(fresh.look("/b"));
    EXPECT_EQ(looked.size(), 2u) << "another folder";

    SharedSpaceLooks stale(std::chrono::seconds(0), lookup);
    failing = true;
    EXPECT_FALSE(stale.look("/a"));
    failing = false;
    EXPECT_TRUE(stale.look("/a"));
    EXPECT_TRUE(stale.look("/a"));
    EXPECT_EQ(looked.size(), 5u) << "nothing fresh, nothing failed kept";
}

}  // namespace
}  // namespace ambrix::storage
