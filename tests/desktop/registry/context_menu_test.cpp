// The Explorer menu entry against the real registry of the Wine prefix, and
// the uninstaller's clean-up of it and of the Run entry. Every test starts
// without the entries and removes them again. The registry is set up and read
// back through the plain Win32 API (and once through reg.exe), never through
// the code under test.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "desktop/context_menu.h"
#include "desktop/drop_target.h"
#include "desktop/registry.h"
#include "desktop/uninstall_cleanup.h"
#include "support/temp_folder.h"

namespace ambrix::desktop {
namespace {

// Relative to HKEY_CURRENT_USER, like the paths passed to the raw helpers below. The `*` is a
// literal key name, the class that stands for files of every type, not a wildcard the registry
// expands.
const std::wstring kVerbKey = L"Software\\Classes\\*\\shell\\FileSharingWithCorvenna";
// Built from kVerbKey, so it must stay below it: namespace-scope strings in one source file are
// initialised in order of definition.
const std::wstring kCommandKey = kVerbKey + L"\\command";

// The path contains blanks, so a command that lost its quotes would no longer match. The narrow
// spelling goes into the code under test and the wide one into expected registry data, so the two
// must name the same path.
const std::string kExe = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";
const std::wstring kExeW = L"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";
// Written out by hand instead of calling contextCommand, so a mistake there cannot slip into the
// expected value too.
const std::wstring kCommandW =
    L"\"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe\" --send-from-explorer \"%1\"";
const std::string kCaption = "Send to Corvenna";
// The tests compare raw values with this spelling, while the reg.exe test uses kDropTargetClsid
// from the header. The two must stay equal.
const std::wstring kDropTargetClsidW = L"{0428CF11-4043-4BF2-AC98-D46811F7F606}";
const std::wstring kDropTargetClassKeyW = L"Software\\Classes\\CLSID\\" + kDropTargetClsidW;

// --- Raw registry access -----------------------------------------------------

class RawKey {
public:
    // Owns one registry handle for the length of a scope. Copying is deleted because two owners
    // would close the same handle twice. The handle is public so that the Win32 open calls can
    // fill it through its address; fill it once per object, since a second open would overwrite
    // the first handle without closing it.
    RawKey() = default;
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;
    ~RawKey() {
        // A failed open leaves the handle null, and then there is nothing to close.
        if (handle) RegCloseKey(handle);
    }
    HKEY handle = nullptr;
};

// Every failure to open counts as "does not exist", not just a missing key.
bool keyExists(const std::wstring& path) {
    RawKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.handle) == ERROR_SUCCESS;
}

// Equality covers the type and each stored byte, so a wrong type, a missing terminator or extra
// padding all make a difference. The default, REG_NONE with no bytes, is what `map[name]` yields
// for an absent value. It differs even from an empty REG_SZ, which holds two bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RawValue&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RawValue. It makes a failed comparison readable as text instead of a byte dump.
void PrintTo(const RawValue& value, std::ostream* out) {
    *out << "{type " << value.type << ", " << value.data.size() << " bytes: ";
    // `i + 1 < size` avoids the underflow that `size - 1` would have on empty data, and leaves out
    // the last byte of an odd-sized value. The byte count printed before it still shows that byte.
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        unsigned unit = value.data[i] | (value.data[i + 1] << 8);
        if (unit >= 0x20 && unit < 0x7F) *out << static_cast<char>(unit);
        else *out << "\\u" << std::hex << unit << std::dec;
    }
    *out << "}";
}

// The bytes of a REG_SZ: the UTF-16 units and, unless told otherwise, the zero.
std::vector<BYTE> sz(std::wstring_view text, bool terminated = true) {
    // wchar_t has two bytes on Windows, so L"x" gives 78 00 00 00, or 78 00 when not terminated,
    // and L"" gives 00 00. The terminator comes from the zero fill, since the copy below covers
    // the text alone.
    std::vector<BYTE> bytes((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

RawValue stringValue(std::wstring_view text) { return {REG_SZ, sz(text)}; }

// Takes a full snapshot of one key, without its subkeys; the key's default value appears under the
// empty name. Comparing the whole map therefore also catches values that should not be there. A
// key that cannot be opened is recorded as a failure and gives an empty map.
std::map<std::wstring, RawValue> valuesOf(const std::wstring& path) {
    std::map<std::wstring, RawValue> values;
    RawKey key;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one. The null check below does the stopping.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.handle), ERROR_SUCCESS);
    if (!key.handle) return values;
    for (DWORD index = 0;; ++index) {
        // A value name has at most 16383 characters, plus the terminating zero.
        wchar_t name[16384];
        // Must be set again in each round: the call replaces it with the length of the name it
        // found, and the next name could be longer. The same holds for `size`.
        DWORD nameLength = std::size(name);
        std::vector<BYTE> data(1 << 20);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LSTATUS status = RegEnumValueW(key.handle, index, name, &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        // A failed enumeration ends the loop too, for example when a value is larger than the 1
        // MiB buffer. Going on could repeat the failure for the same index.
        if (status != ERROR_SUCCESS) break;
        // Cut to the stored size, so that the comparisons see exactly the bytes in the registry,
        // terminator included.
        data.resize(size);
        values[std::wstring(name, nameLength)] = {type, std::move(data)};
    }
    return values;
}

// Lists the direct subkeys in the order the registry enumerates them; the layout test compares
// that order as it comes. Failures are handled as in valuesOf.
std::vector<std::wstring> subkeysOf(const std::wstring& path) {
    std::vector<std::wstring> names;
    RawKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.handle), ERROR_SUCCESS);
    if (!key.handle) return names;
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, plus the terminating zero.
        wchar_t name[256];
        DWORD nameLength = std::size(name);
        LSTATUS status = RegEnumKeyExW(key.handle, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name, nameLength);
    }
    return names;
}

