#include "config/config.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "base/utf.h"
#include "config/config_detail.h"
#include "config/config_platform.h"
#include "i18n/message.h"

namespace ambrix::config {
namespace {

constexpr std::string_view kFolderName = "Ambrix";
constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kTempPrefix = "config-";
constexpr std::string_view kTempSuffix = ".tmp";
// Names are random 32-bit numbers, so a collision is rare; a folder where many
// names in a row are taken has something else wrong with it.
constexpr int kTempNameAttempts = 100;
// Copies of damaged settings files kept at most: config.json.bad to .bad-9.
constexpr int kDamagedCopies = 9;
// Ours are a few hundred bytes; a larger file is read as unreadable, so that
// it is never repaired (and cut) by a new one.
constexpr std::size_t kMaxFileBytes = 16 << 20;

constexpr std::string_view kDefaultName = "Windows";
constexpr std::size_t kMaxNameUnits = 100;  // UTF-16 code units
constexpr std::string_view kDefaultLanguage = "en";

constexpr std::uint32_t kDeviceIDLimit = 1'000'000;
// Each draw is accepted with a chance of 1000000/1048576; failing this many
// times in a row means the random source is broken.
constexpr int kDeviceIDDraws = 64;

constexpr char kHexDigits[] = "0123456789abcdef";

using SaveStep = StoreOptions::SaveStep;

// --- the failing step of tests ---------------------------------------------------

Error injectedFault(const StoreOptions& options, SaveStep step) {
    if (options.failAt != step) return Error();
    return makeError("injected failure for a test");
}

// --- location -----------------------------------------------------------------

Result<std::string> settingsFolder() {
    std::string base = detail::userConfigFolder();
    if (base.empty()) base = detail::userHomeFolder();
    if (base.empty()) return i18n::newError("error.config_dir");
    return fs::join(base, kFolderName);
}

// --- completion ---------------------------------------------------------------

Error completeIdentity(Config& config) {
    if (!validInstanceID(config.instanceId)) {
        Result<std::string> id = detail::newInstanceID();
        if (!id.ok()) return id.error();
        config.instanceId = std::move(*id);
    }
    if (!validDeviceID(config.deviceId)) {
        Result<std::string> id = detail::newDeviceID();
        if (!id.ok()) return id.error();
        config.deviceId = std::move(*id);
    }
    return Error();
}

void completeSettings(Config& config) {
    // A name that was read stays as the user wrote it; only a generated one is cleaned.
    if (config.deviceName.empty()) config.deviceName = cleanName(detail::hostName());
    // Only a missing language is filled in; one the file holds stays as it is,
    // surrounding blanks included, so that loading never rewrites a file that
    // needs no repair.
    if (trimSpace(config.language).empty()) config.language = std::string(kDefaultLanguage);
}

// --- reading ------------------------------------------------------------------

// The bytes of the settings file; a locked file is tried again for a moment.
Result<std::string> readSettingsFile(const std::string& path, const StoreOptions& options) {
    const int tries = std::max(1, options.lockedReadTries);
    for (int attempt = 1;; ++attempt) {
        Result<std::string> bytes = fs::readSmallFile(path, kMaxFileBytes + 1);
        if (bytes.ok() && bytes->size() > kMaxFileBytes) return makeError("read " + path + ": larger than 16 MiB");
        if (bytes.ok() || fs::conditionOf(bytes.error()) != fs::Condition::inUse || attempt >= tries) return bytes;
        std::this_thread::sleep_for(options.lockedReadPause);
    }
}

bool isBlank(std::string_view bytes) { return trimSpace(bytes).empty(); }

// --- saving -------------------------------------------------------------------

Result<std::string> tempName() {
    std::array<std::uint8_t, 4> random{};
    if (Error error = randomBytes(random)) return error;
    std::uint32_t number = (std::uint32_t{random[0]} << 24) | (std::uint32_t{random[1]} << 16) |
                           (std::uint32_t{random[2]} << 8) | random[3];
    return std::string(kTempPrefix) + std::to_string(number) + std::string(kTempSuffix);
}

Result<fs::File> createTempFile(const std::string& folder, const StoreOptions& options) {
    if (Error error = injectedFault(options, SaveStep::createTemp)) return error;
    Error last;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        Result<std::string> name = tempName();
        if (!name.ok()) return name.error();
        Result<fs::File> file = fs::createExclusive(fs::join(folder, *name), fs::Access::owner);
        if (file.ok() || fs::conditionOf(file.error()) != fs::Condition::exists) return file;
        last = file.error();
    }
    return last;
}

// Writes, flushes and closes; the file is closed whatever happens. The flush
// comes first so that a crash after the rename cannot leave an empty file.
Error writeAndClose(fs::File& file, std::string_view bytes, const StoreOptions& options) {
    Error error = injectedFault(options, SaveStep::write);
    if (!error) error = file.write(asBytes(bytes)).err;
    if (!error) error = injectedFault(options, SaveStep::flush);
    if (!error) error = file.flush();
    Error closeError = file.close();
    if (!closeError) closeError = injectedFault(options, SaveStep::close);
    return error ? error : closeError;
}

// Keeps the bytes of a settings file that is not JSON beside it, as
// "config.json.bad" (or "config.json.bad-2" up to "-9" when taken), before
// the repair replaces it: the user's own text is never lost.
Error keepDamagedCopy(const std::string& folder, std::string_view bytes) {
    Error last;
    for (int number = 1; number <= kDamagedCopies; ++number) {
        std::string name = std::string(kFileName) + ".bad";
        if (number > 1) name += "-" + std::to_string(number);
        const std::string path = fs::join(folder, name);
        Result<fs::File> file = fs::createExclusive(path, fs::Access::owner);
        if (!file.ok()) {
            if (fs::conditionOf(file.error()) != fs::Condition::exists) return file.error();
            last = file.error();
            continue;
        }
        // A failing step of the tests is one of save's, not of this copy.
        Error error = writeAndClose(*file, bytes, StoreOptions{});
        if (error) (void)fs::remove(path);
        return error;
    }
    return last;
}

}  // namespace

