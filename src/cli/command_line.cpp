/*
 * Turns the words after the program name into a command ready to run, a request for help or the
 * version, or one usage problem, and holds the help texts. parseCommandLine picks the command from
 * the first word and gives the rest to readCommand, which lists the command's options as pointers
 * to their targets and lets readOptions fill them. Values are stored as text first and checked
 * only while no problem has been found, so the first problem is the one reported. A help request
 * among a command's options outranks that problem. Nothing is printed or run here: the outcome
 * goes back to the caller as a value. directTarget works apart from this and reads an IP:PORT text
 * into a send target.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "ambrix_version.h"
#include "config/config.h"

namespace ambrix::cli {
namespace {

// Follows kOverview in the general help. The usage of each command states its own exit codes again
// in other words, so a changed code has to be changed in both places.
constexpr std::string_view kExitCodesText =
    "Exit codes:\n"
    "  0  success: receive was stopped with Ctrl+C; discover listened to the\n"
    "     end (also when no receiver answered); send had every file confirmed\n"
    "  1  failure: the settings, the folder or the network could not be used,\n"
    "     or send had none of its files confirmed\n"
    "  2  usage error: an unknown command or option, a missing or bad value, no\n"
    "     file; also send when several receivers answered and --to must choose\n"
    "  3  send found no receiver: none answered, or none matches --to\n"
    "  4  send had some files confirmed and others not\n";

// Ends with an empty line because usageText puts kExitCodesText straight after it.
constexpr std::string_view kOverview =
    "usage: ambrix COMMAND [OPTIONS]\n"
    "\n"
    "The command-line front end of File sharing with Corvenna.\n"
    "\n"
    "Commands:\n"
    "  receive [--folder DIR] [--name NAME] [--id ID]\n"
    "      Receives files until Ctrl+C, with the window's settings.\n"
    "  discover [--seconds N] [--watch] [--json] [--address A]...\n"
    "      Lists the receivers that answer on the network.\n"
    "  send [--to RECEIVER] [--address A]... [--in-flight N] [--] FILE...\n"
    "      Sends files to one receiver, several under way at once.\n"
    "  help [COMMAND]\n"
    "      Shows this text, or the usage of one command (also: COMMAND --help).\n"
    "\n"
    "Options:\n"
    "  --version    shows the program's version\n"
    "  -h, --help   shows this text\n"
    "\n";

// The choices listed for --from have to match the names config::receiveFromNamed accepts and the
// message in readCommand.
constexpr std::string_view kReceiveUsage =
    "usage: ambrix receive [--folder DIR] [--name NAME] [--id ID]\n"
    "                      [--from everyone|ask|trusted] [--trust ADDRESS]...\n"
    "\n"
    "Receives files until Ctrl+C. Defaults come from the settings file the\n"
    "window uses: its receive folder (else the Downloads folder plus \"Ambrix\"),\n"
    "its device name and number as \"NAME #NUMBER\", and its instance ID.\n"
    "\n"
    "  --folder DIR   the folder received files are saved in\n"
    "  --name NAME    the name senders list this receiver under\n"
    "  --id ID        the instance ID it announces\n"
    "  --from WHOM    whom files are taken from: everyone (the default), ask\n"
    "                 (a device not trusted is asked about on the terminal:\n"
    "                 yes, no or always; without a terminal its files are\n"
    "                 declined) or trusted (trusted devices only)\n"
    "  --trust ADDRESS  trusts the device at this IPv4 address for this run,\n"
    "                 besides the trusted devices of the settings; repeatable\n"
    "  -h, --help     shows this text\n"
    "\n"
    "Exit codes: 0 stopped with Ctrl+C; 1 receiving could not start (settings,\n"
    "folder, network); 2 usage error.\n";

// The range 1 to 3600 is enforced in readCommand, and the default is whatever DiscoverOptions
// starts with; both are plain text here and must be kept in step by hand. The doubled backslashes
// print as one: a single one before a u would start a character escape in the literal.
constexpr std::string_view kDiscoverUsage =
    "usage: ambrix discover [--seconds N] [--watch] [--json] [--address A]...\n"
    "\n"
    "Lists the receivers that answer within N seconds, except this\n"
    "installation's own, one line each:\n"
    "  NAME  IP:PORT  via ADAPTER (OWN IP)  id \"ID\"\n"
    "A receiver heard on two adapters is listed once for each. Besides the\n"
    "broadcasts, the request goes to every receiver address the window added\n"
    "(the settings file's receiver_addresses) and to each --address; a\n"
    "receiver found there ends its line with \"added by address A\", and an\n"
    "address that cannot be looked up, reached or that stays silent is named\n"
    "on standard error.\n"
    "\n"
    "  --seconds N   listens N seconds, 1 to 3600 (default 4)\n"
    "  --address A   also asks the receiver at A, an IPv4 address or a host\n"
    "                name, through the adapter of the route toward it (for a\n"
    "                phone on another subnet, which broadcasts do not reach);\n"
    "                may be given again\n"
    "  --watch       prints each receiver the moment it first answers, after\n"
    "                the time since the scan started (\"+1.234 s  NAME ...\")\n"
    "  --json        for scripts: one JSON object per line and receiver, and\n"
    "                nothing else on standard output. Its members:\n"
    "                  id               the receiver's instance ID\n"
    "                  name             its name as listed, the text send --to\n"
    "                                   takes: what cannot be shown is escaped\n"
    "                                   (as \\n or \\u202e), a long name is cut\n"
    "                  address, port    its IPv4 address and TCP port\n"
    "                  interface        the name and index of this computer's\n"
    "                  interface_index  adapter that heard it, and this\n"
    "                  local_address    computer's address there\n"
    "                  added_as         (found at an added address only)\n"
    "                                   that address\n"
    "                  seconds          (--watch only) since the scan started\n"
    "                Any character outside ASCII is written as \\uXXXX.\n"
    "  -h, --help    shows this text\n"
    "\n"
    "Exit codes: 0 listened to the end, also when no receiver answered (then\n"
    "standard output stays empty and standard error says so); 1 the settings\n"
    "cannot be read; 2 usage error.\n";

// The limit of 64 is written out here, while readCommand checks against sendqueue::kMaxInFlight,
// so a new limit means editing this text too.
constexpr std::string_view kSendUsage =
    "usage: ambrix send [--to RECEIVER] [--address A]... [--in-flight N] [--] FILE...\n"
    "\n"
    "Sends the files to the receiver with that name, ID or address (found by\n"
    "discovery within 8 seconds), or straight to --to IP:PORT. Without --to, to\n"
    "the only receiver found. As many files are under way at once as the link\n"
    "holds (up to the receiver's 64 connections), each over a connection of\n"
    "its own, fewer when they are large (together at most 4 MiB still to send;\n"
    "a larger file goes alone), and fewer when the receiver has no room for\n"
    "more connections. A receiver that takes no connection is tried again for\n"
    "a few seconds. Each file's line comes in the order given.\n"
    "On a terminal one line shows the whole run (file N of M, bytes, rate,\n"
    "time left); otherwise plain lines.\n"
    "\n"
    "  --to RECEIVER  a name, ID or IP address as discover lists it, or IP:PORT\n"
    "  --address A    also asks the receiver at A (IPv4 address or host name),\n"
    "                 as discover --address does; may be given again\n"
    "  --in-flight N  N files under way at once at most, 1 to 64 (default: as\n"
    "                 many as the link holds); 1 starts each file once the one\n"
    "                 before it is confirmed\n"
    "  --             ends the options: every argument after it is a file, also\n"
    "                 one named \"--help\" (or give such a file as \"./--help\")\n"
    "  -h, --help     shows this text\n"
    "\n"
    "Exit codes: 0 every file was confirmed by the receiver; 1 a failure, or no\n"
    "file confirmed; 2 usage error, also when several receivers answered (choose\n"
    "one with --to); 3 no receiver answered, or none matches --to; 4 some files\n"
    "were confirmed and others not.\n";

// One option of a command: either it takes a value or it is a flag.
struct Option {
    // Compared whole with the argument up to its '=', so it includes the leading dashes.
    std::string_view name;
    // The targets belong to the caller and must outlive the readOptions call. An entry sets
    // exactly one of the three pointers. When an option with a single value is repeated, the last
    // value wins.
    std::string* value = nullptr;
    // readOptions tests this pointer before it looks for a value, so an entry that sets it never
    // consumes the next argument.
    bool* flag = nullptr;
    std::vector<std::string>* values = nullptr;  // an option that may be given again and again
};

// Matches the whole argument only: "--help=send" is not a help request and ends up as an unknown
// option.
bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// Adds the quotes and nothing else; the text stands between them as it was typed.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Needs an entry with `values` or `value` set, since `value` is dereferenced without a test;
// readOptions handles flags before it gets here.
void store(const Option& option, std::string value) {
    if (option.values) option.values->push_back(std::move(value));
    else *option.value = std::move(value);
}

// The addresses given with --address, each in the settings file's form; the
// problem with the first that is none.
std::optional<std::string> readAddresses(std::vector<std::string>& addresses) {
    // Rewrites the list in place and stops at the first bad entry, so earlier entries may already
    // be converted. That does no harm, because parseCommandLine drops the invocation when there is
    // a problem.
    for (std::string& address : addresses) {
        std::optional<std::string> read = config::receiverAddress(address);
        if (!read) return "--address takes an IPv4 address or a host name, not " + quoted(address);
        address = *read;
    }
    return std::nullopt;
}

// Reads one command's options into their targets and its other arguments
// into `rest`, in order; sets `help` when --help or -h stands where an option
// may. Returns the first problem; reading goes on after it, so that a later
// --help is still seen.
std::optional<std::string> readOptions(const std::vector<std::string>& arguments, std::span<const Option> options,
                                       std::vector<std::string>& rest, bool& help) {
    std::optional<std::string> problem;
    // Keeps the first problem and ignores later ones, which lets the loop run on without
    // overwriting it.
    auto note = [&problem](std::string text) {
        if (!problem) problem = std::move(text);
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Tested before the help request and the options, so that whatever follows is taken
        // unread: "send -- --help" sends a file named "--help".
        if (argument == "--") {
            rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        if (asksForHelp(argument)) {
            help = true;
            continue;
        }
        // Words with a single dash, apart from -h, count as plain arguments too: send takes "-x"
        // as a file, while receive and discover refuse it as unexpected.
        if (!argument.starts_with("--")) {
            rest.push_back(argument);
            continue;
        }
        std::size_t equals = argument.find('=');
        // Without a '=' `equals` is npos and the name is the whole argument. "--seconds=5" gives
        // the name "--seconds", and the 5 is taken below.
        std::string_view name = std::string_view(argument).substr(0, equals);
        auto option = std::find_if(options.begin(), options.end(), [name](const Option& o) { return o.name == name; });
        if (option == options.end()) {
            // A value typed after an unknown option is not skipped: in "--colour red" the word red
            // goes to `rest`. The unknown option is still what gets reported, as it was noted
            // first.
            note("unknown option " + quoted(argument));
        } else if (option->flag) {
            if (equals != std::string::npos) note(std::string(name) + " takes no value");
            else *option->flag = true;
        } else if (equals != std::string::npos) {
            // Only the first '=' splits, so "--folder=a=b" stores "a=b", and "--name=" stores an
            // empty text.
            store(*option, argument.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like: "--to --help" sets the
            // receiver to "--help" and asks for no help. Advancing `i` keeps the loop from reading
            // the value again as an argument.
            store(*option, arguments[++i]);
        } else {
            note(std::string(name) + " needs a value");
        }
    }
    return problem;
}

// A whole number from `least` to `most`, in decimal digits only.
std::optional<int> parseWhole(std::string_view text, int least, int most) {
    int value = 0;
    // from_chars skips no white space and takes no plus sign, and it reports an error for an empty
    // text or a number too large for int. It stops at the first character that is no digit, so
    // "5s" leaves `end` short of the text's end and is refused. A minus sign does parse; with
    // `least` at 1, as in both calls here, the range test turns it away.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < least || value > most) return std::nullopt;
    return value;
}

// Maps the settings' enumeration to the network layer's, so a choice added to one has to be added
// to the other and to this switch.
netlan::ReceivePolicy policyFor(config::ReceiveFrom from) {
    switch (from) {
        case config::ReceiveFrom::everyone: return netlan::ReceivePolicy::everyone;
        case config::ReceiveFrom::ask: return netlan::ReceivePolicy::ask;
        case config::ReceiveFrom::trusted: return netlan::ReceivePolicy::trusted;
    }
    // Reached only by a value outside the three cases; it then falls back to asking rather than to
    // accepting everyone.
    return netlan::ReceivePolicy::ask;
}

// The invocation stays at its defaults, so values read before the problem do not reach the caller.
// `command` is none when the problem arose before a command was recognised.
ParsedCommandLine problemWith(std::string text, Command command) {
    return {.invocation = {}, .problem = UsageProblem{.text = std::move(text), .command = command}};
}

// Serves both "help send" and "send --help", which therefore give the same result.
ParsedCommandLine helpFor(Command command) {
    return {.invocation = {.action = Invocation::Action::help, .command = command}, .problem = std::nullopt};
}

// The options of `command`, read into `invocation`: the problem, if any,
// after the help request is settled.
std::optional<std::string> readCommand(Command command, const std::vector<std::string>& arguments,
                                       Invocation& invocation, bool& help) {
    // Collects stray arguments for receive and discover, which accept none; send passes its file
    // list to readOptions instead.
    std::vector<std::string> rest;
    switch (command) {
    case Command::receive: {
        ReceiveOptions& receive = invocation.receive;
        // Starts as the default's name, so a missing --from goes through the same lookup as
        // "--from everyone".
        std::string from = "everyone";
        const Option options[] = {{.name = "--folder", .value = &receive.folder},
                                  {.name = "--name", .value = &receive.name},
                                  {.name = "--id", .value = &receive.id},
                                  {.name = "--from", .value = &from},
                                  {.name = "--trust", .values = &receive.trust}};
        std::optional<std::string> problem = readOptions(arguments, options, rest, help);
        if (!problem && !rest.empty()) problem = "unexpected argument " + quoted(rest.front());
        if (!problem) {
            std::optional<config::ReceiveFrom> chosen = config::receiveFromNamed(from);
            if (chosen) receive.from = policyFor(*chosen);
            else problem = "--from takes everyone, ask or trusted, not " + quoted(from);
        }
        // Checks the addresses but keeps them as typed, unlike readAddresses, which replaces each
        // with its converted form. The test of `problem` keeps an earlier one from being
        // overwritten.
        for (const std::string& address : receive.trust) {
            if (!problem && !config::validAddress(address)) {
                problem = "--trust takes an IPv4 address such as 192.168.1.20, not " + quoted(address);
            }
        }
        return problem;
    }
    case Command::discover: {
        DiscoverOptions& discover = invocation.discover;
        // Holds the default as text, so that parseWhole below also runs when --seconds is missing.
        // The default in DiscoverOptions must therefore lie within 1 to 3600 itself.
        std::string seconds = std::to_string(discover.seconds);
        const Option options[] = {{.name = "--seconds", .value = &seconds},
                                  {.name = "--watch", .flag = &discover.watch},
                                  {.name = "--json", .flag = &discover.json},
                                  {.name = "--address", .values = &discover.addresses}};
        std::optional<std::string> problem = readOptions(arguments, options, rest, help);
        if (!problem && !rest.empty()) problem = "unexpected argument " + quoted(rest.front());
        if (!problem) problem = readAddresses(discover.addresses);
        if (!problem) {
            std::optional<int> count = parseWhole(seconds, 1, 3600);
            if (count) discover.seconds = *count;
            else problem = "--seconds takes a whole number from 1 to 3600";
        }
        return problem;
    }
    case Command::send: {
        SendOptions& send = invocation.send;
        // Empty as long as --in-flight is not given; the check below is then skipped and
        // send.inFlight keeps its starting value.
        std::string inFlight;
        const Option options[] = {{.name = "--to", .value = &send.to},
                                  {.name = "--in-flight", .value = &inFlight},
                                  {.name = "--address", .values = &send.addresses}};
        // The plain arguments are the files, so they go straight into send.files in the order
        // typed, including those after "--".
        std::optional<std::string> problem = readOptions(arguments, options, send.files, help);
        if (!problem) problem = readAddresses(send.addresses);
        if (!problem && !inFlight.empty()) {
            std::optional<int> count = parseWhole(inFlight, 1, sendqueue::kMaxInFlight);
            if (count) send.inFlight = *count;
            else problem = "--in-flight takes a whole number from 1 to " + std::to_string(sendqueue::kMaxInFlight);
        }
        // Comes last so that a bad option is named before a missing file. "send --help" also ends
        // here, but parseCommandLine lets the help request win.
        if (!problem && send.files.empty()) problem = "no file given";
        return problem;
    }
    // parseCommandLine refuses Command::none before it calls this function; the case only
    // completes the switch.
    case Command::none:
        break;
    }
    return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive, so "Send" gives none, which callers read as "not a
// command".
Command commandNamed(std::string_view word) {
    if (word == "receive") return Command::receive;
    if (word == "discover") return Command::discover;
    if (word == "send") return Command::send;
    return Command::none;
}

// Command::none stands for the program as a whole and gets the overview, the exit codes and a
// pointer to the commands' own help.
std::string usageText(Command command) {
    switch (command) {
    case Command::receive:
        return std::string(kReceiveUsage);
    case Command::discover:
        return std::string(kDiscoverUsage);
    case Command::send:
        return std::string(kSendUsage);
    case Command::none:
        break;
    }
    return std::string(kOverview) + std::string(kExitCodesText) +
           "\nRun \"ambrix COMMAND --help\" for the options of one command.\n";
}

// The two texts are joined by the preprocessor and compiler, so AMBRIX_VERSION_TEXT has to be a
// string literal, not a variable.
std::string versionLine() { return "ambrix " AMBRIX_VERSION_TEXT; }

// Expects the arguments without the program's own name: the first element is already the command
// or a general option.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return problemWith("no command given", Command::none);
    const std::string& first = arguments.front();
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // "--help send" and "-h send" work like "help send". A second topic, or a word that is no
    // command, is a usage problem rather than the general help.
    if (first == "help" || asksForHelp(first)) {
        if (rest.empty()) return helpFor(Command::none);
        Command topic = commandNamed(rest.front());
        if (rest.size() == 1 && topic != Command::none) return helpFor(topic);
        return problemWith("help takes one command: receive, discover or send", Command::none);
    }
    if (first == "--version") {
        if (!rest.empty()) return problemWith("--version takes no arguments", Command::none);
        return {.invocation = {.action = Invocation::Action::version}, .problem = std::nullopt};
    }
    Command command = commandNamed(first);
    if (command == Command::none) {
        // Only the wording depends on the dash: "-x" is called an unknown option, "sned" an
        // unknown command.
        return problemWith((first.starts_with("-") ? "unknown option " : "unknown command ") + quoted(first),
                           Command::none);
    }
    ParsedCommandLine parsed{.invocation = {.action = Invocation::Action::run, .command = command},
                             .problem = std::nullopt};
    bool help = false;
    std::optional<std::string> problem = readCommand(command, rest, parsed.invocation, help);
    // Has to come before the test of `problem`: "send --bogus --help" then shows the usage of send
    // instead of complaining about --bogus.
    if (help) return helpFor(command);
    if (problem) return problemWith(std::move(*problem), command);
    return parsed;
}

// An empty result means only that the text is not of the form IP:PORT, so it carries no message;
// the caller may still take the text as a name or an ID.
std::optional<netlan::SendTarget> directTarget(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    int value = 0;
    // The port runs from the last colon to the end of the text. With nothing after the colon the
    // range is empty and from_chars reports an error.
    auto [end, ec] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
    // The part before the colon must be an IPv4 address, so a receiver named "Desk:2" does not
    // count as a direct target.
    if (!netlan::parseIPv4(text.substr(0, colon))) return std::nullopt;
    netlan::SendTarget target;
    // No discovery has supplied a name at this point, so the text as typed stands in for it.
    target.name = std::string(text);
    target.ip = std::string(text.substr(0, colon));
    target.port = value;
    return target;
}

}  // namespace ambrix::cli
