/*
 * Turns a command line into paths and gets them to the one running instance, with the system
 * reached only through InstanceSystem. On the launching side readLaunch sorts the arguments, and
 * handOff encodes the paths once and repeats the same record until it owns the mutex, gets an
 * answer or runs out of time. On the receiving side decodeForwardRequest checks the record's shape
 * and Inbox::record its ID and limits. The 32-bit answer travels back through deliver, and outcome
 * turns it into the launch's result. The request ID ties the sides together: it must stay the same
 * over all attempts, so that a repeat is not recorded twice.
 */
#include "desktop/handoff.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/crypto.h"
#include "base/fs.h"
#include "config/config.h"
#include "i18n/message.h"

namespace ambrix::desktop {
namespace {

using Json = nlohmann::json;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first: the byte 0xA7 becomes "a7", and 0x05 keeps its zero as "05".
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// The strings of a JSON array; nothing when any element is not a string.
std::optional<std::vector<std::string>> stringArray(const Json& array) {
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const Json& element : array) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The answer a completed delivery stands for.
Acquired outcome(std::uint64_t answer) {
    // Compared at the full 64 bits, so a result that merely shares its low half with
    // kAnswerRecorded (0x41585941) does not pass for it. kAnswerRefused, being 0, ends as
    // ipc.incompatible along with every unknown value.
    if (answer == kAnswerRecorded) return {.mutex = 0, .forwarded = true, .error = {}};
    if (answer == kAnswerInboxFull) return {.mutex = 0, .forwarded = false, .error = i18n::newError("ipc.busy")};
    return {.mutex = 0, .forwarded = false, .error = i18n::newError("ipc.incompatible")};
}

}  // namespace

std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog, std::string_view settingsPath) {
    // The limit is one byte above the permitted size, so a file of exactly 1048576 bytes is
    // accepted, while a longer one cannot pass for a complete file cut at the limit.
    Result<std::string> bytes = fs::readSmallFile(settingsPath, kMaxLauncherSettingsBytes + 1);
    if (!bytes || bytes->size() > kMaxLauncherSettingsBytes) return catalog.select("en");
    // Read as config::Load reads it, so that this language is the one the
    // window will show once it has loaded the same file.
    return catalog.select(config::parse(*bytes).language);
}

std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog) {
    Result<std::string> path = config::filePath();
    if (!path) return catalog.select("en");
    return launcherLanguage(catalog, *path);
}

LaunchMode launchMode(const std::vector<std::string>& args) {
    if (args.empty()) return LaunchMode::window;
    if (args.front() == "--version") return LaunchMode::version;
    if (args.front() == "--uninstall-cleanup") return LaunchMode::uninstallCleanup;
    if (args.front() == "--allow-firewall") return LaunchMode::allowFirewall;
    // "--background", "--send" and unknown options land here as well; readLaunch and launchPaths
    // tell them apart or reject them.
    return LaunchMode::window;
}

Result<std::vector<std::string>> launchPaths(const std::vector<std::string>& args) {
    if (args.empty()) return std::vector<std::string>{};
    auto first = args.begin();
    if (*first == "--send-from-explorer" || *first == "--send") {
        if (args.size() == 1) return i18n::newError("ipc.no_files");
        ++first;
    } else if (first->starts_with("--")) {
        return i18n::newError("ipc.unknown_argument", "argument", *first);
    }
    // Counted after the option is skipped: "--send" with 5000 paths passes although there are 5001
    // arguments, and one path more fails.
    if (static_cast<std::size_t>(args.end() - first) > kMaxLaunchPaths) return i18n::newError("ipc.too_many");
    return std::vector<std::string>(first, args.end());
}

Result<Launch> readLaunch(const std::vector<std::string>& args) {
    // Must be tested before launchPaths, which would reject "--background" as an unknown option.
    if (!args.empty() && args.front() == "--background") {
        if (args.size() > 1) return i18n::newError("ipc.unknown_argument", "argument", args[1]);
        return Launch{.paths = {}, .background = true};
    }
    Result<std::vector<std::string>> paths = launchPaths(args);
    if (!paths) return paths.error();
    return Launch{.paths = std::move(*paths), .background = false};
}

std::vector<std::string> absoluteLaunchPaths(std::vector<std::string> paths,
                                             const std::function<Result<std::string>(std::string_view)>& absolute) {
    for (std::string& path : paths) {
        if (Result<std::string> made = absolute(path)) path = std::move(*made);
    }
    return paths;
}