// Writes any type and any bytes, including malformed strings. Missing parent keys are created on
// the way, so writing to kCommandKey alone also brings kVerbKey into being, while an existing key
// keeps its other values. A failed assertion leaves this helper, not the test that called it.
void putRaw(const std::wstring& path, const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    RawKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.handle,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.handle, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

// The value has to exist: a missing one is a failure here, unlike in deleteRunValue.
void deleteRawValue(const std::wstring& path, const std::wstring& name) {
    RawKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key.handle), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key.handle, name.c_str()), ERROR_SUCCESS);
}

// wchar_t and char16_t are both 16 bits wide on Windows, so copying unit by unit keeps surrogate
// pairs intact.
std::string utf8(std::wstring_view text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }

// --- reg.exe -------------------------------------------------------------------

// Runs `reg.exe query <key> /s` with its output in `output` and returns that
// output.
std::string regQuery(const std::filesystem::path& output) {
    // TRUE makes the file handle inheritable. Together with the TRUE for handle inheritance in
    // CreateProcessW it lets the child write to this file; without either one the output would not
    // arrive.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE) return "";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    // A mutable string, since CreateProcessW may write to its command line buffer and must not be
    // given constant text. The quotes keep the key one argument.
    std::wstring commandLine = L"reg.exe query \"HKCU\\" + kVerbKey + L"\" /s";
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &process);
    // The child holds its own inherited copy by now, so the parent's can go, whether or not the
    // start succeeded.
    CloseHandle(file);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) return "";
    // Waiting comes before reading the file, so that the listing is complete. The limit of 60
    // seconds keeps a hanging child from blocking the test run for good.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    // Starts as a failure code, so the check below cannot pass if the exit code is not delivered.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream in(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// reg.exe's listing as key -> its value lines, each key's lines sorted (the
// listing order of values is the registry's, not the writing order).
std::map<std::string, std::vector<std::string>> parseListing(const std::string& listing) {
    // Key lines start in the first column and value lines are indented, and that is the whole
    // grammar used here. A key without values still gets an entry with an empty list.
    std::map<std::string, std::vector<std::string>> keys;
    std::vector<std::string>* current = nullptr;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed and the file was read in binary, so the carriage return
        // is still there and would spoil the comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() != ' ') {
            // The pointer stays good while more keys are added, because inserting into a std::map
            // does not move its elements.
            current = &keys[line];
        } else if (current) {
            current->push_back(line);
        } else {
            ADD_FAILURE() << "value line before any key: " << line;
        }
    }
    for (auto& [key, values] : keys) std::sort(values.begin(), values.end());
    return keys;
}

// --- Fixture -------------------------------------------------------------------

class ContextMenuTest : public ::testing::Test {
protected:
    // If reset fails fatally here, GoogleTest skips the test body, so no test runs on top of a
    // leftover entry.
    void SetUp() override { reset(); }
    void TearDown() override {
        // An Error converts to true when it holds an error, so EXPECT_FALSE means success. EXPECT
        // lets the second check run even when the removal reports a failure.
        EXPECT_FALSE(context_menu::remove());
        EXPECT_FALSE(keyExists(kVerbKey));
    }

    // Back to a user without the entry.
    static void reset() {
        // Relies on remove succeeding when there is no entry, which is the usual case at the start
        // of a test. Tests with case tables also call reset between cases, so that one case does
        // not inherit the keys of the last.
        ASSERT_FALSE(context_menu::remove());
        ASSERT_FALSE(keyExists(kVerbKey));
    }

    // Fails the test on an error, so it suits arrangements that must work. Tests that expect a
    // refusal call context_menu::install directly.
    static void install(const std::string& executable = kExe, const std::string& caption = kCaption) {
        Error error = context_menu::install(executable, caption);
        ASSERT_FALSE(error) << error.text();
    }
};

// Checks the state together with the status key derived from it. An empty errorText means that no
// error is expected.
void expectState(const MenuState& state, bool present, bool ours, std::string_view errorText,
                 std::string_view statusKey) {
    EXPECT_EQ(state.present, present);
    EXPECT_EQ(state.ours, ours);
    EXPECT_EQ(state.error.text(), errorText);
    EXPECT_EQ(menuStatusKey(state), statusKey);
}

// --- Pure parts ------------------------------------------------------------------

