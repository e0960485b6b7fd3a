// The scanner's device list on given times: the limit, expiry, routes and the
// order the window shows.
#include "netlan/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf.h"

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;

const ScanRoute kWired{3, "Ethernet", {198, 51, 100, 1}, {255, 255, 255, 0}, {{198, 51, 100, 255}}};
const ScanRoute kWireless{7, "Wi-Fi", {203, 0, 113, 1}, {255, 255, 255, 0}, {{203, 0, 113, 255}}};
// Every time in these tests is this point plus an offset, so nothing sleeps. An hour past the
// clock's zero leaves room to subtract an age of 12 s.
const SteadyClock::time_point kStart = SteadyClock::time_point{} + 1h;

// Tests that vary only the id or name share one address, route and port, so the id alone then
// keeps their devices apart.
Device heard(const std::string& id, const std::string& name, const std::string& ip = "198.51.100.20",
             const ScanRoute& route = kWired, std::uint16_t port = 4000) {
    return heardDevice(wire::Announcement{id, name, port}, ip, route);
}

// Keeps the snapshot's order, so comparing the result checks sorting as well as content.
std::vector<std::string> keysOf(const DeviceList& list) {
    std::vector<std::string> keys;
    for (const Device& device : list.snapshot()) keys.push_back(device.key);
    return keys;
}

std::vector<std::string> namesOf(const DeviceList& list) {
    std::vector<std::string> names;
    for (const Device& device : list.snapshot()) names.push_back(device.name);
    return names;
}

TEST(DeviceListTest, HeardDeviceCarriesTheAnnouncementAndTheRoute) {
    const Device device = heard("phone-1", "Pixel", "198.51.100.20", kWired, 4567);
    // Name and port stay out of the key. A renamed receiver or one on a new port therefore updates
    // its entry, while another address or route makes a second one.
    EXPECT_EQ(device.key, quote("phone-1") + "@198.51.100.20/3/198.51.100.1");
    EXPECT_EQ(device.id, "phone-1");
    EXPECT_EQ(device.name, "Pixel");
    EXPECT_EQ(device.ip, "198.51.100.20");
    EXPECT_EQ(device.port, 4567);
    EXPECT_EQ(device.localIp, "198.51.100.1");
    EXPECT_EQ(device.interfaceIndex, 3);
    EXPECT_EQ(device.interfaceName, "Ethernet");
}

// The name reaches the window's list and the terminal: nothing in it may
// clear a screen, start a line of its own or reverse the text around it.
TEST(DeviceListTest, HeardNamesAreEscapedAndCut) {
    // The expected text is a raw string: the escape byte must arrive as the four visible
    // characters \x1b, and the newline as a backslash and an n.
    EXPECT_EQ(heard("p", "\x1b[2JEvil\nFake", "198.51.100.20", kWired, 1).name, R"(\x1b[2JEvil\nFake)");
    // The three bytes are U+202E, which would make a terminal show "gpj.exe" reversed, as
    // "exe.jpg".
    EXPECT_EQ(heard("p", "abc\xE2\x80\xAEgpj.exe", "198.51.100.20", kWired, 1).name, R"(abc\u202egpj.exe)");
    // Printable letters outside ASCII must pass through unescaped.
    EXPECT_EQ(heard("p", "Pixel 7 \xD0\x9F\xD1\x80\xD0\xB8", "198.51.100.20", kWired, 1).name,
              "Pixel 7 \xD0\x9F\xD1\x80\xD0\xB8");
    const std::string controls(120, '\x07');  // 120 units, 240 characters once escaped
    const std::string shown = heard("p", controls, "198.51.100.20", kWired, 1).name;
    // The limit counts code points after escaping, and the closing ellipsis, three bytes but one
    // code point, falls within it.
    EXPECT_LE(runeCount(shown), kMaxShownName);
    EXPECT_TRUE(shown.starts_with(R"(\a\a\a)"));
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6"));
}

TEST(DeviceListTest, TheSameReceiverOnTwoRoutesIsListedTwice) {
    DeviceList list;
    EXPECT_TRUE(list.takeIn(heard("phone", "Pixel", "198.51.100.20", kWired), kStart));
    EXPECT_TRUE(list.takeIn(heard("phone", "Pixel", "203.0.113.20", kWireless), kStart));
    EXPECT_EQ(list.size(), 2u);
}

TEST(DeviceListTest, HearingAListedDeviceAgainChangesNothingVisible) {
    DeviceList list;
    ASSERT_TRUE(list.takeIn(heard("phone", "Pixel"), kStart));
    // False means nothing the window shows has changed. The call still renews the time the device
    // was last heard, which expiry depends on.
    EXPECT_FALSE(list.takeIn(heard("phone", "Pixel"), kStart + 1s));
    EXPECT_TRUE(list.takeIn(heard("phone", "Pixel renamed"), kStart + 2s));
    EXPECT_EQ(namesOf(list), std::vector<std::string>{"Pixel renamed"});
    // The name is unchanged here, so the port alone, 4000 to 4001, must count as a change.
    EXPECT_TRUE(list.takeIn(heard("phone", "Pixel renamed", "198.51.100.20", kWired, 4001), kStart + 3s));
    EXPECT_EQ(list.snapshot().at(0).port, 4001);
}

