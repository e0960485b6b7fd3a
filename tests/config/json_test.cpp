// The settings file's bytes: the exact layout written, and what a file of any
// shape reads as.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <optional>
#include <vector>

#include "config/config_detail.h"
#include "config_print.h"

namespace ambrix::config {
namespace {

using detail::decodeConfig;
using detail::encodeConfig;

// The expected texts below spell this ID out by hand instead of building it from kID, so a change
// here has to be made in each of those literals too.
constexpr std::string_view kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The values go in by position: instance ID, device ID, device name, language, receive folder.
// Reordering those members of Config would put text in the wrong field while everything still
// compiles, since all five are given as strings. Members not named here keep their defaults, and
// the device ID is text so that its leading zeros survive.
Config plainConfig() { return Config{std::string(kID), "000042", "Office PC", "en", ""}; }

// Whole texts are compared, so member order, the two-space indent, the space after each colon and
// the final newline are all part of the contract. Each block changes one aspect of the plain
// settings, which makes a failure point at the member concerned.
TEST(EncodeConfigTest, WritesTheLayoutByteForByte) {
    // The plain settings have no receive folder, receiver addresses or window place, and none of
    // these leaves a line behind. An empty device list is different: it is still written, as [] on
    // its own line.
    EXPECT_EQ(encodeConfig(plainConfig()),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");

    Config withFolder = plainConfig();
    withFolder.receiveFolder = "C:\\Users\\Анна\\Downloads";
    EXPECT_EQ(encodeConfig(withFolder),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"receive_folder\": \"C:\\\\Users\\\\Анна\\\\Downloads\",\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");

    // The false has to be written out. A file without this member reads as true, so leaving the
    // line away would turn the mark on again at the next read.
    Config unmarked = plainConfig();
    unmarked.markReceivedFiles = false;
    EXPECT_EQ(encodeConfig(unmarked),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"mark_received_files\": false,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");

    // Empty fields are still written, all but the receive folder.
    EXPECT_EQ(encodeConfig(Config{}),
              "{\n"
              "  \"instance_id\": \"\",\n"
              "  \"device_id\": \"\",\n"
              "  \"device_name\": \"\",\n"
              "  \"language\": \"\",\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");

    // Both options are switched together here, and the mark stays true beside them, so each of the
    // three flags has to be written from its own field.
    Config tray = plainConfig();
    tray.startWithWindows = true;
    tray.keepRunningWhenClosed = true;
    EXPECT_EQ(encodeConfig(tray),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": true,\n"
              "  \"keep_running_when_closed\": true,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");

    // These are the settings whose defaults are "everyone", false and an empty list; all three are
    // moved away from the default so that none of them can pass by being written as a constant.
    Config trusting = plainConfig();
    trusting.receiveFrom = ReceiveFrom::trusted;
    trusting.receiveOnPublicNetworks = true;
    // The first device has a hardware address and the second has none. An empty hardware address
    // drops its member from the entry instead of being written as "", whereas the name is written
    // even when it equals the address. Each entry takes one line, with a comma after every one but
    // the last.
    trusting.trustedDevices = {{"198.51.100.7", "02:00:5e:10:00:07", "Pixel <7>"}, {"203.0.113.9", "", "203.0.113.9"}};
    EXPECT_EQ(encodeConfig(trusting),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"trusted\",\n"
              "  \"receive_on_public_networks\": true,\n"
              "  \"trusted_devices\": [\n"
              "    {\"address\": \"198.51.100.7\", \"hardware_address\": \"02:00:5e:10:00:07\", \"name\": \"Pixel \\u003c7\\u003e\"},\n"
              "    {\"address\": \"203.0.113.9\", \"name\": \"203.0.113.9\"}\n"
              "  ]\n"
              "}\n");
    EXPECT_EQ(decodeConfig(encodeConfig(trusting)), trusting);
}

// Go's encoding/json escapes <, > and & as well as U+2028 and U+2029, though JSON itself does not
// ask for it, and replaces invalid UTF-8. Each text travels through the device name, so the rules
// are checked as part of a complete file.
TEST(EncodeConfigTest, EscapesStringsLikeGo) {
    struct Case {
        std::string text;
        std::string written;  // between the quotes
    };
    const Case cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"\x7f", "\x7f"},
        {"<b>&amp;</b>", "\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbb\xbf", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbb\xbf"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},                     // a genuine U+FFFD stands as is
        {"bad\xff\xfe!", "bad\\ufffd\\ufffd!"},                // one U+FFFD per invalid byte
        {"cut\xe2\x82", "cut\\ufffd\\ufffd"},                  // a sequence cut short
        {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong form of "/"
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // a surrogate in UTF-8
        {"\xc2\x85\xc2\xa0", "\xc2\x85\xc2\xa0"},              // non-ASCII controls and spaces stand as is
        {"'/", "'/"},
    };
    for (const Case& c : cases) {
        Config config = plainConfig();
        config.deviceName = c.text;
        // The written form is spliced in as it stands, so it must already be escaped; running it
        // through any escaping here would hide a mistake in encodeConfig.
        std::string expected =
            "{\n"
            "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"device_id\": \"000042\",\n"
            "  \"device_name\": \"" + c.written + "\",\n"
            "  \"language\": \"en\",\n"
            "  \"mark_received_files\": true,\n"
            "  \"start_with_windows\": false,\n"
            "  \"keep_running_when_closed\": false,\n"
            "  \"receive_from\": \"everyone\",\n"
            "  \"receive_on_public_networks\": false,\n"
            "  \"trusted_devices\": []\n"
            "}\n";
        EXPECT_EQ(encodeConfig(config), expected) << c.written;
    }
}

TEST(DecodeConfigTest, ReadsWhatWasWritten) {
    // The odd values are deliberate test input: an ID in capitals, a language with spaces around
    // it, and a name with quotes, a tab, DEL and U+2028. All must come back unchanged, so
    // decodeConfig may not trim, change letter case or otherwise tidy these fields.
    Config config{"0F8FAD5B-D9CB-469F-A165-70867728950E", "123456", "Ноутбук <\"Kitchen\"> & \u2028\x7f\t\xf0\x9f\x98\x80",
                  " ru ", "/home/a\\b/c"};
    EXPECT_EQ(decodeConfig(encodeConfig(config)), config);
}

// Two kinds of damage are told apart. A member of the wrong type costs just that member, and the
// rest of the file is still used. A file that is not exactly one JSON object costs everything, and
// the result equals a default Config, even if a readable language came before the error.
TEST(DecodeConfigTest, FollowsGoDecodingRules) {
    struct Case {
        const char* what;
        // This is a std::string and not a C string because some of the files contain NUL bytes,
        // which have to reach the decoder.
        std::string file;
        Config read;
    };
    const Case cases[] = {
        {"compact, all members",
         R"({"instance_id":"a","device_id":"b","device_name":"c","language":"d","receive_folder":"e"})",
         {"a", "b", "c", "d", "e"}},
        {"names in any letter case", R"({"INSTANCE_ID":"a","Device_Id":"b","dEVICE_nAME":"c","LANGUAGE":"d"})",
         {"a", "b", "c", "d", ""}},
        {"long s folds like s", "{\"IN\xc5\xbfTANCE_ID\":\"a\"}", {"a", "", "", "", ""}},
        {"dotted capital I is no i", "{\"\xc4\xb0nstance_id\":\"a\",\"language\":\"d\"}", {"", "", "", "d", ""}},
        {"escaped member name", R"({"lang\u0075age":"d"})", {"", "", "", "d", ""}},
        {"the last duplicate wins", R"({"language":"de","LANGUAGE":"fr","language":"ru"})", {"", "", "", "ru", ""}},
        {"a duplicate of the wrong type changes nothing", R"({"language":"ru","language":5,"Language":null})",
         {"", "", "", "ru", ""}},
        {"wrong types leave only their own field empty",
         R"({"instance_id":5,"device_id":true,"device_name":{"language":"x"},"language":["y"],"receive_folder":"e"})",
         {"", "", "", "", "e"}},
        {"null leaves a field empty", R"({"device_name":null,"language":"d"})", {"", "", "", "d", ""}},
        {"other members and nesting are ignored", R"({"x":{"instance_id":"no"},"y":[{"language":"no"}],"language":"d"})",
         {"", "", "", "d", ""}},
        {"escapes in values", R"({"device_name":"a\"b\\c\/d\u00e9\ud83d\ude00\u2028"})",
         {"", "", "a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80\u2028", "", ""}},
        {"invalid UTF-8 in a value becomes U+FFFD", "{\"device_name\":\"PC\xff\xc3\"}",
         {"", "", "PC\xef\xbf\xbd\xef\xbf\xbd", "", ""}},
        {"white space around the value", " \t\r\n{\"language\":\"d\"}\n\n", {"", "", "", "d", ""}},
        {"a leading byte-order mark is skipped", "\xef\xbb\xbf{\"language\":\"d\"}", {"", "", "", "d", ""}},
        {"not JSON", "language=ru", {}},
        {"cut short", R"({"language":"ru")", {}},
        {"trailing content drops everything", R"({"language":"ru"} {})", {}},
        {"trailing comma", R"({"language":"ru",})", {}},
        {"comments are no JSON", "{\"language\":\"ru\" /* x */}", {}},
        {"a control character inside a string", "{\"language\":\"r\nu\"}", {}},
        {"invalid byte outside a string", "{\"language\":\"ru\"\xff}", {}},
        {"empty file", "", {}},
        {"top-level array", R"(["language","ru"])", {}},
        {"top-level string", R"("ru")", {}},
        {"top-level null", "null", {}},
        {"content after a NUL byte", std::string(R"({"language":"ru"})") + '\0' + R"({"language":"de"})", {}},
        {"NUL bytes after the value", std::string("{\"language\":\"ru\"}\n") + std::string(16, '\0'), {}},
        {"a NUL byte inside a string", std::string(R"({"language":"r)") + '\0' + R"(u"})", {}},
    };
    for (const Case& c : cases) {
        // The complete Config is compared, so a row also fails if a stray value lands in a field
        // it does not mention, such as a flag or a list.
        EXPECT_EQ(decodeConfig(c.file), c.read) << c.what;
    }
}

// The mark on received files is on unless the file says false, as a JSON
// boolean, at the top level.
TEST(DecodeConfigTest, MarkOnReceivedFilesIsOnUnlessTurnedOff) {
    struct Case {
        const char* file;
        bool marked;
    };
    // Values that merely resemble false, such as the string "false", 0 and null, leave the mark
    // on. With false followed by true the later one counts, giving true. The last two rows guard
    // against a false that belongs to another member or sits deeper in the file being taken for
    // this one.
    const Case cases[] = {
        {R"({"language":"en"})", true},
        {R"({"mark_received_files":false})", false},
        {R"({"mark_received_files":true})", true},
        {R"({"MARK_Received_Files":false})", false},
        {R"({"mark_received_files":false,"mark_received_files":true})", true},
        {R"({"mark_received_files":"false"})", true},
        {R"({"mark_received_files":0})", true},
        {R"({"mark_received_files":null})", true},
        {R"({"x":{"mark_received_files":false},"y":[false]})", true},
        {R"({"device_name":false,"language":true})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeConfig(c.file).markReceivedFiles, c.marked) << c.file;
    // This round trip depends on the writer putting the false into the file, since a missing
    // member would come back as true and the two would differ.
    Config off = plainConfig();
    off.markReceivedFiles = false;
    EXPECT_EQ(decodeConfig(encodeConfig(off)), off);
}

// The two options of the notification area are off unless the file says true,
// as JSON booleans at the top level, each on its own.
TEST(DecodeConfigTest, NotificationAreaOptionsAreOffUnlessTurnedOn) {
    struct Case {
        const char* file;
        bool startWithWindows;
        bool keepRunning;
    };
    // The default is the reverse of the mark's: the string "true", the number 1 and an array
    // holding true all leave an option off. A repeated member can also turn an option off again,
    // so true followed by false gives false.
    const Case cases[] = {
        {R"({"language":"en","mark_received_files":true})", false, false},
        {R"({"start_with_windows":true})", true, false},
        {R"({"keep_running_when_closed":true})", false, true},
        {R"({"Start_With_Windows":true,"KEEP_RUNNING_WHEN_CLOSED":true})", true, true},
        {R"({"start_with_windows":true,"start_with_windows":false})", false, false},
        {R"({"start_with_windows":"true","keep_running_when_closed":1})", false, false},
        {R"({"x":{"start_with_windows":true},"keep_running_when_closed":[true]})", false, false},
    };
    for (const Case& c : cases) {
        const Config read = decodeConfig(c.file);
        EXPECT_EQ(read.startWithWindows, c.startWithWindows) << c.file;
        EXPECT_EQ(read.keepRunningWhenClosed, c.keepRunning) << c.file;
        // None of these files turns the mark off, so it must stay on even where one of the options
        // beside it is given as false.
        EXPECT_TRUE(read.markReceivedFiles) << c.file;
    }
}

// The receivers added by address: one line after the receive folder, only
// when there are any, and read back the same.
TEST(EncodeConfigTest, WritesReceiverAddressesOnOneLine) {
    Config added = plainConfig();
    // The order of the list is the order in the file. With no receive folder set, the line follows
    // the language directly. The entries share one line, separated by a comma and a space, unlike
    // trusted devices, which get a line each.
    added.receiverAddresses = {"192.168.7.20", "phone-anna.lan"};
    EXPECT_EQ(encodeConfig(added),
              "{\n"
              "  \"instance_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"device_id\": \"000042\",\n"
              "  \"device_name\": \"Office PC\",\n"
              "  \"language\": \"en\",\n"
              "  \"receiver_addresses\": [\"192.168.7.20\", \"phone-anna.lan\"],\n"
              "  \"mark_received_files\": true,\n"
              "  \"start_with_windows\": false,\n"
              "  \"keep_running_when_closed\": false,\n"
              "  \"receive_from\": \"everyone\",\n"
              "  \"receive_on_public_networks\": false,\n"
              "  \"trusted_devices\": []\n"
              "}\n");
    // The addresses are already trimmed and in lower case, as the reader returns them. One such as
    // Phone.LAN would be read as phone.lan and the comparison would fail.
    EXPECT_EQ(decodeConfig(encodeConfig(added)), added);
}

// A hand-edited list keeps what is an address, once each and in order, up to
// the most a file may name; anything else in or instead of the array is
// skipped, and a later member replaces an earlier one.
TEST(DecodeConfigTest, TakesOnlyReceiverAddressesItCanUse) {
    struct Case {
        std::string file;
        std::vector<std::string> addresses;
    };
    std::string many = R"({"receiver_addresses":[)";
    std::vector<std::string> first;
    // Five addresses more than the limit are written, all different, so none is lost as a
    // duplicate. The last number runs up to kMaxReceiverAddresses + 5 and has to stay within 255;
    // beyond that the surplus would be skipped as invalid, and the limit would no longer be what
    // is tested.
    for (std::size_t i = 0; i < kMaxReceiverAddresses + 5; ++i) {
        std::string address = "10.0.0." + std::to_string(i + 1);
        many += (i ? ",\"" : "\"") + address + "\"";
        // The expected list stops at the limit, so the earliest entries are the ones kept and the
        // surplus is cut from the end.
        if (i < kMaxReceiverAddresses) first.push_back(address);
    }
    many += "]}";
    const Case cases[] = {
        {R"({"receiver_addresses":["10.0.0.5"," Phone.LAN "]})", {"10.0.0.5", "phone.lan"}},
        {R"({"Receiver_Addresses":["10.0.0.5","10.0.0.5","10.0.0.6"]})", {"10.0.0.5", "10.0.0.6"}},
        {R"({"receiver_addresses":["10.0.0.256","-x.lan","a..b","1.2.3","",7,null,true,"ok.lan"]})", {"ok.lan"}},
        {R"({"receiver_addresses":[["10.0.0.1"],{"a":"10.0.0.2"},"10.0.0.3"]})", {"10.0.0.3"}},
        {R"({"receiver_addresses":"10.0.0.1"})", {}},
        {R"({"receiver_addresses":["10.0.0.1"],"receiver_addresses":["10.0.0.2"]})", {"10.0.0.2"}},
        {R"({"x":{"receiver_addresses":["10.0.0.1"]},"y":["10.0.0.2"]})", {}},
        {many, first},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeConfig(c.file).receiverAddresses, c.addresses) << c.file;
}

// Whom files are taken from, and the trusted devices, as the file may spell
// them: what is read, and whether the file needs writing anew.
TEST(DecodeConfigTest, ReceiveFromAndTrustedDevicesAreReadOrRepaired) {
    using Devices = std::vector<TrustedDevice>;
    struct Case {
        const char* what;
        std::string file;
        ReceiveFrom from;
        Devices devices;
        // True when what was kept no longer matches what the file says, through a dropped entry, a
        // changed spelling or an unusable value. A missing member and a member name in other
        // letter case do not count as such.
        bool repair;
    };
    // The expected result of several rows. It holds the hardware address in lower case with
    // colons, the form that other spellings are brought to.
    const Devices pixel = {{"198.51.100.7", "02:00:5e:10:00:07", "Pixel"}};
    const Case cases[] = {
        {"absent: as before the choice existed", R"({"language":"en"})", ReceiveFrom::everyone, {}, false},
        {"each value", R"({"receive_from":"trusted"})", ReceiveFrom::trusted, {}, false},
        {"ask", R"({"receive_from":"ask","trusted_devices":[]})", ReceiveFrom::ask, {}, false},
        {"an unknown value asks", R"({"receive_from":"anyone"})", ReceiveFrom::ask, {}, true},
        {"another letter case asks and is rewritten", R"({"receive_from":"Everyone"})", ReceiveFrom::ask, {}, true},
        {"a value of the wrong type asks", R"({"receive_from":1})", ReceiveFrom::ask, {}, true},
        {"the last duplicate wins", R"({"receive_from":"bad","RECEIVE_FROM":"trusted"})", ReceiveFrom::trusted, {},
         false},
        {"a device", R"({"trusted_devices":[{"address":"198.51.100.7","hardware_address":"02:00:5e:10:00:07","name":"Pixel"}]})",
         ReceiveFrom::everyone, pixel, false},
        {"hardware address in capitals with hyphens",
         R"({"trusted_devices":[{"address":"198.51.100.7","hardware_address":"02-00-5E-10-00-07","name":"Pixel"}]})",
         ReceiveFrom::everyone, pixel, true},
        {"no name: the address", R"({"trusted_devices":[{"address":"203.0.113.9"}]})", ReceiveFrom::everyone,
         {{"203.0.113.9", "", "203.0.113.9"}}, true},
        {"a name with a control character is cleaned", "{\"trusted_devices\":[{\"address\":\"203.0.113.9\",\"name\":\"a\\u0007b\"}]}",
         ReceiveFrom::everyone, {{"203.0.113.9", "", "a b"}}, true},
        {"bad addresses are dropped",
         R"({"trusted_devices":[{"address":"198.51.100.256"},{"address":"01.2.3.4"},{"address":"1.2.3"},{"address":"::1"},{"name":"x"}]})",
         ReceiveFrom::everyone, {}, true},
        {"a bad hardware address drops the entry",
         R"({"trusted_devices":[{"address":"198.51.100.7","hardware_address":"02:00:5e:10:00","name":"Pixel"}]})",
         ReceiveFrom::everyone, {}, true},
        {"a repeated address or hardware address is dropped",
         R"({"trusted_devices":[{"address":"198.51.100.7","hardware_address":"02:00:5e:10:00:07","name":"Pixel"},)"
         R"({"address":"198.51.100.7","name":"Again"},{"address":"198.51.100.8","hardware_address":"02:00:5e:10:00:07"}]})",
         ReceiveFrom::everyone, pixel, true},
        {"entries of the wrong shape are dropped",
         R"({"trusted_devices":[5,"198.51.100.9",[],{"address":7},{"address":"198.51.100.7","hardware_address":"02:00:5e:10:00:07","name":"Pixel","x":{}}]})",
         ReceiveFrom::everyone, pixel, true},
        {"not an array", R"({"trusted_devices":{"address":"198.51.100.7"}})", ReceiveFrom::everyone, {}, true},
        {"the last duplicate list wins",
         R"({"trusted_devices":[{"address":"203.0.113.9","name":"x"}],"TRUSTED_DEVICES":[{"address":"198.51.100.7","hardware_address":"02:00:5e:10:00:07","name":"Pixel"}]})",
         ReceiveFrom::everyone, pixel, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a true from one row cannot carry over and make the next
        // one look repaired.
        bool repair = false;
        std::optional<Config> read = detail::readConfig(c.file, &repair);
        // A fatal check, because the lines after it dereference the result and must not run on an
        // empty optional.
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->receiveFrom, c.from) << c.what;
        EXPECT_EQ(read->trustedDevices, c.devices) << c.what;
        EXPECT_EQ(repair, c.repair) << c.what;
    }

    std::string many = R"({"trusted_devices":[)";
    // Three devices more than the limit. The addresses differ in their last number and each has a
    // name, so neither duplicates nor missing names can account for the repair: it comes from the
    // surplus alone. The last number must stay within 255 here too.
    for (std::size_t i = 0; i < kMaxTrustedDevices + 3; ++i) {
        // One operand has to be a std::string, as two C strings cannot be joined with +. The
        // closing ]} is added at the call below.
        many += (i == 0 ? "" : ",") + std::string(R"({"address":"198.51.100.)") + std::to_string(i) + R"(","name":"x"})";
    }
    bool repair = false;
    EXPECT_EQ(detail::readConfig(many + "]}", &repair)->trustedDevices.size(), kMaxTrustedDevices);
    // Cutting the list to the limit counts as a repair, since the file still holds more devices
    // than were kept.
    EXPECT_TRUE(repair);
}

// The window's place: written as one block of integers and a flag after the
// receive folder, read back exactly; a place the file gives only in part, out
// of range, with no size or as other types is unknown.
TEST(DecodeConfigTest, TheWindowPlaceIsKnownOnlyWhenTheFileGivesAllOfIt) {
    Config placed = plainConfig();
    // The negative left edge is a normal value: on Windows, a monitor to the left of the primary
    // one has negative coordinates. A reader that refused a minus sign would lose the place of
    // such a window.
    placed.window = WindowPlace{-1280, 40, 1132, 760, true};
    const std::string written = encodeConfig(placed);
    // Just this stretch of the file is looked for, but it includes the lines before and after,
    // which pins both the order within the block and its position. The receive folder is empty
    // here, so the block follows the language.
    EXPECT_NE(written.find("  \"language\": \"en\",\n"
                           "  \"window_left\": -1280,\n"
                           "  \"window_top\": 40,\n"
                           "  \"window_width\": 1132,\n"
                           "  \"window_height\": 760,\n"
                           "  \"window_maximized\": true,\n"
                           "  \"mark_received_files\": true,\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(decodeConfig(written), placed);
    // Without a known place, no member beginning with window_ is written at all, not even the
    // flag.
    EXPECT_EQ(encodeConfig(plainConfig()).find("window_"), std::string::npos);

    struct Case {
        const char* file;
        std::optional<WindowPlace> place;
    };
    // The four numbers are required, but window_maximized may be missing. 10000000 fits an int and
    // is still refused as out of range. 18446744073709551615 is 2^64 - 1, which would turn into -1
    // if it wrapped to a signed 64-bit number and then pass for a plausible left edge. In the last
    // row the later window_left of -10 replaces the one out of range, so the place is known after
    // all.
    const Case cases[] = {
        {R"({"window_left":10,"window_top":20,"window_width":900,"window_height":700})", WindowPlace{10, 20, 900, 700}},
        {R"({"WINDOW_LEFT":10,"window_top":20,"window_width":900,"window_height":700,"window_maximized":true})",
         WindowPlace{10, 20, 900, 700, true}},
        {R"({"window_left":10,"window_top":20,"window_width":900})", std::nullopt},
        {R"({"window_left":10,"window_top":20,"window_width":0,"window_height":700})", std::nullopt},
        {R"({"window_left":10,"window_top":20,"window_width":900,"window_height":-5})", std::nullopt},
        {R"({"window_left":10000000,"window_top":20,"window_width":900,"window_height":700})", std::nullopt},
        {R"({"window_left":18446744073709551615,"window_top":20,"window_width":900,"window_height":700})",
         std::nullopt},
        {R"({"window_left":"10","window_top":20,"window_width":900,"window_height":700})", std::nullopt},
        {R"({"window_left":10.5,"window_top":20,"window_width":900,"window_height":700})", std::nullopt},
        {R"({"x":{"window_left":10},"window_top":20,"window_width":900,"window_height":700})", std::nullopt},
        {R"({"window_left":10000000,"window_left":-10,"window_top":20,"window_width":900,"window_height":700})",
         WindowPlace{-10, 20, 900, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeConfig(c.file).window, c.place) << c.file;
}

}  // namespace
}  // namespace ambrix::config