TEST(ContextCommand, QuotesTheExecutableAndLeavesTheFileToExplorer) {
    struct Case {
        std::string executable;
        std::string command;
    };
    // The last case shows that the path is only quoted: a bare "x" is accepted, without a folder
    // or an extension.
    const Case cases[] = {
        {kExe, "\"" + kExe + "\" --send-from-explorer \"%1\""},
        {"C:\\Users\\Ёлка\\x.exe", "\"C:\\Users\\Ёлка\\x.exe\" --send-from-explorer \"%1\""},
        {"x", "\"x\" --send-from-explorer \"%1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        Result<std::string> command = contextCommand(c.executable);
        ASSERT_TRUE(command) << command.error().text();
        EXPECT_EQ(*command, c.command);
    }
}

TEST(ContextCommand, RefusesAPathItCannotQuote) {
    // The explicit length 10 keeps the zero character inside the path. Built from the literal
    // alone, the string would end at C:\a and be a valid path.
    const std::string paths[] = {"", "C:\\a\"b\\x.exe", "\"", std::string("C:\\a\0b.exe", 10)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Result<std::string> command = contextCommand(path);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().text(), "invalid executable path");
        // The refusal comes from the function's own check, so no system error code may be
        // attached.
        EXPECT_EQ(command.error().find<SystemErrorNode>(), nullptr);
    }
}

