// The elevated run through its real Win32 path under Wine: ShellExecuteExW
// with "runas" starts a probe beside this test, which records the arguments
// it got; the exit code comes back from the process handle, and nothing else
// is started. The program itself, run the same way with "--allow-firewall",
// ends as its usage says (under Wine, whose firewall cannot be changed,
// with 1).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf.h"
#include "desktop/elevated.h"

namespace ambrix::desktop {
namespace {

std::filesystem::path testFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

std::string utf8(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string probe() { return utf8(testFolder() / L"elevated_probe.exe"); }
std::filesystem::path probeLog() { return testFolder() / L"elevated_probe.log"; }

// The lines the probe wrote, one per start.
std::vector<std::wstring> probeRuns() {
    std::ifstream in(probeLog(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    std::vector<std::wstring> lines;
    for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class ElevatedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove(probeLog(), ignored);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ElevatedRunTest, TheProbeGetsTheArgumentsAndItsExitCodeComesBack) {
    struct Case {
        std::vector<std::string> arguments;
        std::wstring seen;
        std::uint32_t exitCode;
    };
    const Case cases[] = {
        {allowFirewallArguments(false), L"[--allow-firewall]", 0},
        {allowFirewallArguments(true), L"[--allow-firewall][--public]", 0},
        {{"--exit", "2"}, L"[--exit][2]", 2},
        // An access violation's NTSTATUS, as Windows reports a crash.
        {{"--exit", "3221225477"}, L"[--exit][3221225477]", 3221225477u},
        {{"a b", "say \"hi\"", "C:\\x\\", "", "Grüße"}, L"[a b][say \"hi\"][C:\\x\\][][Grüße]", 0},
    };
    std::vector<std::wstring> wanted;
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLineOf(c.arguments));
        const ElevatedRun ran = systemElevatedLauncher().run(probe(), c.arguments, 0);
        ASSERT_EQ(ran.ended, ElevatedRun::Ended::exited) << ran.error.text();
        EXPECT_EQ(ran.exitCode, c.exitCode);
        wanted.push_back(c.seen);
        EXPECT_EQ(probeRuns(), wanted) << "each run starts the probe once, and it has ended";
    }
}

TEST_F(ElevatedRunTest, AProgramThatIsNotThereIsNotStartedAndSaysWhy) {
    const ElevatedRun ran =
        systemElevatedLauncher().run(utf8(testFolder() / L"no such program.exe"), {"--allow-firewall"}, 0);
    EXPECT_EQ(ran.ended, ElevatedRun::Ended::notStarted);
    EXPECT_FALSE(ran.error.text().empty());
    EXPECT_TRUE(probeRuns().empty());
}

TEST_F(ElevatedRunTest, TheProgramsOwnCommandEndsAsItsUsageSays) {
    // The build puts the program at src/app beside tests/desktop/elevated.
    const std::filesystem::path program =
        testFolder().parent_path().parent_path().parent_path() / L"src" / L"app" / L"File sharing with Corvenna.exe";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "no program at " << program.string();
    struct Case {
        std::vector<std::string> arguments;
        std::uint32_t exitCode;
    };
    // Wine's firewall cannot be changed: 1; an argument the command does not know: 2.
    for (const Case& c : {Case{allowFirewallArguments(false), 1}, Case{allowFirewallArguments(true), 1},
                          Case{{"--allow-firewall", "--private"}, 2}}) {
        SCOPED_TRACE(commandLineOf(c.arguments));
        const ElevatedRun ran = systemElevatedLauncher().run(utf8(program), c.arguments, 0);
        ASSERT_EQ(ran.ended, ElevatedRun::Ended::exited) << ran.error.text();
        EXPECT_EQ(ran.exitCode, c.exitCode);
    }
}

}  // namespace
}  // namespace ambrix::desktop
