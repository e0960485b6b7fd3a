// The ambrix command line: what each form of it asks for, the usage texts
// that document it, and the direct "IP:PORT" target.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace ambrix::cli {
namespace {

using Arguments = std::vector<std::string>;
using Action = Invocation::Action;

// Prints the list with each argument quoted, so empty arguments and ones with spaces can be told
// apart in a failure message.
std::string show(const Arguments& arguments) { return ::testing::PrintToString(arguments); }

TEST(CommandLine, HelpAndVersionAnswerWithoutRunningAnything) {
    struct Case {
        Arguments arguments;
        Action action;
        Command command;
    };
    // The structured bindings refer into the braced list, which lives until the loop ends. The
    // command is the one whose usage is wanted, and none stands for the general text.
    for (const auto& [arguments, action, command] : {
             Case{{"help"}, Action::help, Command::none},
             Case{{"--help"}, Action::help, Command::none},
             Case{{"-h"}, Action::help, Command::none},
             Case{{"help", "send"}, Action::help, Command::send},
             Case{{"--help", "discover"}, Action::help, Command::discover},
             Case{{"receive", "--help"}, Action::help, Command::receive},
             Case{{"discover", "-h"}, Action::help, Command::discover},
             Case{{"send", "--help"}, Action::help, Command::send},
             // Help wins over what else is wrong or given.
             Case{{"discover", "--seconds", "0", "--help"}, Action::help, Command::discover},
             Case{{"send", "--bogus", "--help"}, Action::help, Command::send},
             Case{{"send", "--to", "Box", "a.txt", "-h"}, Action::help, Command::send},
             Case{{"receive", "--folder", "/in", "--help", "extra"}, Action::help, Command::receive},
             Case{{"--version"}, Action::version, Command::none},
         }) {
        ParsedCommandLine parsed = parseCommandLine(arguments);
        // The message reads the problem only when the assertion fails, which is just when there is
        // one, so the dereference never meets an empty value.
        ASSERT_FALSE(parsed.problem) << show(arguments) << ": " << parsed.problem->text;
        EXPECT_EQ(parsed.invocation.action, action) << show(arguments);
        EXPECT_EQ(parsed.invocation.command, command) << show(arguments);
    }
}

// The texts are compared whole, so any change of wording has to be made here too. The usage is
// that of the command once one has been recognised, and none before that: "help bogus" still
// points to the general text.
TEST(CommandLine, ProblemsNameThemselvesAndTheUsageToShow) {
    struct Case {
        Arguments arguments;
        std::string_view text;
        Command usage;
    };
    // A missing value and a bad one are different problems: "--seconds" at the end needs a value,
    // while "--seconds=" has an empty one that fails the number check. Numbers must be digits
    // throughout, so "2x" and "+2" are refused, and both ends of each range are tried from
    // outside: 0 and 3601, 0 and 65. After a double dash "--json" is no longer an option but an
    // argument, which discover does not take.
    for (const auto& [arguments, text, usage] : {
             Case{{}, "no command given", Command::none},
             Case{{"bogus"}, "unknown command \"bogus\"", Command::none},
             Case{{"--bogus"}, "unknown option \"--bogus\"", Command::none},
             Case{{"-x"}, "unknown option \"-x\"", Command::none},
             Case{{"Send", "a.txt"}, "unknown command \"Send\"", Command::none},
             Case{{"help", "bogus"}, "help takes one command: receive, discover or send", Command::none},
             Case{{"help", "send", "discover"}, "help takes one command: receive, discover or send", Command::none},
             Case{{"--version", "x"}, "--version takes no arguments", Command::none},
             Case{{"receive", "--folder"}, "--folder needs a value", Command::receive},
             Case{{"receive", "extra"}, "unexpected argument \"extra\"", Command::receive},
             Case{{"receive", "--port=1"}, "unknown option \"--port=1\"", Command::receive},
             Case{{"receive", "--from", "anyone"}, "--from takes everyone, ask or trusted, not \"anyone\"",
                  Command::receive},
             Case{{"receive", "--from=Ask"}, "--from takes everyone, ask or trusted, not \"Ask\"", Command::receive},
             Case{{"receive", "--trust", "198.51.100.300"},
                  "--trust takes an IPv4 address such as 192.168.1.20, not \"198.51.100.300\"", Command::receive},
             Case{{"receive", "--trust", "198.51.100.7", "--trust=phone"},
                  "--trust takes an IPv4 address such as 192.168.1.20, not \"phone\"", Command::receive},
             Case{{"receive", "--trust"}, "--trust needs a value", Command::receive},
             Case{{"discover", "--seconds", "0"}, "--seconds takes a whole number from 1 to 3600", Command::discover},
             Case{{"discover", "--seconds=3601"}, "--seconds takes a whole number from 1 to 3600", Command::discover},
             Case{{"discover", "--seconds", "2x"}, "--seconds takes a whole number from 1 to 3600", Command::discover},
             Case{{"discover", "--seconds"}, "--seconds needs a value", Command::discover},
             Case{{"discover", "--seconds="}, "--seconds takes a whole number from 1 to 3600", Command::discover},
             Case{{"discover", "--watch=yes"}, "--watch takes no value", Command::discover},
             Case{{"discover", "--", "--json"}, "unexpected argument \"--json\"", Command::discover},
             Case{{"send"}, "no file given", Command::send},
             Case{{"send", "--to", "Box"}, "no file given", Command::send},
             Case{{"send", "--to"}, "--to needs a value", Command::send},
             Case{{"send", "--"}, "no file given", Command::send},
             Case{{"send", "--in-flight", "0", "a"}, "--in-flight takes a whole number from 1 to 64", Command::send},
             Case{{"send", "--in-flight=65", "a"}, "--in-flight takes a whole number from 1 to 64", Command::send},
             Case{{"send", "--in-flight", "+2", "a"}, "--in-flight takes a whole number from 1 to 64", Command::send},
             Case{{"send", "a", "--in-flight"}, "--in-flight needs a value", Command::send},
             Case{{"discover", "--address", "10.0.0.256"},
                  "--address takes an IPv4 address or a host name, not \"10.0.0.256\"", Command::discover},
             Case{{"discover", "--address=a b"}, "--address takes an IPv4 address or a host name, not \"a b\"",
                  Command::discover},
             Case{{"discover", "--address"}, "--address needs a value", Command::discover},
             Case{{"send", "--address", "10.0.0.5:39471", "a"},
                  "--address takes an IPv4 address or a host name, not \"10.0.0.5:39471\"", Command::send},
             // The first problem is the one reported.
             Case{{"send", "--x", "--y", "a"}, "unknown option \"--x\"", Command::send},
         }) {
        ParsedCommandLine parsed = parseCommandLine(arguments);
        // Fatal, because the next two checks dereference the problem.
        ASSERT_TRUE(parsed.problem) << show(arguments);
        EXPECT_EQ(parsed.problem->text, text) << show(arguments);
        EXPECT_EQ(parsed.problem->command, usage) << show(arguments);
    }
}

// Parses arguments that must be accepted and hands back the whole result, from which callers copy
// the options of their command.
ParsedCommandLine runs(const Arguments& arguments, Command command) {
    ParsedCommandLine parsed = parseCommandLine(arguments);
    // The checks here are not fatal because the fatal kind returns without a value, which a
    // function with a result cannot do. After a failure the caller therefore goes on with whatever
    // was parsed.
    EXPECT_FALSE(parsed.problem) << show(arguments) << ": " << parsed.problem->text;
    EXPECT_EQ(parsed.invocation.action, Action::run) << show(arguments);
    EXPECT_EQ(parsed.invocation.command, command) << show(arguments);
    return parsed;
}

TEST(CommandLine, ReceiveTakesItsValuesInEitherFormAsTheyAre) {
    // The joined form splits at the first equals sign only, so the name keeps the second one. In
    // the separate form the next argument is taken as the value even when it looks like an option.
    ReceiveOptions options =
        runs({"receive", "--folder", "/in", "--name=Box = One", "--id", "--help"}, Command::receive).invocation.receive;
    EXPECT_EQ(options.folder, "/in");
    EXPECT_EQ(options.name, "Box = One");
    EXPECT_EQ(options.id, "--help");  // a value, not a request for help
    // An empty value leaves the setting's default; the last one given counts.
    options = runs({"receive", "--name=", "--folder", "/a", "--folder=/b"}, Command::receive).invocation.receive;
    EXPECT_EQ(options.name, "");
    EXPECT_EQ(options.folder, "/b");
}

TEST(CommandLine, ReceiveTakesWhomFromAndTheAddressesToTrust) {
    ReceiveOptions plain = runs({"receive"}, Command::receive).invocation.receive;
    // Without --from anyone may send, so the two stricter policies have to be asked for.
    EXPECT_EQ(plain.from, netlan::ReceivePolicy::everyone) << "as before there was a choice";
    EXPECT_TRUE(plain.trust.empty());
    // Repeating --trust adds to the list in the order given, whichever form each one uses. That
    // differs from --folder, where a later value replaces the earlier one.
    ReceiveOptions asking =
        runs({"receive", "--from", "ask", "--trust", "198.51.100.7", "--trust=203.0.113.9"}, Command::receive)
            .invocation.receive;
    EXPECT_EQ(asking.from, netlan::ReceivePolicy::ask);
    EXPECT_EQ(asking.trust, (std::vector<std::string>{"198.51.100.7", "203.0.113.9"}));
    EXPECT_EQ(runs({"receive", "--from=trusted"}, Command::receive).invocation.receive.from,
              netlan::ReceivePolicy::trusted);
}

TEST(CommandLine, DiscoverReadsSecondsWatchAndJson) {
    // The default is compared with the named constant, so changing that constant needs no change
    // here.
    DiscoverOptions plain = runs({"discover"}, Command::discover).invocation.discover;
    EXPECT_EQ(plain.seconds, kDefaultDiscoverySeconds);
    EXPECT_FALSE(plain.watch);
    EXPECT_FALSE(plain.json);
    // 3600 here and 1 below are the ends of the accepted range; the values just outside, 0 and
    // 3601, are among the problems above. The options come in a different order from the one in
    // the test's name, since order does not matter.
    DiscoverOptions all =
        runs({"discover", "--json", "--seconds=3600", "--watch"}, Command::discover).invocation.discover;
    EXPECT_EQ(all.seconds, 3600);
    EXPECT_TRUE(all.watch);
    EXPECT_TRUE(all.json);
    EXPECT_EQ(runs({"discover", "--seconds", "1"}, Command::discover).invocation.discover.seconds, 1);
    EXPECT_TRUE(plain.addresses.empty());
}

TEST(CommandLine, AddressesAreTakenOnceEachInTheSettingsForm) {
    // The host name loses the spaces around it and its capitals, so " Phone.LAN " is kept as
    // "phone.lan", while the numeric address stays as typed.
    DiscoverOptions discover =
        runs({"discover", "--address", "203.0.113.9", "--address= Phone.LAN "}, Command::discover).invocation.discover;
    EXPECT_EQ(discover.addresses, (std::vector<std::string>{"203.0.113.9", "phone.lan"}));
    // Only the argument right after --address belongs to it; the next one is already a file.
    SendOptions send = runs({"send", "--address", "10.0.0.5", "a"}, Command::send).invocation.send;
    EXPECT_EQ(send.addresses, (std::vector<std::string>{"10.0.0.5"}));
    EXPECT_EQ(send.files, (std::vector<std::string>{"a"}));
}

TEST(CommandLine, SendKeepsItsFilesInOrderAndTakesAnyNameAfterTheDoubleDash) {
    struct Case {
        Arguments arguments;
        std::string to;
        Arguments files;
        // Zero means that --in-flight was not given. The option itself accepts only 1 to 64, so
        // the two cannot be confused, and rows that leave this member out expect zero.
        int inFlight = 0;
    };
    // Options and files may be mixed until a double dash, after which everything is a file, even
    // "--to" and a second "--". The first double dash itself is dropped: "a", "--", "--version"
    // leaves two files. "-x" is a file here because it follows the command; as the very first
    // argument it is an unknown option.
    for (const auto& [arguments, to, files, inFlight] : {
             Case{{"send", "a.txt", "b.txt"}, "", {"a.txt", "b.txt"}},
             Case{{"send", "a.txt", "--to", "Box", "b.txt"}, "Box", {"a.txt", "b.txt"}},
             Case{{"send", "--to=198.51.100.10:4000", "a"}, "198.51.100.10:4000", {"a"}},
             // One dash is a file; only -h asks for help.
             Case{{"send", "-", "-x", "b"}, "", {"-", "-x", "b"}},
             Case{{"send", "--", "--help", "-h", "--to", "--"}, "", {"--help", "-h", "--to", "--"}},
             Case{{"send", "a", "--", "--version"}, "", {"a", "--version"}},
             Case{{"send", "./--version"}, "", {"./--version"}},
             Case{{"send", "--to", "--help", "f"}, "--help", {"f"}},
             Case{{"send", "--in-flight", "1", "a", "b"}, "", {"a", "b"}, 1},
             Case{{"send", "a", "--in-flight=8"}, "", {"a"}, 8},
             Case{{"send", "a", "--in-flight=64"}, "", {"a"}, 64},
         }) {
        SendOptions options = runs(arguments, Command::send).invocation.send;
        EXPECT_EQ(options.to, to) << show(arguments);
        EXPECT_EQ(options.files, files) << show(arguments);
        EXPECT_EQ(options.inFlight, inFlight) << show(arguments);
    }
}

// --- The usage texts ---

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Usage, EveryTextFitsAnEightyColumnTerminal) {
    for (Command command : {Command::none, Command::receive, Command::discover, Command::send}) {
        std::string text = usageText(command);
        // Fatal, since back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // The size is in bytes, which equals columns for ASCII text. A character of several bytes
        // would count as more than one.
        for (const std::string& line : linesOf(text)) EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(Usage, EachCommandDocumentsTheOptionsItAccepts) {
    struct Case {
        Command command;
        std::string_view head;
        std::vector<std::string_view> options;
    };
    // The double dash is searched for with two spaces on each side; without them it would be found
    // inside "--address" and prove nothing. The command names in the general text carry a trailing
    // space for a like reason, so that longer words do not match.
    for (const auto& [command, head, options] : {
             Case{Command::receive, "usage: ambrix receive ", {"--folder DIR", "--name NAME", "--id ID", "-h, --help"}},
             Case{Command::discover, "usage: ambrix discover ", {"--seconds N", "--watch", "--json", "--address A", "-h, --help"}},
             Case{Command::send, "usage: ambrix send ", {"--to RECEIVER", "--address A", "  --  ", "-h, --help"}},
             Case{Command::none, "usage: ambrix COMMAND", {"receive ", "discover ", "send ", "help [COMMAND]",
                                                          "--version", "-h, --help"}},
         }) {
        std::string text = usageText(command);
        EXPECT_TRUE(text.starts_with(head)) << text;
        for (std::string_view option : options) EXPECT_NE(text.find(option), std::string::npos) << option;
        // The general text has its exit codes checked row by row in the next test, so only the
        // heading in the commands' own texts is looked for here.
        if (command != Command::none) {
            EXPECT_NE(text.find("Exit codes:"), std::string::npos) << text;
        }
    }
}

TEST(Usage, TheExitCodeTableListsEveryCodeOnce) {
    std::vector<std::string> lines = linesOf(usageText(Command::none));
    for (int code : {kExitOk, kExitFailure, kExitUsage, kExitNoReceiver, kExitPartlySent}) {
        // The spaces after the number keep one code from matching a longer one: "  1  " is not the
        // start of a row for 10. Counting the rows finds a code listed twice as well as one left
        // out.
        std::string start = "  " + std::to_string(code) + "  ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }),
                  1)
            << code;
    }
}

TEST(Usage, TheVersionLineNamesTheProgramAndThreeNumbers) {
    // The whole line has to match, so a trailing newline or a suffix after the third number would
    // fail.
    EXPECT_TRUE(std::regex_match(versionLine(), std::regex(R"(ambrix \d+\.\d+\.\d+)"))) << versionLine();
}

// --- Direct targets ---

TEST(DirectTarget, OnlyADottedAddressWithAPortInRange) {
    // 65535 is the highest port there is, with 65536 and 0 refused below. The target has no name
    // of its own, so the full text as typed serves as one.
    std::optional<netlan::SendTarget> target = directTarget("198.51.100.10:65535");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->ip, "198.51.100.10");
    EXPECT_EQ(target->port, 65535);
    EXPECT_EQ(target->name, "198.51.100.10:65535");
    // Anything else yields no target rather than a partial one. A host name with a port is refused
    // here, although --address takes host names, and so are an address of three parts, a missing
    // port and a port with a sign or trailing letters.
    for (std::string_view text : {"", "Box", "198.51.100.10", "198.51.100.10:", "198.51.100.10:0",
                                  "198.51.100.10:65536", "198.51.100.10:80x", ":80", "box.local:80",
                                  "198.51.100:80", "198.51.100.10:-1"}) {
        EXPECT_FALSE(directTarget(text)) << text;
    }
}

}  // namespace
}  // namespace ambrix::cli
