// The elevated run's portable side: the fix's arguments, and the command line
// that carries them, which CommandLineToArgvW must read back as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/elevated.h"

namespace ambrix::desktop {
namespace {

TEST(Elevated, TheFixAsksForPublicNetworksOnlyWhenTheUserReceivesThere) {
    EXPECT_EQ(allowFirewallArguments(false), (std::vector<std::string>{"--allow-firewall"}));
    EXPECT_EQ(allowFirewallArguments(true), (std::vector<std::string>{"--allow-firewall", "--public"}));
}

TEST(Elevated, ACommandLineQuotesWhatWouldOtherwiseSplitOrLoseCharacters) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{}, ""},
        {{"--allow-firewall"}, "--allow-firewall"},
        {{"--allow-firewall", "--public"}, "--allow-firewall --public"},
        {{""}, "\"\""},
        {{"a b"}, "\"a b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        // Backslashes stand as they are, unless a quote follows them.
        {{"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},
        {{"C:\\x\\y"}, "C:\\x\\y"},
        {{"a\\\"b c"}, "\"a\\\\\\\"b c\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLineOf(c.arguments), c.line) << c.line;
    }
}

}  // namespace
}  // namespace ambrix::desktop