TEST(MenuStatusKey, AnErrorWinsThenPresenceThenOwnership) {
    struct Case {
        MenuState state;
        std::string_view key;
    };
    const Error failed = makeError("Access is denied.");
    // The three failed cases combine the same error with different flags, which shows that neither
    // flag matters once there is an error.
    const Case cases[] = {
        {{false, false, Error()}, "context.off"},
        {{true, true, Error()}, "context.on"},
        {{true, false, Error()}, "context.other"},
        {{false, false, failed}, "context.status_error"},
        {{true, false, failed}, "context.status_error"},
        {{true, true, failed}, "context.status_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state.present << c.state.ours << bool(c.state.error));
        EXPECT_EQ(menuStatusKey(c.state), c.key);
    }
}

TEST(IsNotFound, OnlyTheSystemsFileNotFound) {
    EXPECT_TRUE(isNotFound(systemError(ERROR_FILE_NOT_FOUND, "x")));
    // A wrapped error counts as well: the system code is looked for through the chain, not just in
    // the outermost error.
    EXPECT_TRUE(isNotFound(errorf("state: %w", {systemError(ERROR_FILE_NOT_FOUND, "x")})));
    EXPECT_FALSE(isNotFound(systemError(ERROR_ACCESS_DENIED, "x")));
    // The wording of the system message is not enough; without the system error code it is some
    // other error.
    EXPECT_FALSE(isNotFound(makeError("The system cannot find the file specified.")));
    EXPECT_FALSE(isNotFound(Error()));
}

// --- The registry helpers ------------------------------------------------------

TEST_F(ContextMenuTest, MissingKeysAndValuesAreNotFound) {
    Result<RegistryKey> missing = openRegistryKey(utf8(kVerbKey));
    ASSERT_FALSE(missing);
    // Fatal, because the next line dereferences the result.
    ASSERT_NE(missing.error().find<SystemErrorNode>(), nullptr);
    EXPECT_EQ(missing.error().find<SystemErrorNode>()->code(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(isNotFound(missing.error()));

    // An unrelated value brings the key into existence, so what is missing below is the value and
    // not the key. The empty name stands for the key's default value.
    putRaw(kVerbKey, L"Other", REG_SZ, sz(L"x"));
    Result<RegistryKey> key = openRegistryKey(utf8(kVerbKey));
    ASSERT_TRUE(key) << key.error().text();
    for (std::string_view name : {"", "MUIVerb"}) {
        Result<std::string> value = readRegistryString(*key, name);
        ASSERT_FALSE(value);
        EXPECT_TRUE(isNotFound(value.error())) << value.error().text();
    }
}

TEST_F(ContextMenuTest, StringsRoundTripAsZeroTerminatedUtf16) {
    struct Case {
        std::string name;
        std::string text;
        std::wstring wideName;
        std::wstring wideText;
    };
    // The last text needs a surrogate pair: the four UTF-8 bytes F0 9F 93 A4 are U+1F4E4, stored
    // as D83D DCE4. "Send " and the pair make 7 units, so 16 bytes with the terminator.
    const Case cases[] = {
        {"", "Send to Corvenna", L"", L"Send to Corvenna"},
        {"Empty", "", L"Empty", L""},
        {"Имя", "Отправить в Corvenna", L"Имя", L"Отправить в Corvenna"},
        {"Wide", "Send \xF0\x9F\x93\xA4", L"Wide", L"Send \U0001F4E4"},
    };
    {
        // The inner block ends the life of the writing key before anything is read back.
        Result<RegistryKey> key = createRegistryKey(utf8(kVerbKey));
        ASSERT_TRUE(key) << key.error().text();
        for (const Case& c : cases) {
            Error error = setRegistryString(*key, c.name, c.text);
            ASSERT_FALSE(error) << error.text();
        }
    }
    std::map<std::wstring, RawValue> stored = valuesOf(kVerbKey);
    Result<RegistryKey> key = openRegistryKey(utf8(kVerbKey));
    ASSERT_TRUE(key) << key.error().text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the raw bytes before the helper reads them, so that a writer and a reader sharing
        // the same mistake cannot agree with each other.
        EXPECT_EQ(stored[c.wideName], stringValue(c.wideText));
        Result<std::string> read = readRegistryString(*key, c.name);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, c.text);
    }
}

// --- State, Install, Remove ------------------------------------------------------

TEST_F(ContextMenuTest, AFreshUserHasNoEntry) {
    expectState(context_menu::state(kExe), false, false, "", "context.off");
}

TEST_F(ContextMenuTest, InstallWritesExactlyTheLayout) {
    install();

    const std::map<std::wstring, RawValue> verb = {
        {L"", stringValue(L"Send to Corvenna")},
        {L"MUIVerb", stringValue(L"Send to Corvenna")},
        {L"Icon", stringValue(L"\"" + kExeW + L"\",0")},
        {L"MultiSelectModel", stringValue(L"Player")},
        {L"NeverDefault", stringValue(L"")},
    };
    EXPECT_EQ(valuesOf(kVerbKey), verb);
    // An empty string still stores its terminator, hence two bytes and not none.
    EXPECT_EQ(valuesOf(kVerbKey)[L"NeverDefault"].data.size(), 2u);
    // "Player" has 6 units; with the zero that is 7, or 14 bytes.
    EXPECT_EQ(valuesOf(kVerbKey)[L"MultiSelectModel"].data.size(), 14u);
    // The order matters in this comparison. It is alphabetical without regard to case; by
    // character code the capital D would come first.
    EXPECT_EQ(subkeysOf(kVerbKey), (std::vector<std::wstring>{L"command", L"DropTarget"}));
    const std::map<std::wstring, RawValue> dropTarget = {{L"CLSID", stringValue(kDropTargetClsidW)}};
    EXPECT_EQ(valuesOf(kVerbKey + L"\\DropTarget"), dropTarget);

    const std::map<std::wstring, RawValue> command = {{L"", stringValue(kCommandW)}};
    EXPECT_EQ(valuesOf(kCommandKey), command);
    EXPECT_EQ(valuesOf(kCommandKey)[L""].data.size(), (kCommandW.size() + 1) * 2);
    EXPECT_TRUE(subkeysOf(kCommandKey).empty());

    expectState(context_menu::state(kExe), true, true, "", "context.on");
}

TEST_F(ContextMenuTest, RegExeListsTheLayout) {
    install();
    testsupport::TempFolder folder("ambrix-context-");
    const std::string listing = regQuery(folder.path() / "reg.txt");

    const std::string verbKey = "HKEY_CURRENT_USER\\Software\\Classes\\*\\shell\\FileSharingWithCorvenna";
    // reg.exe shows the default value as "(Default)" and separates the columns with four blanks.
    // An empty string therefore leaves its line ending in blanks, which parseListing must not
    // trim.
    std::map<std::string, std::vector<std::string>> expected = {
        {verbKey,
         {
             "    (Default)    REG_SZ    Send to Corvenna",
             "    Icon    REG_SZ    \"" + kExe + "\",0",
             "    MUIVerb    REG_SZ    Send to Corvenna",
             "    MultiSelectModel    REG_SZ    Player",
             "    NeverDefault    REG_SZ    ",
         }},
        {verbKey + "\\command",
         {"    (Default)    REG_SZ    \"" + kExe + "\" --send-from-explorer \"%1\""}},
        {verbKey + "\\DropTarget", {"    CLSID    REG_SZ    " + std::string(kDropTargetClsid)}},
    };
    // Sorted like the parsed listing, by byte value: "MUIVerb" comes before "MultiSelectModel"
    // because U is less than u.
    for (auto& [key, values] : expected) std::sort(values.begin(), values.end());
    EXPECT_EQ(parseListing(listing), expected) << listing;
}

TEST_F(ContextMenuTest, TheStoredCommandDecidesWhetherTheEntryIsOurs) {
    const std::string cyrillicExe = "C:\\Users\\Ёлка\\Corvenna.exe";
    std::vector<BYTE> unterminated = sz(kCommandW, false);
    std::vector<BYTE> oddSize = sz(kCommandW);
    // One stray zero byte after the terminator makes the size odd; the text before it must still
    // be read.
    oddSize.push_back(0);
    std::vector<BYTE> atTheLimit = sz(kCommandW);
    // Zero padding up to kMaxRegistryStringBytes leaves the text unchanged. Together with the
    // cases one byte and one unit over the limit in the next test, this fixes the limit as
    // inclusive.
    atTheLimit.resize(kMaxRegistryStringBytes, 0);
    std::vector<BYTE> junkAfterZero = sz(kCommandW);
    std::vector<BYTE> junk = sz(L"junk");
    // The value now holds the command, a zero, "junk" and another zero. Reading has to stop at the
    // first zero, so the entry is still ours.
    junkAfterZero.insert(junkAfterZero.end(), junk.begin(), junk.end());

    struct Case {
        const char* label;
        std::string executable;
        std::vector<BYTE> stored;
        bool ours;
    };
    // Letter case is ignored, beyond ASCII too, but the rest must match exactly: a trailing blank
    // already makes the entry another's. A value with no bytes reads as empty text and is no read
    // error.
    const Case cases[] = {
        {"as written", kExe, sz(kCommandW), true},
        {"upper case",
         kExe,
         sz(L"\"C:\\PROGRAM FILES\\CORVENNA\\FILE SHARING WITH CORVENNA.EXE\" --SEND-FROM-EXPLORER \"%1\""),
         true},
        {"lower case",
         kExe,
         sz(L"\"c:\\program files\\corvenna\\file sharing with corvenna.exe\" --send-from-explorer \"%1\""),
         true},
        {"Cyrillic in other case", cyrillicExe, sz(L"\"c:\\users\\ёЛКА\\CORVENNA.exe\" --send-from-explorer \"%1\""),
         true},
        {"without terminating zero", kExe, unterminated, true},
        {"odd byte count", kExe, oddSize, true},
        {"exactly at the size limit", kExe, atTheLimit, true},
        {"text after a zero unit", kExe, junkAfterZero, true},
        {"another folder", kExe,
         sz(L"\"D:\\Old\\Corvenna\\File sharing with Corvenna.exe\" --send-from-explorer \"%1\""), false},
        {"unquoted", kExe,
         sz(L"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe --send-from-explorer \"%1\""), false},
        {"another option", kExe,
         sz(L"\"C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe\" --send \"%1\""), false},
        {"trailing blank", kExe, sz(kCommandW + L" "), false},
        {"empty text", kExe, sz(L""), false},
        {"no bytes at all", kExe, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        install(c.executable);
        // Replaces just the command's default value, leaving the rest of the installed entry
        // whole, so the verdict depends on the stored command alone.
        putRaw(kCommandKey, L"", REG_SZ, c.stored);
        expectState(context_menu::state(c.executable), true, c.ours, "", c.ours ? "context.on" : "context.other");
    }
}

TEST_F(ContextMenuTest, AnUnexpectedCommandValueIsAReadError) {
    std::vector<BYTE> multi = sz(kCommandW);
    // A REG_MULTI_SZ ends its list with one more zero unit, which is these two bytes.
    multi.push_back(0);
    multi.push_back(0);
    std::vector<BYTE> overByOneByte = sz(kCommandW);
    overByOneByte.resize(kMaxRegistryStringBytes + 1, 0);
    std::vector<BYTE> overByOneUnit = sz(kCommandW);
    overByOneUnit.resize(kMaxRegistryStringBytes + 2, 0);

    struct Case {
        const char* label;
        DWORD type;
        std::vector<BYTE> stored;
    };
    // Several cases hold the very bytes of a good command, so the type or the size alone must lead
    // to the refusal.
    const Case cases[] = {
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, sz(kCommandW)},
        {"REG_MULTI_SZ", REG_MULTI_SZ, multi},
        {"REG_BINARY", REG_BINARY, sz(kCommandW)},
        {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}},
        {"REG_SZ one byte over the limit", REG_SZ, overByOneByte},
        {"REG_SZ one unit over the limit", REG_SZ, overByOneUnit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        install();
        putRaw(kCommandKey, L"", c.type, c.stored);
        MenuState state = context_menu::state(kExe);
        // The entry is still reported as present, since its verb key exists; only its owner could
        // not be determined.
        expectState(state, true, false, "unexpected registry value", "context.status_error");
        EXPECT_EQ(state.error.find<SystemErrorNode>(), nullptr);
    }
}

TEST_F(ContextMenuTest, AnIncompleteEntryPointsElsewhereUntilInstalledAgain) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    // None of these is a read error: a missing command means an entry that is not ours, which
    // installing can repair. Contrast the unexpected types in the test above.
    const Case cases[] = {
        {"the verb key alone", [] { putRaw(kVerbKey, L"Other", REG_SZ, sz(L"x")); }},
        {"no command subkey",
         [] {
             install();
             // RegDeleteKeyW refuses a key that has subkeys; the installed command key has none.
             ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kCommandKey.c_str()), ERROR_SUCCESS);
         }},
        {"a command subkey without its default value",
         [] {
             install();
             deleteRawValue(kCommandKey, L"");
             // The right command under the wrong value name must not count; the default value is
             // the one that matters.
             putRaw(kCommandKey, L"Other", REG_SZ, sz(kCommandW));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        c.arrange();
        expectState(context_menu::state(kExe), true, false, "", "context.other");

        // No reset before this, so the installation has to repair the leftovers in place.
        install();
        expectState(context_menu::state(kExe), true, true, "", "context.on");
        EXPECT_EQ(valuesOf(kCommandKey)[L""], stringValue(kCommandW));
    }
}

