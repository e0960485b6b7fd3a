// The drop target's portable rules: the file list another process hands over,
// the server's command and its launch.
#include "desktop/drop_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ambrix::desktop {
namespace {

// A CF_HDROP block: the DROPFILES header (list offset, point, two flags), then
// the paths as zero-terminated UTF-16 little-endian and the empty one.
std::string dropBlock(const std::vector<std::u16string>& paths, std::uint32_t offset = 20, bool wide = true) {
    // Builds the block byte by byte, so the layout does not depend on the host's byte order or
    // struct packing.
    std::string block;
    auto put32 = [&](std::uint32_t value) {
        // The shift binds tighter than the mask, so the lowest byte goes first: 20 becomes 14 00
        // 00 00 in hex.
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    put32(offset);
    put32(0);
    put32(0);
    put32(0);
    put32(wide ? 1 : 0);
    // The five 32-bit fields fill 20 bytes. With offset 32, twelve zero bytes follow them before
    // the first path; an offset below 20 would cut the header itself.
    block.resize(offset, '\0');
    auto unit = [&](char16_t c) {
        block.push_back(static_cast<char>(c & 0xFF));
        block.push_back(static_cast<char>(c >> 8));
    };
    for (const std::u16string& path : paths) {
        for (char16_t c : path) unit(c);
        unit(0);
    }
    // The empty path that ends the list. Without paths it is the whole list, and the block has 22
    // bytes.
    unit(0);
    return block;
}

TEST(DropFilePaths, ThePathsInTheirOrder) {
    std::vector<std::u16string> wanted;
    std::vector<std::string> utf8;
    // Counts down and uses each name ten times, so sorting the paths or dropping duplicates would
    // fail the comparison.
    for (int i = 99; i >= 0; --i) {
        wanted.push_back(u"C:\\Фото\\f" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u".jpg");
        utf8.push_back("C:\\Фото\\f" + std::to_string(i % 10) + ".jpg");
    }
    Result<std::vector<std::string>> paths = dropFilePaths(dropBlock(wanted), 5001);
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(*paths, utf8);
    // A list may start further on (a larger header).
    paths = dropFilePaths(dropBlock({u"D:\\a b.txt"}, 32), 5001);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, std::vector<std::string>{"D:\\a b.txt"});
    // An empty list, and more paths than wanted (the rest are left).
    EXPECT_EQ(dropFilePaths(dropBlock({}), 5001).value(), std::vector<std::string>{});
    EXPECT_EQ(dropFilePaths(dropBlock({u"a", u"b", u"c"}), 2).value(), (std::vector<std::string>{"a", "b"}));
}

TEST(DropFilePaths, ABlockThatDoesNotHoldItsListIsRefused) {
    // Each path has 8 characters and a terminator, 18 bytes; with the header and the final empty
    // path the block has 58 bytes.
    const std::string whole = dropBlock({u"C:\\a.txt", u"C:\\b.txt"});
    struct Case {
        const char* what;
        std::string block;
        std::string_view error;
    };
    std::string offsetPastTheEnd = whole;
    // Only the low byte changes, as the other three are zero. The offset becomes 60, two past the
    // end.
    offsetPastTheEnd[0] = static_cast<char>(whole.size() + 2);
    std::string offsetInsideTheHeader = whole;
    offsetInsideTheHeader[0] = 8;
    // The cuts differ in what is lost: 2 bytes take the final empty path, 5 also take the last
    // path's terminator and half of its last character, and 1 leaves half a unit.
    const Case cases[] = {
        {"empty", "", "damaged file list"},
        {"a header cut short", whole.substr(0, 19), "damaged file list"},
        {"no end of the list", whole.substr(0, whole.size() - 2), "damaged file list"},
        {"a path not ended", whole.substr(0, whole.size() - 5), "damaged file list"},
        {"an odd byte at the end", whole.substr(0, whole.size() - 1), "damaged file list"},
        {"the list past the end", offsetPastTheEnd, "damaged file list"},
        {"the list inside the header", offsetInsideTheHeader, "damaged file list"},
        {"an 8-bit list", dropBlock({u"C:\\a.txt"}, 20, false), "file list not in UTF-16"},
    };
    for (const Case& c : cases) {
        Result<std::vector<std::string>> paths = dropFilePaths(c.block, 5001);
        ASSERT_FALSE(paths) << c.what;
        EXPECT_EQ(paths.error().text(), c.error) << c.what;
    }
}

TEST(DropTargetLaunch, TheServersCommandAndItsLaunch) {
    EXPECT_EQ(dropTargetServerCommand("C:\\P\\Corvenna.exe").value(), "\"C:\\P\\Corvenna.exe\" --drop-target");
    // The path is put between quotes, so a quote inside it would end the argument early.
    EXPECT_EQ(dropTargetServerCommand("C:\\a\"b.exe").error().text(), "invalid executable path");
    EXPECT_EQ(dropTargetServerCommand("").error().text(), "invalid executable path");

    // COM adds -Embedding when it starts a local server. The option counts with or without it, but
    // only as the first argument and in this exact spelling.
    EXPECT_TRUE(isDropTargetLaunch({"--drop-target", "-Embedding"}));
    EXPECT_TRUE(isDropTargetLaunch({"--drop-target"}));
    EXPECT_FALSE(isDropTargetLaunch({}));
    EXPECT_FALSE(isDropTargetLaunch({"-Embedding"}));
    EXPECT_FALSE(isDropTargetLaunch({"--send", "--drop-target"}));
    EXPECT_FALSE(isDropTargetLaunch({"--DROP-TARGET"}));

    EXPECT_EQ(explorerLaunchArguments({"b", "a"}), (std::vector<std::string>{"--send-from-explorer", "b", "a"}));
}

}  // namespace
}  // namespace ambrix::desktop
