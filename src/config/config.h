// The settings file: one JSON file per user that holds this installation's
// identity, the device name, the language and the receive folder. Nothing here
// keeps state or takes locks; the window calls it from its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::config {

// Whom this PC takes files from.
enum class ReceiveFrom {
    everyone,  // every well-formed file is saved
    ask,       // trusted devices without a question; any other after the user accepts
    trusted,   // trusted devices only; any other is declined at once
};

// A device whose files are taken without a question.
struct TrustedDevice {
    // Its IPv4 address in dotted decimal, as it was when it was trusted.
    std::string address;
    // Its hardware address ("02:1a:…", six lower-case hexadecimal pairs) when
    // it was on the same link; empty otherwise. With one, the trust follows
    // the device to a new address and is not given to another device at the
    // old one.
    std::string hardwareAddress;
    // The name shown for it: the name it announced as a receiver, else its address.
    std::string name;

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// At most this many trusted devices are kept; the file's later ones are dropped.
inline constexpr std::size_t kMaxTrustedDevices = 64;
// Where the window was when it last closed, in screen pixels: its normal (not
// maximised) rectangle, and whether it was maximised.
struct WindowPlace {
    int left = 0, top = 0, width = 0, height = 0;
    bool maximized = false;
    friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

// The largest coordinate or size a settings file may give the window; beyond
// it the place counts as unknown.
inline constexpr int kMaxWindowCoordinate = 1'000'000;

struct Config {
    // A UUID in its 36-character text form; the receiver announces it as its ID.
    std::string instanceId;
    // Exactly six decimal digits; the window appends " #" and these to the name.
    std::string deviceId;
    // The name under which this computer announces itself as a receiver.
    std::string deviceName;
    // The code of the chosen language, such as "en" or "ru".
    std::string language;
    // The folder for received files; empty means the window's default folder.
    std::string receiveFolder;
    // Whether received files get the mark of a file from another computer
    // (Windows' Zone.Identifier stream), so that Windows warns before a
    // received program runs and Office opens received documents in Protected
    // View. On unless the file says false.
    bool markReceivedFiles = true;
    // Whether the program starts hidden in the notification area when the user
    // logs on to Windows (the per-user Run entry follows it). Off unless the
    // file says true.
    bool startWithWindows = false;
    // Whether closing the window hides it to the notification area, receiving
    // going on. Off unless the file says true.
    bool keepRunningWhenClosed = false;
    // Where the window was; absent until it first closed, and when the file
    // gives no complete place (all four numbers, a positive size).
    std::optional<WindowPlace> window = std::nullopt;

    // The receivers the user added by address (member "receiver_addresses"):
    // each an IPv4 address or a host name as receiverAddress gives it, in the
    // order added, at most kMaxReceiverAddresses, no repeats. The scanner asks
    // each of them on every scan, besides its broadcasts.
    std::vector<std::string> receiverAddresses{};

    // Whom files are taken from. A file written before this choice existed
    // lacks the member and keeps "everyone", the behaviour its user chose; a
    // new file starts with "ask". A value the file spells in any other way is
    // repaired to "ask".
    ReceiveFrom receiveFrom = ReceiveFrom::everyone;
    // The devices trusted with "Always accept", oldest first, one per address
    // (and per hardware address).
    std::vector<TrustedDevice> trustedDevices{};
    // Whether adapters on networks that Windows marks public receive too. Off
    // unless the file says true.
    bool receiveOnPublicNetworks = false;