std::string encodeForwardRequest(std::string_view id, const std::vector<std::string>& paths) {
    Json record = Json::object();
    record["id"] = std::string(id);
    record["paths"] = paths.empty() ? Json(nullptr) : Json(paths);
    // Paths come from the command line; one that is not valid UTF-8 must
    // not stop the launch.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ForwardRequest> decodeForwardRequest(std::string_view bytes) {
    // A raw NUL is never part of JSON text, but the reader would take it for
    // the end of its input and ignore whatever follows.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    // Invalid UTF-8 and trailing content make the parse fail; no exceptions.
    Json record = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // With exceptions off, a failed parse gives a discarded value. The object test must come
    // before the lookups by member name.
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    auto id = record.find("id");
    if (id == record.end() || !id->is_string()) return std::nullopt;
    ForwardRequest request{.id = id->get<std::string>(), .paths = {}};
    if (auto paths = record.find("paths"); paths != record.end() && !paths->is_null()) {
        if (!paths->is_array()) return std::nullopt;
        std::optional<std::vector<std::string>> strings = stringArray(*paths);
        if (!strings) return std::nullopt;
        request.paths = std::move(*strings);
    }
    return request;
}

bool validRequestID(std::string_view id) {
    return id.size() == kRequestIDLength && std::ranges::all_of(id, isHexDigit);
}

Result<std::string> newRequestID() {
    // Each byte gives two digits, so half of kRequestIDLength makes an ID that validRequestID
    // accepts.
    std::array<std::uint8_t, kRequestIDLength / 2> random{};
    if (Error error = randomBytes(random)) return error;
    return lowerHex(random);
}

std::uint32_t Inbox::record(const ForwardRequest& request) {
    // Checked first, so only valid IDs are ever remembered. The repeat test that follows precedes
    // the room test, so a launch that missed its answer still learns of its success when the inbox
    // has filled up since.
    if (!validRequestID(request.id) || request.paths.size() > kMaxForwardPaths) return kAnswerRefused;
    // A launch that repeats a delivery whose answer it missed.
    if (seen_.contains(request.id)) return kAnswerRecorded;
    // With 4990 paths waiting, 10 more fit and 11 do not. Nothing has been changed up to here, so
    // a record turned away as full can be sent again under the same ID.
    if (paths_.size() + request.paths.size() > kMaxInboxPaths) return kAnswerInboxFull;
    // seen_ answers lookups and order_ keeps the age; both must hold the same IDs.
    seen_.insert(request.id);
    order_.push_back(request.id);
    if (order_.size() > kMaxRememberedRequests) {
        // The set's entry goes first, because erasing from order_ destroys the string used as the
        // key.
        seen_.erase(order_.front());
        order_.erase(order_.begin());
    }
    paths_.insert(paths_.end(), request.paths.begin(), request.paths.end());
    // Set even for a record without paths: starting the program again with no files still asks for
    // the window.
    focus_ = true;
    return kAnswerRecorded;
}

Result<Handle> acquireIfFirst(InstanceSystem& system) {
    Result<InstanceSystem::Mutex> mutex = system.createInstanceMutex();
    if (!mutex) return mutex.error();
    if (!mutex->existed) return mutex->handle;
    // An open handle keeps the named mutex alive. Kept here, it would make later launches see an
    // instance even after the real one had ended.
    system.closeHandle(mutex->handle);
    return Handle{0};
}

Acquired handOff(const std::vector<std::string>& paths, std::string_view id, InstanceSystem& system,
                 const ForwardTiming& timing) {
    const std::string payload = encodeForwardRequest(id, paths);
    if (payload.size() > kMaxForwardBytes) {
        return {.mutex = 0, .forwarded = false, .error = i18n::newError("ipc.too_many")};
    }
    // Fixed once, before the first attempt, so the pauses and deliveries all count against the
    // same limit.
    const SteadyClock::time_point deadline = system.now() + timing.deadline;
    for (;;) {
        Result<InstanceSystem::Mutex> mutex = system.createInstanceMutex();
        if (!mutex) return {.mutex = 0, .forwarded = false, .error = mutex.error()};
        if (!mutex->existed) return {.mutex = mutex->handle, .forwarded = false, .error = {}};
        // The mutex only marks the instance; this process never holds it.
        system.closeHandle(mutex->handle);
        if (std::optional<std::uint64_t> answer = system.deliver(payload, timing.deliveryMillis)) {
            return outcome(*answer);
        }
        // Tested only after an attempt, so at least one is made even with a deadline of zero. The
        // total can run over: a check just before 25000 ms still allows a pause of 120 ms and a
        // delivery of up to 2000 ms.
        if (system.now() >= deadline) {
            return {.mutex = 0, .forwarded = false, .error = i18n::newError("ipc.no_confirmation")};
        }
        system.pause(timing.pause);
    }
}

}  // namespace ambrix::desktop