namespace detail {

Result<std::string> newInstanceID() {
    std::array<std::uint8_t, 16> bytes{};
    if (Error error = randomBytes(bytes)) return error;
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHexDigits[bytes[i] >> 4];
        id += kHexDigits[bytes[i] & 0x0F];
    }
    return id;
}

Result<std::string> newDeviceID() {
    // 20 random bits give 0 to 1048575; numbers from the limit on are drawn
    // again, so that every number below it is equally likely (no modulo bias).
    for (int draw = 0; draw < kDeviceIDDraws; ++draw) {
        std::array<std::uint8_t, 3> bytes{};
        if (Error error = randomBytes(bytes)) return error;
        std::uint32_t number =
            (std::uint32_t{bytes[0] & 0x0Fu} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
        if (number >= kDeviceIDLimit) continue;
        std::string digits(6, '0');
        for (std::size_t i = digits.size(); i-- > 0; number /= 10) digits[i] = static_cast<char>('0' + number % 10);
        return digits;
    }
    return makeError("the system random source gave no number below 1000000");
}

}  // namespace detail

Result<std::string> filePath() {
    Result<std::string> folder = settingsFolder();
    if (!folder.ok()) return folder.error();
    return fs::join(*folder, kFileName);
}

Config parse(std::string_view bytes) { return detail::decodeConfig(bytes); }

LoadResult load(const StoreOptions& options) {
    Result<std::string> path = filePath();
    if (!path.ok()) return {Config{}, path.error()};

    // Only a missing file counts as empty. One that exists but cannot be
    // read (locked, no permission) holds this installation's identity: it is
    // never replaced, and the program cannot start without it.
    Config read;
    Result<std::string> bytes = readSettingsFile(*path, options);
    if (!bytes.ok()) {
        if (fs::conditionOf(bytes.error()) != fs::Condition::notFound) {
            return {Config{}, i18n::newError("error.config_unreadable", "path", *path, "error", bytes.error())};
        }
    }
    bool needsRepair = false;
    std::optional<Config> parsed = bytes.ok() ? detail::readConfig(*bytes, &needsRepair) : std::nullopt;
    if (parsed) {
        read = std::move(*parsed);
    } else if (bytes.ok() && !isBlank(*bytes)) {
        Result<std::string> folder = settingsFolder();
        Error kept = folder.ok() ? keepDamagedCopy(*folder, *bytes) : folder.error();
        if (kept) return {Config{}, i18n::newError("error.config_unreadable", "path", *path, "error", kept)};
    }

    Config completed = read;
    if (Error error = completeIdentity(completed)) return {Config{}, error};
    completeSettings(completed);
    // A file made now (none, blank or not JSON) asks before taking files from
    // strangers; one that was read keeps what it says.
    if (!parsed) completed.receiveFrom = ReceiveFrom::ask;

    if (completed != read || needsRepair) {
        if (Error error = save(completed, options)) return {completed, error};
    }
    return {completed, Error()};
}

