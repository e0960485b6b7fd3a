// The settings file reader on arbitrary bytes: readConfig, decodeConfig and
// Parse agree, a file is taken only when it is one JSON value from end to end,
// and settings that were read write back (encodeConfig) to a file
// of the documented layout that reads to the same settings, also with a
// byte-order mark in front or its member names in capitals. Then the same bytes
// as five field values, the three flags and whom files are taken from: their file always reads back, each value as it was
// with every invalid byte turned into U+FFFD.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "config/config.h"
#include "config/config_detail.h"

namespace {

using ambrix::config::Config;

void require(bool condition) {
    if (!condition) std::abort();
}

bool allValidUtf8(const Config& config) {
    return ambrix::isValidUtf8(config.instanceId) && ambrix::isValidUtf8(config.deviceId) &&
           ambrix::isValidUtf8(config.deviceName) && ambrix::isValidUtf8(config.language) &&
           ambrix::isValidUtf8(config.receiveFolder);
}

// One member per line, two-space indent, the fixed order, "}" and a line feed;
// nothing raw that the writer escapes.
bool hasFileLayout(std::string_view text, const Config& config) {
    if (!ambrix::isValidUtf8(text)) return false;
    auto flag = [](std::string_view name, bool value, bool last) {
        return "  \"" + std::string(name) + (value ? "\": true" : "\": false") + (last ? "\n" : ",\n");
    };
    const std::string flags = "\",\n" + flag("mark_received_files", config.markReceivedFiles, false) +
                              flag("start_with_windows", config.startWithWindows, false) +
                              flag("keep_running_when_closed", config.keepRunningWhenClosed, false) +
                              "  \"receive_from\": \"" +
                              std::string(ambrix::config::receiveFromName(config.receiveFrom)) + "\",\n" +
                              flag("receive_on_public_networks", config.receiveOnPublicNetworks, false) +
                              "  \"trusted_devices\": [";
    const std::string end = config.trustedDevices.empty() ? "]\n}\n" : "\n  ]\n}\n";
    if (!text.starts_with("{\n  \"instance_id\": \"") || !text.ends_with(end)) return false;
    if (text.find(flags) == std::string_view::npos) return false;
    const bool withFolder = text.find("\n  \"receive_folder\": \"") != std::string_view::npos;
    if (withFolder == config.receiveFolder.empty()) return false;
    std::size_t lines = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') ++lines;
        if ((byte < 0x20 && c != '\n') || c == '<' || c == '>' || c == '&') return false;
    }
    if (text.find("\u2028") != std::string_view::npos || text.find("\u2029") != std::string_view::npos) return false;
    // One line a trusted device, and one for the closing "]" when there are any.
    const std::size_t devices = config.trustedDevices.empty() ? 0 : config.trustedDevices.size() + 1;
    return lines == (withFolder ? 13u : 12u) + devices;
}

// The file with every member name in capitals: names match in any letter case.
std::string withCapitalNames(std::string text) {
    for (std::size_t line = text.find("\n  \""); line != std::string::npos; line = text.find("\n  \"", line + 1)) {
        for (std::size_t i = line + 4; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
        }
    }
    return text;
}

void checkWritesBack(const Config& config) {
    const std::string file = ambrix::config::detail::encodeConfig(config);
    require(hasFileLayout(file, config));
    const std::optional<Config> back = ambrix::config::detail::readConfig(file);
    require(back.has_value() && *back == config);
    require(ambrix::config::detail::readConfig("\xEF\xBB\xBF" + file) == config);
    require(ambrix::config::detail::readConfig(withCapitalNames(file)) == config);
}

void checkReading(std::string_view bytes) {
    const std::optional<Config> read = ambrix::config::detail::readConfig(bytes);
    const Config decoded = ambrix::config::detail::decodeConfig(bytes);
    require(decoded == read.value_or(Config{}));
    require(ambrix::config::parse(bytes) == decoded);
    if (!read) return;
    // Exactly one JSON value: another character after it makes it none.
    require(!ambrix::config::detail::readConfig(std::string(bytes) + "}"));
    require(allValidUtf8(*read));
    checkWritesBack(*read);
}

void checkFieldsWriteBack(FuzzedDataProvider& input) {
    Config config;
    config.instanceId = input.ConsumeRandomLengthString();
    config.deviceId = input.ConsumeRandomLengthString();
    config.deviceName = input.ConsumeRandomLengthString();
    config.language = input.ConsumeRandomLengthString();
    config.markReceivedFiles = input.ConsumeBool();
    config.startWithWindows = input.ConsumeBool();
    config.keepRunningWhenClosed = input.ConsumeBool();
    config.receiveFrom = input.PickValueInArray(
        {ambrix::config::ReceiveFrom::everyone, ambrix::config::ReceiveFrom::ask, ambrix::config::ReceiveFrom::trusted});
    config.receiveOnPublicNetworks = input.ConsumeBool();
    config.receiveFolder = input.ConsumeRemainingBytesAsString();
    const std::string file = ambrix::config::detail::encodeConfig(config);
    require(hasFileLayout(file, config));
    const std::optional<Config> back = ambrix::config::detail::readConfig(file);
    require(back.has_value());
    require(back->instanceId == ambrix::toValidUtf8(config.instanceId));
    require(back->deviceId == ambrix::toValidUtf8(config.deviceId));
    require(back->deviceName == ambrix::toValidUtf8(config.deviceName));
    require(back->language == ambrix::toValidUtf8(config.language));
    require(back->receiveFolder == ambrix::toValidUtf8(config.receiveFolder));
    require(back->markReceivedFiles == config.markReceivedFiles);
    require(back->startWithWindows == config.startWithWindows);
    require(back->keepRunningWhenClosed == config.keepRunningWhenClosed);
    require(back->receiveFrom == config.receiveFrom);
    require(back->receiveOnPublicNetworks == config.receiveOnPublicNetworks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkReading(bytes);
    FuzzedDataProvider input(data, size);
    checkFieldsWriteBack(input);
    return 0;
}