TEST_F(ContextMenuTest, AnEntryOfAnotherCopyIsOtherUntilThisCopyInstalls) {
    const std::string otherExe = "D:\\Old\\Corvenna\\File sharing with Corvenna.exe";
    install(otherExe);
    expectState(context_menu::state(kExe), true, false, "", "context.other");
    // The same stored entry gives opposite answers for the two paths: ownership follows from the
    // path passed in, not from a mark in the entry.
    expectState(context_menu::state(otherExe), true, true, "", "context.on");

    install();
    expectState(context_menu::state(kExe), true, true, "", "context.on");
    expectState(context_menu::state(otherExe), true, false, "", "context.other");
    EXPECT_EQ(valuesOf(kVerbKey)[L"Icon"], stringValue(L"\"" + kExeW + L"\",0"));
    EXPECT_EQ(valuesOf(kCommandKey)[L""], stringValue(kCommandW));
}

TEST_F(ContextMenuTest, StateWithAnUnusablePathIsAnError) {
    install();
    // The installed entry is intact, but no command can be formed from a path with a quote to
    // compare it with. Presence is still reported, and the error decides the status key.
    expectState(context_menu::state("C:\\a\"b.exe"), true, false, "invalid executable path",
                "context.status_error");
}

// Explorer asks COM for the entry's drop target: the class names this copy as
// its per-user local server, and goes with the entry.
TEST_F(ContextMenuTest, InstallRegistersTheDropTargetAndRemoveTakesItAway) {
    install();
    const std::map<std::wstring, RawValue> named = {{L"", stringValue(L"File sharing with Corvenna drop target")}};
    EXPECT_EQ(valuesOf(kDropTargetClassKeyW), named);
    EXPECT_EQ(subkeysOf(kDropTargetClassKeyW), std::vector<std::wstring>{L"LocalServer32"});
    const std::map<std::wstring, RawValue> server = {{L"", stringValue(L"\"" + kExeW + L"\" --drop-target")}};
    EXPECT_EQ(valuesOf(kDropTargetClassKeyW + L"\\LocalServer32"), server);

    // Another copy installs: the class follows the entry to it.
    install("D:\\Portable\\Corvenna.exe");
    // The whole map is compared, so no trace of the first copy's server command may remain.
    const std::map<std::wstring, RawValue> moved = {{L"", stringValue(L"\"D:\\Portable\\Corvenna.exe\" --drop-target")}};
    EXPECT_EQ(valuesOf(kDropTargetClassKeyW + L"\\LocalServer32"), moved);

    Error removed = context_menu::remove();
    EXPECT_FALSE(removed) << removed.text();
    EXPECT_FALSE(keyExists(kDropTargetClassKeyW));
    // Other programs register their classes under this shared parent, so removal must stop below
    // it.
    EXPECT_TRUE(keyExists(L"Software\\Classes\\CLSID"));
    // An entry written before the drop target (no class): removing it is no error.
    putRaw(kCommandKey, L"", REG_SZ, sz(kCommandW));
    EXPECT_FALSE(context_menu::remove());
    EXPECT_FALSE(keyExists(kVerbKey));
}