Error save(const Config& config, const StoreOptions& options) {
    Result<std::string> folder = settingsFolder();
    if (!folder.ok()) return folder.error();
    if (Error error = injectedFault(options, SaveStep::createFolder)) return error;
    if (Error error = fs::createFolders(*folder, fs::Access::owner)) return error;

    const std::string bytes = detail::encodeConfig(config);
    Result<fs::File> temp = createTempFile(*folder, options);
    if (!temp.ok()) return temp.error();
    const std::string tempPath = temp->path();

    Error error = writeAndClose(*temp, bytes, options);
    if (!error) error = injectedFault(options, SaveStep::rename);
    if (!error) error = fs::replace(tempPath, fs::join(*folder, kFileName));
    // After a successful rename the temporary name is gone; on any failure it
    // must not stay behind. A failed delete changes nothing for the caller.
    if (error) (void)fs::remove(tempPath);
    return error;
}

std::string cleanName(std::string_view name) {
    const std::string_view trimmed = trimSpace(name);
    std::string cleaned;
    std::size_t units = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        const DecodedRune decoded = decodeRune(trimmed, i);
        const std::size_t width = decoded.rune > 0xFFFF ? 2 : 1;
        if (units + width > kMaxNameUnits) break;
        units += width;
        // Control and invisible format characters (bidi overrides, zero-width
        // spaces) would make a name look different from what it is.
        const bool hidden = isControl(decoded.rune) || isFormat(decoded.rune);
        appendUtf8(cleaned, hidden ? U' ' : decoded.rune);
        i += decoded.width;
    }
    const std::string_view result = trimSpace(cleaned);
    return std::string(result.empty() ? kDefaultName : result);
}

bool validInstanceID(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t hyphen : {8, 13, 18, 23}) {
        if (id[hyphen] != '-') return false;
    }
    std::size_t digits = 0;
    for (char c : id) {
        if (c == '-') continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
        ++digits;
    }
    return digits % 2 == 0;
}

std::string_view receiveFromName(ReceiveFrom from) {
    switch (from) {
        case ReceiveFrom::everyone: return "everyone";
        case ReceiveFrom::ask: return "ask";
        case ReceiveFrom::trusted: return "trusted";
    }
    return "ask";
}

std::optional<ReceiveFrom> receiveFromNamed(std::string_view name) {
    for (ReceiveFrom from : {ReceiveFrom::everyone, ReceiveFrom::ask, ReceiveFrom::trusted}) {
        if (name == receiveFromName(from)) return from;
    }
    return std::nullopt;
}

bool validAddress(std::string_view address) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        int value = 0;
        while (i < address.size() && address[i] >= '0' && address[i] <= '9' && i - start < 3) {
            value = value * 10 + (address[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && address[start] == '0')) return false;
        if (++parts == 4) return i == address.size();
        if (i >= address.size() || address[i] != '.') return false;
        ++i;
    }
}

std::optional<std::string> normalHardwareAddress(std::string_view address) {
    if (address.empty()) return std::string();
    constexpr std::size_t kPairs = 6;
    if (address.size() != kPairs * 3 - 1) return std::nullopt;
    std::string normal;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return std::nullopt;
            normal += ':';
            continue;
        }
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
        normal += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return normal;
}

bool validDeviceID(std::string_view id) {
    if (id.size() != 6) return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool dottedIPv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (!isAsciiDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++parts > 4) return false;
        start = end + 1;
    }
    return parts == 4;
}

bool validHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    bool onlyDigits = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!isAsciiDigit(c) && !isAsciiLetter(c) && c != '-') return false;
            if (!isAsciiDigit(c)) onlyDigits = false;
        }
        start = end + 1;
    }
    return !onlyDigits;
}

}  // namespace

std::optional<std::string> receiverAddress(std::string_view typed) {
    std::string text(trimSpace(typed));
    if (dottedIPv4(text)) return text;
    if (!validHostName(text)) return std::nullopt;
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<std::vector<std::string>> withReceiverAddress(std::vector<std::string> addresses,
                                                           std::string_view address) {
    if (addresses.size() >= kMaxReceiverAddresses) return std::nullopt;
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return std::nullopt;
    addresses.emplace_back(address);
    return addresses;
}

}  // namespace ambrix::config
