// The logon entry against the real registry of the Wine prefix. Every test
// starts without the entry and removes it again. The registry is set up and
// read back through the plain Win32 API, never through the code under test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/startup_entry.h"

namespace ambrix::desktop {
namespace {

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t kValue[] = L"FileSharingWithCorvenna";

const std::string kExe = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";
const std::wstring kCommandW = L"\"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe\" --background";

struct RawValue {
    DWORD type = REG_NONE;
    std::wstring text;  // up to the first zero
    DWORD bytes = 0;
};

// The value as the registry holds it; type REG_NONE when missing.
RawValue readValue(const wchar_t* key, const wchar_t* name) {
    RawValue value;
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, data, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    value.text = data;
    value.bytes = size;
    return value;
}

void writeValue(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& text) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

class StartupEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(startup_entry::remove());
        ASSERT_FALSE(startup_entry::clearDisabled());
        // Other programs' entries live beside ours and stay.
        writeValue(kRun, L"SomeoneElse", REG_SZ, L"\"C:\\other.exe\"");
    }
    void TearDown() override {
        EXPECT_FALSE(startup_entry::remove());
        EXPECT_FALSE(startup_entry::clearDisabled());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"SomeoneElse");
    }
};

TEST_F(StartupEntryTest, InstallWritesTheQuotedProgramWithBackgroundAndRemoveTakesOnlyIt) {
    StartupState before = startup_entry::state(kExe);
    EXPECT_FALSE(before.present);
    EXPECT_FALSE(before.ours);
    EXPECT_FALSE(before.error) << before.error.text();

    ASSERT_FALSE(startup_entry::install(kExe));
    RawValue written = readValue(kRun, kValue);
    EXPECT_EQ(written.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(written.text, kCommandW);
    EXPECT_EQ(written.bytes, (kCommandW.size() + 1) * sizeof(wchar_t)) << "with its terminating zero";
    StartupState after = startup_entry::state(kExe);
    EXPECT_TRUE(after.present);
    EXPECT_TRUE(after.ours);

    ASSERT_FALSE(startup_entry::remove());
    EXPECT_EQ(readValue(kRun, kValue).type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(readValue(kRun, L"SomeoneElse").text, L"\"C:\\other.exe\"");
    EXPECT_FALSE(startup_entry::remove()) << "removing an absent entry is no error";
}

// A moved copy finds the entry pointing elsewhere, and an uninstaller asks
// the same question of the copy it removes.
TEST_F(StartupEntryTest, StateTellsWhetherTheEntryRunsAGivenCopy) {
    struct Case {
        const char* what;
        std::wstring stored;
        bool ours;
    };
    const Case cases[] = {
        {"this copy", kCommandW, true},
        {"other letter case", L"\"c:\\program files\\corvenna\\FILE SHARING WITH CORVENNA.EXE\" --BACKGROUND", true},
        {"another copy", L"\"D:\\Portable\\File sharing with Corvenna.exe\" --background", false},
        {"without --background", L"\"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe\"", false},
        {"unquoted", L"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe --background", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeValue(kRun, kValue, REG_SZ, c.stored);
        StartupState state = startup_entry::state(kExe);
        EXPECT_FALSE(state.error) << state.error.text();
        EXPECT_TRUE(state.present);
        EXPECT_EQ(state.ours, c.ours);
    }
    // Written by someone else as another type: not readable as ours.
    writeValue(kRun, kValue, REG_EXPAND_SZ, kCommandW);
    StartupState expanded = startup_entry::state(kExe);
    EXPECT_EQ(expanded.error.text(), "unexpected registry value");
    EXPECT_FALSE(expanded.ours);
}

TEST_F(StartupEntryTest, AnExecutableThatCannotBeQuotedWritesNothing) {
    for (const std::string& bad : {std::string(), std::string("C:\\a\"b.exe"), std::string("C:\\a\0b.exe", 11)}) {
        EXPECT_EQ(startup_entry::install(bad).text(), "invalid executable path");
        EXPECT_EQ(readValue(kRun, kValue).type, static_cast<DWORD>(REG_NONE));
    }
}

// Task Manager's "disabled" is a value of the same name under
// StartupApproved; clearing it leaves the other programs' marks.
TEST_F(StartupEntryTest, ClearDisabledForgetsOnlyThisProgramsMark) {
    writeValue(kApproved, kValue, REG_SZ, L"disabled");
    writeValue(kApproved, L"SomeoneElse", REG_SZ, L"disabled");
    ASSERT_FALSE(systemStartupEntry().install(kExe));
    EXPECT_NE(readValue(kApproved, kValue).type, static_cast<DWORD>(REG_NONE)) << "install alone keeps the mark";
    ASSERT_FALSE(systemStartupEntry().clearDisabled());
    EXPECT_EQ(readValue(kApproved, kValue).type, static_cast<DWORD>(REG_NONE));
    EXPECT_NE(readValue(kApproved, L"SomeoneElse").type, static_cast<DWORD>(REG_NONE));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApproved, L"SomeoneElse");
}

}  // namespace
}  // namespace ambrix::desktop
