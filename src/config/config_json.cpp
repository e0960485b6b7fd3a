// The settings file's JSON form. The writer is our own so that the bytes are
// exactly the documented layout; the reader is nlohmann's event parser, so that
// duplicate members and members of the wrong type are seen one by one, in order.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "base/utf.h"
#include "config/config_detail.h"

namespace ambrix::config::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// --- writing ------------------------------------------------------------------

void appendUnicodeEscape(std::string& out, char32_t rune) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(rune >> shift) & 0xF];
}

void appendAsciiChar(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        // Escaped so that the text is safe to embed in HTML, as Go's writer does.
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, static_cast<char32_t>(c)); return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        appendUnicodeEscape(out, static_cast<char32_t>(c));
    } else {
        out += c;
    }
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            appendAsciiChar(out, text[i]);
            ++i;
            continue;
        }
        DecodedRune decoded = decodeRune(text, i);
        if (decoded.width == 1) {
            // A byte that is not valid UTF-8 (every valid non-ASCII character
            // takes two bytes or more).
            out += "\\ufffd";
        } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
            // Line terminators in JavaScript, though not in JSON.
            appendUnicodeEscape(out, decoded.rune);
        } else {
            out.append(text.substr(i, decoded.width));
        }
        i += decoded.width;
    }
    out += '"';
}

void appendMember(std::string& out, std::string_view name, std::string_view value) {
    out += "  ";
    appendString(out, name);
    out += ": ";
    appendString(out, value);
    out += ",\n";
}

void appendList(std::string& out, std::string_view name, const std::vector<std::string>& values) {
    out += "  ";
    appendString(out, name);
    out += ": [";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        appendString(out, values[i]);
    }
    out += "],\n";
}

// One trusted device per line: {"address": …, "hardware_address": …, "name": …},
// the hardware address only when known.
void appendTrustedDevices(std::string& out, const std::vector<TrustedDevice>& devices) {
    out += "  \"trusted_devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const TrustedDevice& device = devices[i];
        out += i == 0 ? "\n    {\"address\": " : ",\n    {\"address\": ";
        appendString(out, device.address);
        if (!device.hardwareAddress.empty()) {
            out += ", \"hardware_address\": ";
            appendString(out, device.hardwareAddress);
        }
        out += ", \"name\": ";
        appendString(out, device.name);
        out += "}";
    }
    out += devices.empty() ? "]\n" : "\n  ]\n";
}

void appendNumber(std::string& out, std::string_view name, int value) {
    out += "  ";
    appendString(out, name);
    out += ": " + std::to_string(value) + ",\n";
}

void appendFlag(std::string& out, std::string_view name, bool value, bool last) {
    out += "  ";
    appendString(out, name);
    out += value ? ": true" : ": false";
    out += last ? "\n" : ",\n";
}

// --- reading ------------------------------------------------------------------

// Go's encoding/json matches member names under Unicode simple case folding.
// For the names of this file (lower-case ASCII letters and "_") that means:
// ASCII letters in either case, and U+017F (long s) for "s". (The only other
// non-ASCII character that folds to ASCII is the Kelvin sign, and no name here
// has a "k".)
char32_t foldToAsciiLower(char32_t rune) {
    if (rune >= 'A' && rune <= 'Z') return rune + ('a' - 'A');
    if (rune == 0x017F) return 's';
    return rune;
}

// `name` is lower-case ASCII.
bool memberMatches(std::string_view member, std::string_view name) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < member.size() && j < name.size()) {
        DecodedRune decoded = decodeRune(member, i);
        if (foldToAsciiLower(decoded.rune) != static_cast<unsigned char>(name[j])) return false;
        i += decoded.width;
        ++j;
    }
    return i == member.size() && j == name.size();
}

using Json = nlohmann::json;

// Takes the string members of the top-level object; ignores everything else.
class ConfigReader final : public nlohmann::json_sax<Json> {
public:
    explicit ConfigReader(Config& config) : config_(config) {}

