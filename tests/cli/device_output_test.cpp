// How ambrix writes one receiver: the line for people and the JSON line for
// scripts, which no text from the network may break, extend or forge.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "cli/device_output.h"

namespace ambrix::cli {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

netlan::Device device(std::string id, std::string name, std::string interfaceName) {
    netlan::Device d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.ip = "198.51.100.10";
    d.port = 40123;
    d.localIp = "198.51.100.20";
    d.interfaceIndex = 7;
    d.interfaceName = std::move(interfaceName);
    d.key = "\"" + d.id + "\"@198.51.100.10/7/198.51.100.20";
    return d;
}

// Every byte printable ASCII: nothing ends the line, nothing reaches the
// terminal as a control or format character.
void expectOneAsciiLine(const std::string& line) {
    for (unsigned char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << line;
}

TEST(DeviceJson, AnnouncedTextsStayValuesOfTheirOwnMembers) {
    // Texts a hostile receiver (or a renamed adapter) might carry: quotes and
    // braces that try to close the object, line breaks that try to start a
    // new one, terminal escapes, a bidi override, a line separator, NUL.
    struct Case {
        std::string id, name, interfaceName;
    };
    for (const auto& [id, name, interfaceName] : {
             Case{"plain-id", "Box #123456", "eth0"},
             Case{R"(x","port":1,"id":"forged)", "Box\"}\n{\"id\":\"forged\"}", "eth0\r\n"},
             Case{"\x1b]0;owned\x07", "\x1b[2J\u202egpj.exe", "Ethernet\u2028 2"},
             Case{std::string("nul\0inside", 10), "Телефон 😀", "Wi-Fi\t\x7f"},
         }) {
        std::string line = deviceJson(device(id, name, interfaceName));
        expectOneAsciiLine(line);
        Json parsed = Json::parse(line, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << line;
        EXPECT_EQ(parsed.size(), 7u) << line;
        EXPECT_EQ(parsed.value("id", ""), id) << line;
        EXPECT_EQ(parsed.value("name", ""), name) << line;
        EXPECT_EQ(parsed.value("interface", ""), interfaceName) << line;
        EXPECT_EQ(parsed.value("port", 0), 40123) << line;
    }
}

TEST(DeviceJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::string line = deviceJson(device("id\xff", "Box\xc3", "eth\xed\xa0\x80"));
    expectOneAsciiLine(line);
    Json parsed = Json::parse(line, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << line;
    EXPECT_EQ(parsed["id"], "id\ufffd");
    EXPECT_EQ(parsed["name"], "Box\ufffd");
    EXPECT_TRUE(parsed["interface"].get<std::string>().starts_with("eth\ufffd")) << line;
}

TEST(DeviceJson, MembersInAFixedOrderAndSecondsOnlyWhenWatching) {
    EXPECT_EQ(deviceJson(device("id-1", "Box", "eth0")),
              R"({"id":"id-1","name":"Box","address":"198.51.100.10","port":40123,"interface":"eth0",)"
              R"("interface_index":7,"local_address":"198.51.100.20"})");
    Json watched = Json::parse(deviceJson(device("id-1", "Box", "eth0"), 1234567us));
    EXPECT_DOUBLE_EQ(watched["seconds"].get<double>(), 1.235);
    EXPECT_EQ(watched.size(), 8u);
    EXPECT_EQ(Json::parse(deviceJson(device("id-1", "Box", "eth0"), 0s))["seconds"], 0.0);
    netlan::Device added = device("id-1", "Box", "eth0");
    added.addedAs = "203.0.113.9";
    EXPECT_EQ(deviceJson(added, 2s),
              R"({"id":"id-1","name":"Box","address":"198.51.100.10","port":40123,"interface":"eth0",)"
              R"("interface_index":7,"local_address":"198.51.100.20","added_as":"203.0.113.9","seconds":2.0})");
}

TEST(DeviceLine, NamesTheReceiverItsAddressAndTheAdapterThatHeardIt) {
    EXPECT_EQ(deviceLine(device("id \"1\"", "Box", "eth0")),
              R"(Box  198.51.100.10:40123  via eth0 (198.51.100.20)  id "id \"1\"")");
    netlan::Device added = device("id-2", "Phone", "eth0");
    added.addedAs = "phone.lan";
    EXPECT_EQ(deviceLine(added), R"(Phone  198.51.100.10:40123  via eth0 (198.51.100.20)  id "id-2"  added by address phone.lan)");
    EXPECT_EQ(elapsedPrefix(1500ms), "+1.500 s  ");
    EXPECT_EQ(elapsedPrefix(0s), "+0.000 s  ");
}

}  // namespace
}  // namespace ambrix::cli