// An entry written before drop targets (the verb and its command alone) is
// completed by the copy it names, and only by that one.
TEST_F(ContextMenuTest, AnOlderEntryOfThisCopyBecomesADropTarget) {
    const std::wstring serverKey = kDropTargetClassKeyW + L"\\LocalServer32";
    // Written raw because install would add the drop target as well. The reset also clears the
    // class left by the previous step, which the checks for its absence further down depend on.
    auto olderEntry = [&](const std::wstring& command) {
        reset();
        putRaw(kVerbKey, L"", REG_SZ, sz(L"Send to Corvenna"));
        putRaw(kCommandKey, L"", REG_SZ, sz(command));
    };
    const std::wstring ourServer = L"\"" + kExeW + L"\" --drop-target";

    olderEntry(kCommandW);
    Result<bool> completed = completeDropTarget(kExe);
    ASSERT_TRUE(completed) << completed.error().text();
    // True means that something was written; false covers both "already complete" and "not our
    // entry".
    EXPECT_TRUE(*completed);
    EXPECT_EQ(valuesOf(serverKey), (std::map<std::wstring, RawValue>{{L"", stringValue(ourServer)}}));
    EXPECT_EQ(valuesOf(kVerbKey + L"\\DropTarget"),
              (std::map<std::wstring, RawValue>{{L"CLSID", stringValue(kDropTargetClsidW)}}));
    // Completing adds to the entry but leaves its command as it was.
    EXPECT_EQ(valuesOf(kCommandKey), (std::map<std::wstring, RawValue>{{L"", stringValue(kCommandW)}}));
    // Complete already: nothing to write.
    EXPECT_FALSE(completeDropTarget(kExe).value());

    // The class named another copy (this entry's command is ours): ours again.
    putRaw(serverKey, L"", REG_SZ, sz(L"\"D:\\Other\\Corvenna.exe\" --drop-target"));
    // The DropTarget subkey is still in place here, so the server command itself has to be
    // compared; finding that the keys exist would not be enough.
    EXPECT_TRUE(completeDropTarget(kExe).value());
    EXPECT_EQ(valuesOf(serverKey), (std::map<std::wstring, RawValue>{{L"", stringValue(ourServer)}}));

    // Another copy's entry, and no entry: left alone.
    olderEntry(L"\"D:\\Other\\Corvenna.exe\" --send-from-explorer \"%1\"");
    EXPECT_FALSE(completeDropTarget(kExe).value());
    EXPECT_FALSE(keyExists(kDropTargetClassKeyW));
    EXPECT_FALSE(keyExists(kVerbKey + L"\\DropTarget"));
    reset();
    // With no entry at all the call must not create one: a user who never switched the menu on
    // keeps it off.
    EXPECT_FALSE(completeDropTarget(kExe).value());
    EXPECT_FALSE(keyExists(kVerbKey));
    EXPECT_FALSE(keyExists(kDropTargetClassKeyW));
}