    bool null() override { return other(); }
    bool boolean(bool value) override {
        if (depth_ == 1 && topIsObject_ && flag_ != nullptr) {
            *flag_ = value;
            return true;
        }
        return other();
    }
    bool number_integer(number_integer_t value) override {
        takeNumber(value);
        return other();
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<number_unsigned_t>(kMaxWindowCoordinate)) takeNumber(static_cast<std::int64_t>(value));
        return other();
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }

    bool string(string_t& value) override {
        if (depth_ == 1 && topIsObject_ && field_ != nullptr) *field_ = value;
        if (depth_ == 2 && readingAddresses_) takeAddress(value);
        if (depth_ == 1 && topIsObject_ && member_ == Member::receiveFrom) receiveFrom_ = value;
        if (depth_ == 3 && inTrusted_ && deviceField_ != nullptr) {
            *deviceField_ = value;
        } else if (depth_ == 3 && inTrusted_) {
            trustedDamaged_ = true;
        } else if (depth_ == 2 && inTrusted_) {
            trustedDamaged_ = true;
        } else if (depth_ == 1 && member_ == Member::trustedDevices) {
            trustedDamaged_ = true;
        }
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            field_ = fieldNamed(name);
            flag_ = flagNamed(name);
            number_ = numberNamed(name);
            addressesNamed_ = topIsObject_ && memberMatches(name, "receiver_addresses");
            member_ = memberMatches(name, "receive_from")      ? Member::receiveFrom
                      : memberMatches(name, "trusted_devices") ? Member::trustedDevices
                                                                : Member::other;
            // The last of duplicate members wins, as for every other member.
            if (member_ == Member::receiveFrom) receiveFrom_.reset();
            if (member_ == Member::receiveFrom) receiveFromSeen_ = true;
            if (member_ == Member::trustedDevices) {
                devices_.clear();
                trustedDamaged_ = false;
            }
        } else if (depth_ == 3 && inTrusted_) {
            deviceField_ = memberMatches(name, "address")            ? &device_.address
                           : memberMatches(name, "hardware_address") ? &device_.hardwareAddress
                           : memberMatches(name, "name")             ? &device_.name
                                                                     : nullptr;
        }
        return true;
    }

    // The window's place, once the file gave all of it: four numbers in
    // range, a positive size.
    std::optional<WindowPlace> place() const {
        for (const std::optional<int>* number : {&left_, &top_, &width_, &height_}) {
            if (!*number) return std::nullopt;
        }
        if (*width_ <= 0 || *height_ <= 0) return std::nullopt;
        return WindowPlace{*left_, *top_, *width_, *height_, maximized_};
    }
    bool start_object(std::size_t) override {
        if (++depth_ == 1) topIsObject_ = true;
        if (depth_ == 3 && inTrusted_) device_ = TrustedDevice{};
        if (depth_ == 1 + 1 && member_ == Member::trustedDevices && !inTrusted_) trustedDamaged_ = true;
        if (depth_ > 3 && inTrusted_) trustedDamaged_ = true;
        return true;
    }
    bool end_object() override {
        if (depth_ == 3 && inTrusted_) devices_.push_back(std::move(device_));
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2 && addressesNamed_) {
            // A later duplicate member replaces the list.
            readingAddresses_ = true;
            config_.receiverAddresses.clear();
        }
        if (depth_ == 2 && member_ == Member::trustedDevices) {
            inTrusted_ = true;
        } else if (inTrusted_) {
            trustedDamaged_ = true;
        }
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) {
            readingAddresses_ = false;
            inTrusted_ = false;
        }
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The value of receive_from as the file spells it; absent when the member
    // is missing or not a string.
    const std::optional<std::string>& receiveFrom() const { return receiveFrom_; }
    bool receiveFromSeen() const { return receiveFromSeen_; }
    // The entries of trusted_devices as the file has them, unchecked.
    const std::vector<TrustedDevice>& devices() const { return devices_; }
    // Whether trusted_devices held anything but objects of strings.
    bool trustedDamaged() const { return trustedDamaged_; }

private:
    enum class Member { other, receiveFrom, trustedDevices };

    // A value that is neither a string nor a flag: inside trusted_devices (or
    // as its value) it is damage to repair.
    bool other() {
        if (inTrusted_ || (depth_ == 1 && member_ == Member::trustedDevices)) trustedDamaged_ = true;
        return true;
    }

    std::string* fieldNamed(std::string_view name) {
        if (memberMatches(name, "instance_id")) return &config_.instanceId;
        if (memberMatches(name, "device_id")) return &config_.deviceId;
        if (memberMatches(name, "device_name")) return &config_.deviceName;
        if (memberMatches(name, "language")) return &config_.language;
        if (memberMatches(name, "receive_folder")) return &config_.receiveFolder;
        return nullptr;
    }
    std::optional<int>* numberNamed(std::string_view name) {
        if (memberMatches(name, "window_left")) return &left_;
        if (memberMatches(name, "window_top")) return &top_;
        if (memberMatches(name, "window_width")) return &width_;
        if (memberMatches(name, "window_height")) return &height_;
        return nullptr;
    }
    // A number out of range makes its member unknown (a later duplicate may
    // still give it).
    void takeNumber(std::int64_t value) {
        if (depth_ != 1 || !topIsObject_ || number_ == nullptr) return;
        if (value < -kMaxWindowCoordinate || value > kMaxWindowCoordinate) {
            number_->reset();
        } else {
            *number_ = static_cast<int>(value);
        }
    }
    bool* flagNamed(std::string_view name) {
        if (memberMatches(name, "window_maximized")) return &maximized_;
        if (memberMatches(name, "mark_received_files")) return &config_.markReceivedFiles;
        if (memberMatches(name, "start_with_windows")) return &config_.startWithWindows;
        if (memberMatches(name, "keep_running_when_closed")) return &config_.keepRunningWhenClosed;
        if (memberMatches(name, "receive_on_public_networks")) return &config_.receiveOnPublicNetworks;
        return nullptr;
    }

    // Only what receiverAddress accepts is taken, each once, up to the most
    // a file may name; the rest of a hand-edited list is skipped.
    void takeAddress(std::string_view typed) {
        std::optional<std::string> address = receiverAddress(typed);
        if (!address) return;
        std::optional<std::vector<std::string>> grown = withReceiverAddress(config_.receiverAddresses, *address);
        if (grown) config_.receiverAddresses = std::move(*grown);
    }

    Config& config_;
    bool addressesNamed_ = false;    // the member being read is receiver_addresses
    bool readingAddresses_ = false;  // inside its array
    int depth_ = 0;
    bool topIsObject_ = false;
    std::string* field_ = nullptr;
    bool* flag_ = nullptr;
    Member member_ = Member::other;
    std::optional<std::string> receiveFrom_;
    bool receiveFromSeen_ = false;
    bool inTrusted_ = false;
    TrustedDevice device_;
    std::string* deviceField_ = nullptr;
    std::vector<TrustedDevice> devices_;
    bool trustedDamaged_ = false;
    std::optional<int>* number_ = nullptr;
    std::optional<int> left_, top_, width_, height_;
    bool maximized_ = false;
};

