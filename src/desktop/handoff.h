// The command line and the single-instance hand-off, as far as they need no
// Windows: the launch arguments, the record a second launch hands to the
// running instance, how the running instance records it in its inbox, the
// retry loop of the launching side over a narrow system interface, and the
// language of the messages shown before any window exists. The Win32 side is
// in two places: the launching side (mutex, window lookup, copy-data message)
// and the memory reads in handoff_win32; the running window's side (reading a
// copy-data message into its inbox) in app/handoff_window_win32.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "i18n/catalog.h"
#include "i18n/language.h"
#include "selection/files.h"

namespace ambrix::desktop {

// A system handle (a mutex, a window) as a number, as the window layer keeps it.
using Handle = std::uintptr_t;

// The mutex that marks the running instance, one per Windows logon.
inline constexpr std::string_view kInstanceMutex = "Local\\Ambrix.Windows.Receiver.1";

// The window class of the running instance's window, which a second launch
// looks for to hand its paths over.
inline constexpr std::string_view kInstanceWindowClass = "AmbrixNativeWindow";

// Paths one command line may carry.
inline constexpr std::size_t kMaxLaunchPaths = 5000;
// Largest hand-off record in bytes; a record is never empty.
inline constexpr std::size_t kMaxForwardBytes = 524288;
// Paths one record may carry, and paths that may wait in the inbox with the
// new record's included.
inline constexpr std::size_t kMaxForwardPaths = 5000;
inline constexpr std::size_t kMaxInboxPaths = 5000;
// Request IDs the running instance remembers; the oldest goes first.
inline constexpr std::size_t kMaxRememberedRequests = 8192;
// A request ID: 32 hexadecimal digits (16 random bytes).
inline constexpr std::size_t kRequestIDLength = 32;

// A 32-bit code whose bytes, from the top one down, are the four letters.
constexpr std::uint32_t fourLetterCode(char a, char b, char c, char d) {
    return std::uint32_t{static_cast<unsigned char>(a)} << 24 | std::uint32_t{static_cast<unsigned char>(b)} << 16 |
           std::uint32_t{static_cast<unsigned char>(c)} << 8 | std::uint32_t{static_cast<unsigned char>(d)};
}
// The tag of a hand-off copy-data message.
inline constexpr std::uint32_t kRequestTag = fourLetterCode('A', 'X', 'Q', '1');  // 0x41585131
// The answers of the running instance.
inline constexpr std::uint32_t kAnswerRecorded = fourLetterCode('A', 'X', 'Y', 'A');  // recorded, now or before
inline constexpr std::uint32_t kAnswerInboxFull = fourLetterCode('A', 'X', 'N', 'O');  // nothing recorded
inline constexpr std::uint32_t kAnswerRefused = 0;  // bad tag, size, record or ID, or closing

// The private window message that asks the window to empty its inbox
// (WM_APP + 41).
inline constexpr unsigned kInboxMessage = 0x8000 + 41;

// The most of the settings file that launcherLanguage reads.
inline constexpr std::size_t kMaxLauncherSettingsBytes = 1 << 20;

// The language for messages shown before the window exists: the catalogue's
// Select of the member "language" of the settings file at `settingsPath`,
// read by the same rules as config::Load (member names in any letter case, the
// last duplicate winning). Every problem (no file, unreadable, not JSON, no
// such member, a language nobody provides) gives English. Reads at most
// kMaxLauncherSettingsBytes; a longer file counts as damaged.
std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog, std::string_view settingsPath);
// The same for the user's settings file (config::Path); English when there
// is no settings location.
std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog);

// What a launch asks for, from its first argument: "--version" shows the
// version, "--uninstall-cleanup" removes this copy's registry entries for the
// uninstaller (uninstall_cleanup.h), "--allow-firewall" lets phones through
// Windows Firewall to this copy (firewall.h, run by an administrator; the
// arguments after it are its own), anything else is for the window and
// launchPaths. These options are settled before the hand-off, so they
// neither open a window nor reach a running instance; arguments after the
// first two are ignored. Options are matched exactly, letter case included.
enum class LaunchMode { window, version, uninstallCleanup, allowFirewall };
LaunchMode launchMode(const std::vector<std::string>& args);

// The paths to send from the arguments after the program name: none; "--send"
// or "--send-from-explorer" followed by paths; or paths only, the first not
// starting with "--". Only the first argument is an option; every later one is
// a path, even one starting with "--". Paths are passed on unchanged. Fails
// with the LocalErrors ipc.no_files (an option with nothing after it),
// ipc.unknown_argument {argument} or ipc.too_many (more than kMaxLaunchPaths).
Result<std::vector<std::string>> launchPaths(const std::vector<std::string>& args);

// What a launch asks for: files to send (see launchPaths), or, with
// "--background" as its only argument, to start hidden in the notification
// area (as the logon entry starts the program).
struct Launch {
    std::vector<std::string> paths;
    bool background = false;
};

// The launch the arguments after the program name ask for. "--background"
// with anything after it fails with ipc.unknown_argument naming the first
// argument after it; every other command line is read by launchPaths.
Result<Launch> readLaunch(const std::vector<std::string>& args);