TEST(DeviceListTest, AFullListTakesNoNewDeviceButRenewsTheListedOnes) {
    DeviceList list;
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
        ASSERT_TRUE(list.takeIn(heard("device-" + std::to_string(i), "Many"), kStart));
    }
    // False is also what an unchanged listed device returns, so the size and the ids are checked
    // to prove this one was refused.
    EXPECT_FALSE(list.takeIn(heard("one-too-many", "Many"), kStart));
    EXPECT_EQ(list.size(), kMaxDevices);
    for (const Device& device : list.snapshot()) EXPECT_NE(device.id, "one-too-many");

    // Renewed at +10 s, device-0 outlives the others, which makes room.
    EXPECT_FALSE(list.takeIn(heard("device-0", "Many"), kStart + 10s));
    // The others are 13 s old and go; device-0, heard at +10 s, is only 3 s old.
    EXPECT_TRUE(list.expire(kStart + 13s, 12s));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.takeIn(heard("one-too-many", "Many"), kStart + 13s));
    EXPECT_EQ(list.size(), 2u);
}

TEST(DeviceListTest, ExpiryDropsOnlyDevicesUnheardForLongerThanTheAge) {
    DeviceList list;
    ASSERT_TRUE(list.takeIn(heard("old", "Old"), kStart));
    ASSERT_TRUE(list.takeIn(heard("new", "New"), kStart + 5s));
    EXPECT_FALSE(list.expire(kStart + 12s, 12s));  // exactly the age: kept
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.expire(kStart + 12s + 1ns, 12s));
    EXPECT_EQ(namesOf(list), std::vector<std::string>{"New"});
    // "New" was heard at +5 s, so at +17 s it is exactly 12 s old and stays; one second later it
    // goes.
    EXPECT_FALSE(list.expire(kStart + 17s, 12s));
    EXPECT_TRUE(list.expire(kStart + 18s, 12s));
    EXPECT_EQ(list.size(), 0u);
}

TEST(DeviceListTest, RemovingARouteDropsOnlyWhatItHeard) {
    DeviceList list;
    ASSERT_TRUE(list.takeIn(heard("a", "A", "198.51.100.20", kWired), kStart));
    ASSERT_TRUE(list.takeIn(heard("b", "B", "203.0.113.20", kWireless), kStart));
    ASSERT_TRUE(list.takeIn(heard("c", "C", "198.51.100.21", kWired), kStart));
    // Index and address must both match. Matching the index alone would drop the wired devices
    // here.
    EXPECT_FALSE(list.removeRoute("3/203.0.113.1"));  // another route's address under this index
    EXPECT_TRUE(list.removeRoute(key(kWired)));
    EXPECT_EQ(namesOf(list), std::vector<std::string>{"B"});
    EXPECT_FALSE(list.removeRoute(key(kWired)));
}

TEST(DeviceListTest, SortsByNameWithoutLetterCaseThenByKey) {
    DeviceList list;
    ASSERT_TRUE(list.takeIn(heard("z", "beta"), kStart));
    ASSERT_TRUE(list.takeIn(heard("y", "Alpha"), kStart));
    ASSERT_TRUE(list.takeIn(heard("x", "\xC3\x89LAN"), kStart));  // "ÉLAN" sorts as "élan", after ASCII
    ASSERT_TRUE(list.takeIn(heard("b", "ALPHA"), kStart));
    ASSERT_TRUE(list.takeIn(heard("a", "alpha", "203.0.113.20", kWireless), kStart));
    // The three spellings of "alpha" tie once case is ignored, so their keys decide, beginning
    // with the quoted ids a, b and y.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"alpha", "ALPHA", "Alpha", "beta", "\xC3\x89LAN"}));
    const std::vector<std::string> keys = keysOf(list);
    // Only the tied names have ascending keys: "beta" has id z and the last name id x.
    EXPECT_LT(keys[0], keys[1]);
    EXPECT_LT(keys[1], keys[2]);
}

TEST(DeviceListTest, ClearForgetsEverything) {
    DeviceList list;
    ASSERT_TRUE(list.takeIn(heard("a", "A"), kStart));
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.snapshot().empty());
    // True shows the entry was really gone, since a device still listed would return false.
    EXPECT_TRUE(list.takeIn(heard("a", "A"), kStart));
}

}  // namespace
}  // namespace ambrix::netlan
