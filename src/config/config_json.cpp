// The settings file's JSON form. The writer is our own so that the bytes are
// exactly the documented layout; the reader is nlohmann's event parser, so that
// duplicate members and members of the wrong type are seen one by one, in order.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

    bool null() override { return true; }
    bool boolean(bool value) override {
        if (depth_ == 1 && topIsObject_ && flag_ != nullptr) *flag_ = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        takeNumber(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<number_unsigned_t>(kMaxWindowCoordinate)) takeNumber(static_cast<std::int64_t>(value));
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }

    bool string(string_t& value) override {
        if (depth_ == 1 && topIsObject_ && field_ != nullptr) *field_ = value;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            field_ = fieldNamed(name);
            flag_ = flagNamed(name);
            number_ = numberNamed(name);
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
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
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
        return nullptr;
    }

    Config& config_;
    int depth_ = 0;
    bool topIsObject_ = false;
    std::string* field_ = nullptr;
    bool* flag_ = nullptr;
    std::optional<int>* number_ = nullptr;
    std::optional<int> left_, top_, width_, height_;
    bool maximized_ = false;
};

}  // namespace

std::string encodeConfig(const Config& config) {
    std::string out = "{\n";
    appendMember(out, "instance_id", config.instanceId);
    appendMember(out, "device_id", config.deviceId);
    appendMember(out, "device_name", config.deviceName);
    appendMember(out, "language", config.language);
    if (!config.receiveFolder.empty()) appendMember(out, "receive_folder", config.receiveFolder);
    if (const std::optional<WindowPlace>& place = config.window) {
        appendNumber(out, "window_left", place->left);
        appendNumber(out, "window_top", place->top);
        appendNumber(out, "window_width", place->width);
        appendNumber(out, "window_height", place->height);
        appendFlag(out, "window_maximized", place->maximized, false);
    }
    appendFlag(out, "mark_received_files", config.markReceivedFiles, false);
    appendFlag(out, "start_with_windows", config.startWithWindows, false);
    appendFlag(out, "keep_running_when_closed", config.keepRunningWhenClosed, true);
    out += "}\n";
    return out;
}

Config decodeConfig(std::string_view bytes) { return readConfig(bytes).value_or(Config{}); }

std::optional<Config> readConfig(std::string_view bytes) {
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
    read.window = reader.place();
    return read;
}

}  // namespace ambrix::config::detail