    friend bool operator==(const Config&, const Config&) = default;
};

// How the settings file is read and written. The program keeps the defaults;
// tests shorten the waits and make one step of save fail.
struct StoreOptions {
    // A file that another program holds locked is read again this often, this
    // far apart, before load gives up.
    int lockedReadTries = 10;
    std::chrono::milliseconds lockedReadPause{100};
    // The steps of save that can fail. With `failAt` set, every save fails at
    // that step with an error of its own, through the same clean-up as a real
    // failure there.
    enum class SaveStep { createFolder, createTemp, write, flush, close, rename };
    std::optional<SaveStep> failAt;
};

// What Load returns: the settings and an error side by side.
struct LoadResult {
    Config config;
    Error error;
};

// The full path (UTF-8) of the settings file: "Ambrix" and "config.json" under
// the user's configuration folder (Windows: %AppData%; elsewhere
// $XDG_CONFIG_HOME, else $HOME/.config), or under the home folder (%USERPROFILE%,
// $HOME) when there is none. Fails with the LocalError "error.config_dir" when
// neither is available. Creates nothing.
Result<std::string> filePath();

// Reads the settings file and completes what is missing or invalid: a new
// random instance ID and device number, the host name as device name, "en" as
// language. Text that is not JSON counts as an empty file; a member of the wrong
// type leaves just its own field empty; member names match without regard to
// letter case (Unicode simple folding), and a later duplicate member replaces an
// earlier one. A file that cannot be read counts as empty. A file completed this
// way is saved.
//
// Results:
// - no error: the complete Config;
// - the complete Config and an error: it could not be saved;
// - an empty Config and an error: no settings location (error.config_dir) or no
//   random identity.
LoadResult load(const StoreOptions& options = {});

// The settings held by the text of a settings file, read exactly as Load reads
// it, but neither completed nor saved: for a look at one member (such as the
// language) before the program has taken the file over.
Config parse(std::string_view bytes);

// Writes the settings to a new temporary file "config-<number>.tmp" beside the
// settings file, flushes it to the disk and renames it over the settings file,
// so a reader sees the old file or the new one, never a part. The folder and
// its missing parents are created readable by the owner only. Any failure
// leaves the old file as it was and no temporary file behind.
Error save(const Config& config, const StoreOptions& options = {});

// An acceptable device name, never empty: white space trimmed at both ends,
// control and format characters turned into blanks, invalid UTF-8 bytes into
// U+FFFD, cut to at most 100 UTF-16 code units, trimmed again; "Windows" when
// nothing is left.
std::string cleanName(std::string_view name);

// 36 bytes with hyphens at 8, 13, 18 and 23 and, once every hyphen is removed,
// an even number of hexadecimal digits (either letter case).
bool validInstanceID(std::string_view id);

// Exactly six ASCII digits.
bool validDeviceID(std::string_view id);

// Receivers a settings file may name by address; more are not read.
inline constexpr std::size_t kMaxReceiverAddresses = 32;

// The receiver address `typed` names, as the settings file keeps it, or
// nothing: white space trimmed at both ends; then either a dotted IPv4
// address (four decimal parts 0 to 255 without leading zeros: "192.168.1.23")
// or a host name (at most 253 characters in dot-separated labels of 1 to 63
// ASCII letters, digits and hyphens, no label starting or ending with a
// hyphen, not all digits and dots), written in lower case.
std::optional<std::string> receiverAddress(std::string_view typed);

// `addresses` with `address` added at the end, unless it is there already or
// the list holds kMaxReceiverAddresses; nothing when nothing changes.
std::optional<std::vector<std::string>> withReceiverAddress(std::vector<std::string> addresses,
                                                           std::string_view address);

// The settings file's spelling of a ReceiveFrom value, and back (absent for
// any other text).
std::string_view receiveFromName(ReceiveFrom from);
std::optional<ReceiveFrom> receiveFromNamed(std::string_view name);

// An IPv4 address in dotted decimal as the settings keep it: four numbers 0 to
// 255 without leading zeros.
bool validAddress(std::string_view address);
// A hardware address in the settings' form: six pairs of hexadecimal digits
// joined by ":" or "-", in either letter case, or empty (none known); absent
// for anything else.
std::optional<std::string> normalHardwareAddress(std::string_view address);

}  // namespace ambrix::config
