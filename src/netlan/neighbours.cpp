/*
 * Turns the text of an ARP table into one hardware address in a fixed spelling. Each table line is
 * cut into fields, matched on its address, filtered by its flags, and its hardware field is
 * decoded to bytes and written out again by hardwareAddressText. An address read from text
 * therefore compares equal to one formatted straight from bytes. No state is kept between calls,
 * and an empty string stands for no answer at each stage.
 */
#include "netlan/neighbours.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ambrix::netlan {
namespace {

constexpr std::size_t kHardwareBytes = 6;
constexpr unsigned kCompleteFlag = 0x2;

// The views point into `line`, so they last only as long as the text behind it. A run of blanks
// counts as one separator, so no field is empty.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x2" and the like; absent for anything else.
std::optional<unsigned> flagsOf(std::string_view text) {
    // At most eight digits may follow the prefix, which keeps the value within 32 bits.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(2)) {
        const int digit = hexValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

std::string parsedHardwareAddress(std::string_view text) {
    // Six pairs and five colons make 17 characters. Checking this first keeps the indexing below
    // in range; the last pair has no colon after it, so index 17 is not read.
    if (text.size() != kHardwareBytes * 3 - 1) return {};
    unsigned char bytes[kHardwareBytes] = {};
    for (std::size_t i = 0; i < kHardwareBytes; ++i) {
        const int high = hexValue(text[i * 3]);
        const int low = hexValue(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i + 1 < kHardwareBytes && text[i * 3 + 2] != ':')) return {};
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return hardwareAddressText(bytes, kHardwareBytes);
}

}  // namespace

std::string hardwareAddressText(const unsigned char* bytes, std::size_t length) {
    if (length != kHardwareBytes || std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; })) {
        return {};
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::string hardwareAddressInArpTable(std::string_view table, std::string_view address) {
    bool heading = true;
    while (!table.empty()) {
        // Without a final newline, find gives npos and the minimum makes the rest of the table the
        // last line.
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        if (std::exchange(heading, false)) continue;
        const std::vector<std::string_view> fields = fieldsOf(line);
        if (fields.size() < 4 || fields[0] != address) continue;
        const std::optional<unsigned> flags = flagsOf(fields[2]);
        // An entry that is not complete is passed over, and a later line for the same address can
        // still answer.
        if (!flags || (*flags & kCompleteFlag) == 0) continue;
        return parsedHardwareAddress(fields[3]);
    }
    return {};
}

}  // namespace ambrix::netlan
