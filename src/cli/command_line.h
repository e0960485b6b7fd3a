// What the ambrix command line asks for: the command and its options, the
// usage texts, the version line and the exit codes. Nothing here touches the
// network, the settings or the terminal, so all of it is tested directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netlan/asking.h"
#include "netlan/sender.h"
#include "sendqueue/in_flight.h"

namespace ambrix::cli {

// The exit codes, also listed in the usage text (kExitCodesText).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// `send` found no receiver that answered, or none that matches --to.
inline constexpr int kExitNoReceiver = 3;
// `send` had some of its files confirmed and some not. When none was
// confirmed the code stays kExitFailure.
inline constexpr int kExitPartlySent = 4;

enum class Command { none, receive, discover, send };

// The command named by `word`, or Command::None.
Command commandNamed(std::string_view word);

// The usage of one command ("usage: ambrix send ..." with its options), or of
// the whole program with the exit codes for Command::None. Ends with a newline.
std::string usageText(Command command);

// "ambrix 1.0.0": the version of the top-level CMakeLists.txt.
std::string versionLine();

struct ReceiveOptions {
    std::string folder;
    std::string name;
    std::string id;
    // Whom files are taken from: everyone (as before there was a choice), ask
    // (the terminal asks for a device not trusted; with no terminal such a
    // file is declined), trusted.
    netlan::ReceivePolicy from = netlan::ReceivePolicy::everyone;
    // Addresses trusted for this run, besides the settings' trusted devices.
    std::vector<std::string> trust;
};

inline constexpr int kDefaultDiscoverySeconds = 4;

struct DiscoverOptions {
    int seconds = kDefaultDiscoverySeconds;
    bool watch = false;
    bool json = false;  // one JSON object per receiver and line (deviceJson)
    // --address, once per address (config::receiverAddress form): asked on
    // every scan besides the broadcasts and the settings file's addresses.
    std::vector<std::string> addresses;
};

struct SendOptions {
    std::string to;
    std::vector<std::string> addresses;  // as DiscoverOptions::addresses
    std::vector<std::string> files;
    int inFlight = 0;  // files under way at once at most, 1 to sendqueue::kMaxInFlight; 0: adapts
};

// What one command line asks for.
struct Invocation {
    enum class Action { run, help, version };
    Action action = Action::run;
    // The command to run, or whose usage to show (None: the whole program's).
    Command command = Command::none;
    ReceiveOptions receive{};
    DiscoverOptions discover{};
    SendOptions send{};
};

// A command line that cannot be carried out: what is wrong, and the usage to
// show with it.
struct UsageProblem {
    std::string text;
    Command command = Command::none;
};

struct ParsedCommandLine {
    Invocation invocation;               // meaningful only without a problem
    std::optional<UsageProblem> problem;
};

// Reads the arguments after the program name:
//   help [COMMAND] | --help [COMMAND] | -h [COMMAND]   the usage, on stdout
//   --version                                          the version line
//   COMMAND [OPTIONS]                                  the command
// Options take their value as "--option VALUE" or "--option=VALUE"; a value
// is taken as it is, even one that starts with "--". "--help" or "-h" where an
// option may stand asks for the command's usage, whatever else is there.
// "--" ends the options: every later argument is a file (send) or unexpected
// (receive, discover). send takes every other argument that does not start
// with "--" as a file, in order; a file whose name starts with "--" comes
// after "--" or with a folder part ("./--version").
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// "IP:PORT" (dotted IPv4, port 1 to 65535) as a direct target, or nothing.
std::optional<netlan::SendTarget> directTarget(std::string_view text);

}  // namespace ambrix::cli
