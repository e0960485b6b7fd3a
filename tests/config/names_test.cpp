// The device-name rule, the identity checks and the generated identity.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "base/unicode.h"
#include "config/config.h"
#include "config/config_detail.h"

namespace ambrix::config {
namespace {

// The rows together show the order of the steps: unwanted characters become spaces, the ends are
// trimmed, the name is cut to 100 UTF-16 units, and the end is trimmed again. If nothing remains,
// the name is "Windows".
TEST(CleanNameTest, MakesAnAcceptableName) {
    const std::string letters99(99, 'a');
    const std::string letters100(100, 'a');
    const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600, two UTF-16 units
    const std::string replacement = "\xef\xbf\xbd";
    std::string replacements100;
    // One replacement character is three bytes but a single UTF-16 unit, so the longest name
    // allowed here is 300 bytes long. A limit counted in bytes would fail this row.
    for (int i = 0; i < 100; ++i) replacements100 += replacement;
    struct Case {
        std::string name;
        std::string cleaned;
    };
    // An emoji is never split by the cut: 99 letters and two units make 101, so the whole emoji
    // goes and 99 letters stay, while 98 and two make exactly 100 and fit. Some literals are
    // broken in two because a hex escape takes every hex digit that follows, so "\x8b" and "B"
    // written together would be read as one escape.
    const Case cases[] = {
        {"  My\tPC  ", "My PC"},
        {"Office PC", "Office PC"},
        {"\x01\x02\x1f\x7f\xc2\x80\xc2\x9f", "Windows"},
        {"", "Windows"},
        {" \t\r\n\xe3\x80\x80", "Windows"},
        {letters99 + emoji, letters99},
        {std::string(98, 'a') + emoji + "b", std::string(98, 'a') + emoji},
        {std::string(150, 'a'), letters100},
        {"   " + letters100 + "b", letters100},               // trimmed before counting
        {letters99 + " b", letters99},                         // trimmed again after the cut
        {"A\xe2\x80\x8b" "B", "A B"},                          // U+200B zero-width space
        {"\xc2\xad" "Name\xef\xbb\xbf", "Name"},               // U+00AD, U+FEFF
        {"\xe2\x80\xae" "evil\xe2\x81\xa6x", "evil x"},        // U+202E, U+2066
        {"a\xc2\x85" "b", "a b"},                              // U+0085 inside
        {"\xe3\x80\x80Name\xe3\x80\x80", "Name"},              // U+3000 at the ends
        {"PC\xff", "PC" + replacement},
        {std::string(101, '\xff'), replacements100},           // an invalid byte counts one unit
        {"\xd0\x9d\xd0\xbe\xd1\x83\xd1\x82", "\xd0\x9d\xd0\xbe\xd1\x83\xd1\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanName(c.name), c.cleaned) << c.name;
    }
}

TEST(ValidInstanceIDTest, AcceptsUUIDTextOnly) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Both letter cases pass, and so does the all-zero ID, so the version digit is not checked
    // here. Several bad rows keep the length of 36, such as the moved hyphen and the braces, so
    // that a check of length alone would not be enough.
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},    // 35 characters
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},  // 37
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},   // hyphen moved
        {"0f8fad5b-d9cb-469f-a165-7086772895-e", false},   // an odd number of digits
        {"0f8fad5b-d9cb-469f-a165-70867728950 ", false},
        {"{f8fad5b-d9cb-469f-a165-70867728950}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validInstanceID(c.id), c.valid) << c.id;
    }
}

TEST(ValidDeviceIDTest, AcceptsSixASCIIDigitsOnly) {
    struct Case {
        std::string id;
        bool valid;
    };
    // The full-width row has six characters that Unicode regards as digits, but they take 18 bytes
    // and are refused. " 12345" and "-12345" have the right length and would convert to numbers,
    // so each character has to be checked.
    const Case cases[] = {
        {"000042", true},
        {"999999", true},
        {"12345", false},
        {"1234567", false},
        {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", false},  // full-width 123456
        {"12345a", false},
        {" 12345", false},
        {"-12345", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validDeviceID(c.id), c.valid) << c.id;
    }
}

TEST(NewInstanceIDTest, IsALowerCaseVersion4UUID) {
    std::set<char> variants;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        // An ID may fail to be generated, so the result is checked before it is dereferenced.
        Result<std::string> id = detail::newInstanceID();
        ASSERT_TRUE(id.ok()) << id.error().text();
        ASSERT_TRUE(validInstanceID(*id)) << *id;
        for (char c : *id) ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
        // Groups of 8 and 4 digits with their hyphens take positions 0 to 13, so position 14
        // begins the third group and holds the version. Position 19 begins the fourth group and
        // holds the variant, whose top two bits are 10, which leaves 8, 9, a or b.
        ASSERT_EQ((*id)[14], '4') << *id;
        variants.insert((*id)[19]);
        seen.insert(*id);
    }
    // All four variants must turn up, which proves the two low bits of that digit are random and
    // not fixed. With 1000 draws, missing one by chance is practically impossible.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(NewDeviceIDTest, IsSixDigitsWithLeadingZeros) {
    std::set<char> firstDigits;
    for (int i = 0; i < 2000; ++i) {
        Result<std::string> id = detail::newDeviceID();
        ASSERT_TRUE(id.ok()) << id.error().text();
        // A number below 100000 written without padding would be too short and fail here, which is
        // how the leading zeros are enforced.
        ASSERT_TRUE(validDeviceID(*id)) << *id;
        firstDigits.insert((*id)[0]);
    }
    // Each leading digit, 0 included, comes up about 200 times in 2000 draws.
    EXPECT_EQ(firstDigits.size(), 10u);
}

TEST(ReceiverAddressTest, TakesIPv4AddressesAndHostNames) {
    struct Case {
        std::string typed;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"192.168.1.23", "192.168.1.23"},
        {"  10.0.0.5\t", "10.0.0.5"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"Phone-Anna.LAN", "phone-anna.lan"},
        {"desk", "desk"},
        {"1e100.net", "1e100.net"},
        {std::string(63, 'a') + ".lan", std::string(63, 'a') + ".lan"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"192.168.01.2", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1234", std::nullopt},
        {"192.168.1.23:8080", std::nullopt},
        {"-phone.lan", std::nullopt},
        {"phone-.lan", std::nullopt},
        {"phone..lan", std::nullopt},
        {"phone.lan.", std::nullopt},
        {"ph one", std::nullopt},
        {"телефон", std::nullopt},
        {"a\nb", std::nullopt},
        {std::string(64, 'a') + ".lan", std::nullopt},
        {std::string(250, 'a') + ".lan", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(receiverAddress(c.typed), c.address) << quote(c.typed);
}

TEST(ReceiverAddressTest, AddsEachAddressOnceUpToTheMost) {
    EXPECT_EQ(withReceiverAddress({"a.lan"}, "b.lan"), (std::vector<std::string>{"a.lan", "b.lan"}));
    // An address already in the list gives no list back, so a caller can tell that nothing was
    // added.
    EXPECT_EQ(withReceiverAddress({"a.lan"}, "a.lan"), std::nullopt);
    std::vector<std::string> full(kMaxReceiverAddresses);
    // The entries are all different and "b.lan" is not among them, so the refusal below can come
    // from the limit alone.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = "10.0.0." + std::to_string(i + 1);
    EXPECT_EQ(withReceiverAddress(full, "b.lan"), std::nullopt);
}

}  // namespace
}  // namespace ambrix::config