// The launch paths made absolute where they were given, against this
// process's current folder, before they are handed to a running instance that
// has a current folder of its own. A path that cannot be made absolute (empty,
// holding U+0000, refused by the system) is passed on as given, for the
// running instance to refuse with its reason. `absolute` is
// selection::AbsolutePath outside tests.
std::vector<std::string> absoluteLaunchPaths(
    std::vector<std::string> paths,
    const std::function<Result<std::string>(std::string_view)>& absolute = selection::absolutePath);

// The hand-off record: the request's identity and the paths, in order.
struct ForwardRequest {
    std::string id;
    std::vector<std::string> paths;
    friend bool operator==(const ForwardRequest&, const ForwardRequest&) = default;
};

// The record as compact UTF-8 JSON: {"id":"…","paths":[…]}, with "paths" null
// when there are none. Invalid UTF-8 in a path is written as U+FFFD. Never fails.
std::string encodeForwardRequest(std::string_view id, const std::vector<std::string>& paths);

// The record held by `bytes`: one JSON object, nothing after it, with a
// string "id" and "paths" an array of strings, null or absent (no paths).
// Other members are ignored. Nothing when the bytes are anything else. The ID
// is not checked here (validRequestID).
std::optional<ForwardRequest> decodeForwardRequest(std::string_view bytes);

// Exactly kRequestIDLength hexadecimal digits, either letter case.
bool validRequestID(std::string_view id);

// 16 bytes from the cryptographic random source as 32 lower-case hex digits.
// Fails with the random source's error.
Result<std::string> newRequestID();

// The running window's inbox: paths other instances handed over, waiting for
// the message loop, whether the window should come to the front, and the IDs
// of the requests already recorded (at most kMaxRememberedRequests, oldest
// forgotten first). GUI thread only.
class Inbox {
public:
    // The running instance's side of one delivered record, once it is
    // decoded: refused (kAnswerRefused) when the ID is not valid or the record
    // carries more than kMaxForwardPaths paths; kAnswerRecorded, changing
    // nothing, when the ID was recorded before; kAnswerInboxFull, changing
    // nothing, when the inbox would then hold more than kMaxInboxPaths paths.
    // Otherwise remembers the ID, appends the paths, asks for the front and
    // answers kAnswerRecorded.
    std::uint32_t record(const ForwardRequest& request);
    // Whether a request of that ID was recorded (and is still remembered).
    bool remembers(const std::string& id) const { return seen_.contains(id); }
    std::size_t rememberedCount() const { return order_.size(); }

    // The paths waiting, in order; the inbox keeps none of them.
    std::vector<std::string> takePaths() { return std::exchange(paths_, {}); }
    // Whether the window was asked to come to the front; asks no more.
    bool takeFocus() { return std::exchange(focus_, false); }
    // Whether anything waits: paths or the request for the front.
    bool waiting() const { return !paths_.empty() || focus_; }
    std::size_t waitingPaths() const { return paths_.size(); }

private:
    std::vector<std::string> paths_;
    bool focus_ = false;
    std::set<std::string> seen_;
    std::vector<std::string> order_;
};

// --- The launching side ---

// What acquireOrForward settles.
struct Acquired {
    Handle mutex = 0;        // set when this process is the running instance; held until it ends
    bool forwarded = false;  // the paths went to the instance that runs already
    Error error;             // a LocalError of ipc.*, or the system's error
};

// How long the launching side keeps trying. Tests shorten them.
struct ForwardTiming {
    std::chrono::milliseconds deadline{25000};  // the whole hand-off, from its start
    std::chrono::milliseconds pause{120};       // between two attempts
    unsigned deliveryMillis = 2000;             // one delivery to the running window
};

// The system services one hand-off attempt needs. The program uses Win32;
// tests script them.
class InstanceSystem {
public:
    virtual ~InstanceSystem() = default;
    struct Mutex {
        Handle handle = 0;
        bool existed = false;  // another instance had created it already
    };
    // Creates (or opens) kInstanceMutex, not owned. Fails with the system's error.
    virtual Result<Mutex> createInstanceMutex() = 0;
    virtual void closeHandle(Handle handle) = 0;
    // Hands `payload` to the running instance's window: its answer (the whole
    // result of its window procedure) when the delivery completed; nothing
    // when there is no window yet or it did not answer within `deliveryMillis`.
    virtual std::optional<std::uint64_t> deliver(std::string_view payload, unsigned deliveryMillis) = 0;
    virtual SteadyClock::time_point now() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// For a launch that hands nothing over (started hidden): this process becomes
// the running instance when none runs, and gets the mutex's handle; otherwise
// it closes the mutex again and gets 0, and should end without a word (the
// instance that runs already receives). Fails with the system's error.
Result<Handle> acquireIfFirst(InstanceSystem& system);

// Becomes the running instance or hands `paths` to it, with the request ID
// `id` on every attempt: fails with ipc.too_many when the record exceeds
// kMaxForwardBytes (before anything else is tried); then until the deadline,
// creates the mutex (its error is returned), returns the handle when it did not
// exist, else closes it again and delivers; an attempt without a completed
// delivery pauses and repeats, so a launch waits for an instance that is still
// starting and takes over from one that ended meanwhile. After the deadline
// fails with ipc.no_confirmation. A completed delivery ends the loop:
// kAnswerRecorded means forwarded, kAnswerInboxFull ipc.busy, anything else
// ipc.incompatible.
Acquired handOff(const std::vector<std::string>& paths, std::string_view id, InstanceSystem& system,
                 const ForwardTiming& timing);

}  // namespace ambrix::desktop