// The trusted devices that can be used, in the file's order: a valid address,
// the hardware address in its normal form, a name cleaned as a device name
// (the address when it has none), no second entry for an address or a
// hardware address, at most kMaxTrustedDevices. True in `changed` when any
// entry needed a repair.
std::vector<TrustedDevice> usableDevices(const std::vector<TrustedDevice>& read, bool& changed) {
    std::vector<TrustedDevice> usable;
    for (const TrustedDevice& entry : read) {
        std::optional<std::string> hardware = normalHardwareAddress(entry.hardwareAddress);
        const bool repeated = std::any_of(usable.begin(), usable.end(), [&](const TrustedDevice& kept) {
            return kept.address == entry.address || (hardware && !hardware->empty() && kept.hardwareAddress == *hardware);
        });
        if (!validAddress(entry.address) || !hardware || repeated || usable.size() >= kMaxTrustedDevices) {
            changed = true;
            continue;
        }
        const bool unnamed = trimSpace(entry.name).empty();
        TrustedDevice device{entry.address, *hardware, unnamed ? entry.address : cleanName(entry.name)};
        if (device != entry) changed = true;
        usable.push_back(std::move(device));
    }
    return usable;
}

}  // namespace

std::string encodeConfig(const Config& config) {
    std::string out = "{\n";
    appendMember(out, "instance_id", config.instanceId);
    appendMember(out, "device_id", config.deviceId);
    appendMember(out, "device_name", config.deviceName);
    appendMember(out, "language", config.language);
    if (!config.receiveFolder.empty()) appendMember(out, "receive_folder", config.receiveFolder);
    if (!config.receiverAddresses.empty()) appendList(out, "receiver_addresses", config.receiverAddresses);
    if (const std::optional<WindowPlace>& place = config.window) {
        appendNumber(out, "window_left", place->left);
        appendNumber(out, "window_top", place->top);
        appendNumber(out, "window_width", place->width);
        appendNumber(out, "window_height", place->height);
        appendFlag(out, "window_maximized", place->maximized, false);
    }
    appendFlag(out, "mark_received_files", config.markReceivedFiles, false);
    appendFlag(out, "start_with_windows", config.startWithWindows, false);
    appendFlag(out, "keep_running_when_closed", config.keepRunningWhenClosed, false);
    appendMember(out, "receive_from", receiveFromName(config.receiveFrom));
    appendFlag(out, "receive_on_public_networks", config.receiveOnPublicNetworks, false);
    appendTrustedDevices(out, config.trustedDevices);
    out += "}\n";
    return out;
}

Config decodeConfig(std::string_view bytes) { return readConfig(bytes).value_or(Config{}); }

std::optional<Config> readConfig(std::string_view bytes, bool* needsRepair) {
    // JSON text never holds a raw NUL, but the parser takes one between two
    // tokens for the end of its input and would ignore whatever follows.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    // The parser refuses invalid UTF-8 outright; a settings file with a stray
    // byte in a name is still a settings file, so each such byte becomes U+FFFD
    // first (outside strings it stays a syntax error).
    const std::string text = toValidUtf8(bytes);
    Config read;
    ConfigReader reader(read);
    bool complete = false;
    try {
        complete = Json::sax_parse(text, &reader);
    } catch (const nlohmann::json::exception&) {
        complete = false;
    }
    // Only a file that is JSON from end to end counts: fields seen before a
    // syntax error are dropped.
    if (!complete) return std::nullopt;

    bool repair = reader.trustedDamaged();
    if (reader.receiveFromSeen()) {
        // Present but not one of the three: the careful choice, written back.
        std::optional<ReceiveFrom> from = reader.receiveFrom() ? receiveFromNamed(*reader.receiveFrom()) : std::nullopt;
        read.receiveFrom = from.value_or(ReceiveFrom::ask);
        if (!from || *reader.receiveFrom() != receiveFromName(*from)) repair = true;
    }
    read.trustedDevices = usableDevices(reader.devices(), repair);
    if (needsRepair != nullptr) *needsRepair = repair;
    read.window = reader.place();
    return read;
}

}  // namespace ambrix::config::detail