TEST_F(ContextMenuTest, RemoveDeletesTheWholeEntryAndSucceedsTwice) {
    install();
    // A nested key the installer does not write. Deleting has to take the whole tree, as a plain
    // RegDeleteKeyW fails on a key with subkeys.
    putRaw(kCommandKey + L"\\extra", L"", REG_SZ, sz(L"x"));

    Error first = context_menu::remove();
    EXPECT_FALSE(first) << first.text();
    EXPECT_FALSE(keyExists(kVerbKey));
    // The shell key is shared with other menu entries and has to survive.
    EXPECT_TRUE(keyExists(L"Software\\Classes\\*\\shell"));
    Error second = context_menu::remove();
    EXPECT_FALSE(second) << second.text();
    expectState(context_menu::state(kExe), false, false, "", "context.off");
}

TEST_F(ContextMenuTest, InvalidArgumentsWriteNothing) {
    struct Case {
        std::string executable;
        std::string caption;
        std::string_view error;
    };
    // The last case has both arguments wrong and expects the path error, so the path is checked
    // before the caption. The lengths 10 and 7 keep the embedded zeros in the strings.
    const Case cases[] = {
        {"C:\\a\"b\\x.exe", kCaption, "invalid executable path"},
        {"", kCaption, "invalid executable path"},
        {std::string("C:\\a\0b.exe", 10), kCaption, "invalid executable path"},
        {kExe, "", "invalid menu caption"},
        {kExe, std::string("Send\0to", 7), "invalid menu caption"},
        {"C:\\a\"b\\x.exe", "", "invalid executable path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable + " / " + c.caption);
        reset();
        Error error = context_menu::install(c.executable, c.caption);
        EXPECT_EQ(error.text(), c.error);
        EXPECT_EQ(error.find<SystemErrorNode>(), nullptr);
        // Both arguments must be checked before the first write; otherwise a bad caption would
        // leave a half-written entry behind.
        EXPECT_FALSE(keyExists(kVerbKey));

        // An entry already there stays as it was.
        install();
        const auto verbBefore = valuesOf(kVerbKey);
        const auto commandBefore = valuesOf(kCommandKey);
        EXPECT_EQ(context_menu::install(c.executable, c.caption).text(), c.error);
        EXPECT_EQ(valuesOf(kVerbKey), verbBefore);
        EXPECT_EQ(valuesOf(kCommandKey), commandBefore);
    }
}

TEST_F(ContextMenuTest, InstallingAgainRewritesTheCaption) {
    struct Case {
        std::string caption;
        std::wstring wide;
    };
    const Case cases[] = {
        {"Отправить в Corvenna", L"Отправить в Corvenna"},
        {"Send \xF0\x9F\x93\xA4", L"Send \U0001F4E4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        reset();
        install();
        // The snapshot serves as the expected result with just the two caption values replaced, so
        // any other change to the verb key fails the comparison.
        const std::map<std::wstring, RawValue> english = valuesOf(kVerbKey);

        install(kExe, c.caption);
        std::map<std::wstring, RawValue> expected = english;
        expected[L""] = stringValue(c.wide);
        expected[L"MUIVerb"] = stringValue(c.wide);
        EXPECT_EQ(valuesOf(kVerbKey), expected);
        // The size is counted in UTF-16 units, not characters: L"Send \U0001F4E4" has 7 units and
        // takes 16 bytes with its zero.
        EXPECT_EQ(valuesOf(kVerbKey)[L"MUIVerb"].data.size(), (c.wide.size() + 1) * 2);
        EXPECT_EQ(valuesOf(kCommandKey)[L""], stringValue(kCommandW));
        expectState(context_menu::state(kExe), true, true, "", "context.on");
    }
}

// --- The uninstaller's clean-up -------------------------------------------------

const std::wstring kRunKeyW = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunValueW = L"FileSharingWithCorvenna";
// Has the same file name as kExeW in another folder, so matching by file name alone would wrongly
// claim it.
const std::wstring kOtherExeW = L"C:\\Users\\Ann\\Portable\\File sharing with Corvenna.exe";
const std::wstring kUpperExeW = L"C:\\PROGRAM FILES\\CORVENNA\\FILE SHARING WITH CORVENNA.EXE";

// Passing no buffers asks merely whether the value is there, whatever its type. A key that cannot
// be opened counts as having no such value.
bool valueExists(const std::wstring& path, const std::wstring& name) {
    RawKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS) return false;
    return RegQueryValueExW(key.handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void deleteRunValue() {
    // The result is ignored because the value is often absent already; the assertion below checks
    // what counts.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyW.c_str(), kRunValueW.c_str());
    ASSERT_FALSE(valueExists(kRunKeyW, kRunValueW));
}

// Adds the Run value to what the base fixture keeps clean. Its own clean-up comes after the base's
// in SetUp and before it in TearDown. The shared Run key itself is never deleted.
class UninstallCleanupTest : public ContextMenuTest {
protected:
    void SetUp() override {
        ContextMenuTest::SetUp();
        deleteRunValue();
    }
    void TearDown() override {
        deleteRunValue();
        ContextMenuTest::TearDown();
    }
    // The menu entry as the window writes it, for `exe`.
    static void putMenu(const std::wstring& exe) {
        // Creates the verb key as a parent, with no caption, icon or drop target. That is enough
        // here, because the command is what names the owner.
        putRaw(kCommandKey, L"", REG_SZ, sz(L"\"" + exe + L"\" --send-from-explorer \"%1\""));
    }
};

TEST_F(UninstallCleanupTest, RemovesOnlyTheEntriesThatNameThisCopy) {
    struct Case {
        const char* what;
        std::wstring menu;  // the program of the menu entry; empty: none
        DWORD runType;      // REG_NONE: no Run entry
        std::vector<BYTE> run;
        bool menuStays;
        bool runStays;
        std::string_view error;
    };
    auto text = [](std::wstring_view value) { return sz(value); };
    // A Run entry is ours when the text between its opening and closing quotes is this executable,
    // in any letter case, with or without arguments. The folder alone, an unquoted path or an
    // unclosed quote do not count, and such entries stay. In the last case the menu entry still
    // goes although the Run value cannot be read.
    const Case cases[] = {
        {"neither entry", L"", REG_NONE, {}, false, false, ""},
        {"both this copy's", kExeW, REG_SZ, text(L"\"" + kExeW + L"\" --background"), false, false, ""},
        {"this copy's in other letter case", kUpperExeW, REG_SZ, text(L"\"" + kUpperExeW + L"\" --background"),
         false, false, ""},
        {"a Run entry without arguments", L"", REG_SZ, text(L"\"" + kExeW + L"\""), false, false, ""},
        {"both another copy's", kOtherExeW, REG_SZ, text(L"\"" + kOtherExeW + L"\" --background"), true, true, ""},
        {"menu ours, Run another's", kExeW, REG_SZ, text(L"\"" + kOtherExeW + L"\" --background"), false, true, ""},
        {"menu another's, Run ours", kOtherExeW, REG_SZ, text(L"\"" + kExeW + L"\" --background"), true, false, ""},
        {"a Run entry that names this copy's folder only", L"", REG_SZ,
         text(L"\"C:\\Program Files\\Corvenna\" --background"), false, true, ""},
        {"an unquoted Run entry", L"", REG_SZ, text(kExeW + L" --background"), false, true, ""},
        {"a quote never closed", L"", REG_SZ, text(L"\"" + kExeW), false, true, ""},
        {"an empty Run entry", L"", REG_SZ, text(L""), false, true, ""},
        {"a Run entry of another type", kExeW, REG_DWORD, {1, 0, 0, 0}, false, true, "unexpected registry value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        deleteRunValue();
        // Holds exactly the command that would be ours, under another name. It has to stay, so the
        // value name must be checked and not just the program it starts.
        putRaw(kRunKeyW, L"SomeOtherProgram", REG_SZ, sz(L"\"" + kExeW + L"\" --background"));
        if (!c.menu.empty()) putMenu(c.menu);
        if (c.runType != REG_NONE) putRaw(kRunKeyW, kRunValueW, c.runType, c.run);
        const std::map<std::wstring, RawValue> runBefore = valuesOf(kRunKeyW);

        Error error = removeEntriesOf(kExe);
        EXPECT_EQ(error.text(), c.error);
        EXPECT_EQ(keyExists(kVerbKey), c.menuStays);
        // The expected result is the snapshot without our value where it should go. Erasing a name
        // that is not there does nothing, which covers the cases that had no Run entry.
        std::map<std::wstring, RawValue> runAfter = runBefore;
        if (!c.runStays) runAfter.erase(kRunValueW);
        EXPECT_EQ(valuesOf(kRunKeyW), runAfter) << "other programs' values and entries not ours stay as they were";
        // The fixture clears just kRunValueW, so this extra value has to be removed here.
        deleteRawValue(kRunKeyW, L"SomeOtherProgram");
    }
}

TEST_F(UninstallCleanupTest, WithoutAnExecutableRemovesNothing) {
    putMenu(kExeW);
    putRaw(kRunKeyW, kRunValueW, REG_SZ, sz(L"\"" + kExeW + L"\" --background"));
    // With an empty path nothing can be recognised as ours, so the call must refuse before
    // touching either entry.
    EXPECT_EQ(removeEntriesOf("").text(), "invalid executable path");
    EXPECT_TRUE(keyExists(kVerbKey));
    EXPECT_TRUE(valueExists(kRunKeyW, kRunValueW));
}

TEST_F(UninstallCleanupTest, ARunEntryOfThisCopyGoesWhenTheMenuCannotBeRead) {
    // A number in place of the command text makes the owner unreadable, while the verb key exists.
    putRaw(kCommandKey, L"", REG_DWORD, {1, 0, 0, 0});
    putRaw(kRunKeyW, kRunValueW, REG_SZ, sz(L"\"" + kExeW + L"\" --background"));
    // The menu's error is returned, yet it must not end the clean-up early: the Run entry is
    // handled all the same, as the last check shows.
    EXPECT_EQ(removeEntriesOf(kExe).text(), "unexpected registry value");
    EXPECT_TRUE(keyExists(kVerbKey)) << "an entry that cannot be read is not known to be ours";
    EXPECT_FALSE(valueExists(kRunKeyW, kRunValueW));
}

}  // namespace
}  // namespace ambrix::desktop
