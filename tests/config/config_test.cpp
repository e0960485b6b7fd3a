// The settings file on disk: where it lives, how Load completes and repairs it,
// and how Save replaces it without ever leaving a part or a temporary file.
#include "support/environment.h"
#include "config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/utf.h"
#include "config/config_detail.h"
#include "config/config_platform.h"
#include "config_print.h"
#include "i18n/message.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cstdlib>
#endif

namespace ambrix::config {
namespace {

namespace fs = std::filesystem;
using testsupport::kSeparator;

#ifdef _WIN32
// Runs filePath, load and save against real files, steering them through environment variables to
// a temporary folder. Most tests put exact bytes in place of the settings file, load them, and
// compare both the returned Config and the bytes left on disk, with detail::encodeConfig giving
// the expected text of a rewrite. Failures come from StoreOptions, which makes a chosen save step
// fail, or from real obstacles such as a folder where the file belongs. The variables belong to
// the whole process, so tests that change them must not run at the same time in one process.
constexpr const char* kConfigVariable = "AppData";
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kConfigVariable = "XDG_CONFIG_HOME";
// The fallback differs by platform: the path table below expects Ambrix directly under the Windows
// profile, but under .config in this folder elsewhere.
constexpr const char* kHomeVariable = "HOME";
#endif

// Sets an environment variable (nullopt: removes it) for the life of the
// object, then puts back what was there.
class ScopedVariable {
public:
    // The old value is read in the initializer list, before set() runs in the body; read any
    // later, it would be the new value and the destructor would restore nothing.
    ScopedVariable(const char* name, std::optional<std::string> value)
        : name_(name), old_(detail::environmentVariable(name)) {
        set(value);
    }
    // Nested objects for one variable unwind in reverse order: a local one in a SettingsTest gives
    // the variable back to the fixture's folder, and the fixture later gives it back to the
    // environment.
    ~ScopedVariable() { set(old_); }
    // A copy would put the old value back a second time, possibly while the first object still
    // needs its own value in force.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // A separate void function because ASSERT macros return from the function they stand in, which
    // a constructor or destructor does not allow.
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // The wide call takes UTF-16, so folder names such as "Профиль" do not depend on the
        // active code page. The casts below rely on wchar_t having 16 bits on Windows.
        std::u16string name = utf8ToUtf16(name_);
        std::u16string text = utf8ToUtf16(value.value_or(""));
        // A null value removes the variable. Removing one that does not exist may report
        // ERROR_ENVVAR_NOT_FOUND, which is accepted because the wanted state already holds.
        ASSERT_TRUE(SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name.c_str()),
                                            value ? reinterpret_cast<const wchar_t*>(text.c_str()) : nullptr) ||
                    GetLastError() == ERROR_ENVVAR_NOT_FOUND);
#else
        // The 1 lets setenv overwrite an existing value. unsetenv also returns 0 when the variable
        // was not there.
        ASSERT_EQ(value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str()), 0);
#endif
    }

    std::string name_;
    // nullopt records that the variable was absent, which is kept apart from present but empty, so
    // the destructor removes it instead of leaving an empty one.
    std::optional<std::string> old_;
};

// Every save fails at `step`.
StoreOptions failingAt(StoreOptions::SaveStep step) { return {.failAt = step}; }

// Binary mode keeps line ends as they are on disk, which the byte comparisons need. A file that
// cannot be opened gives an empty string, so comparing with "" does not prove that the file
// exists.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content, without translating line ends. The ASSERT ends only this function; a
// calling test records the failure and goes on.
void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << pathToUtf8(path);
}

// Has the form of a generated ID: '4' at index 14 and 'a' at index 19. That is why isNewInstanceID
// has to exclude it by value.
constexpr std::string_view kID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same ID in capitals, for showing that load and save keep the letter case they are given.
constexpr std::string_view kUpperID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Tells a freshly generated ID from one read out of a test file. Index 14 is the version digit of
// a UUID, '4' for a random one, and generated IDs are expected in lower case, so kUpperID fails
// here although load accepts it as valid.
bool isNewInstanceID(const std::string& id) {
    return validInstanceID(id) && id != kID && id[14] == '4' && id.find_first_of("ABCDEF") == std::string::npos;
}

// The user's configuration folder points into a fresh temporary folder.
class SettingsTest : public ::testing::Test {
protected:
    // Redirects only the configuration variable; the home variable keeps its real value, which
    // does not matter while the first one names an absolute folder.
    SettingsTest() : root_("ambrix-config-"), configFolder_(kConfigVariable, root_.text()) {}

    // Computes the expected place without creating it, so a test can still see whether the code
    // under test made the folder.
    fs::path folder() const { return root_.path() / "Ambrix"; }
    fs::path file() const { return folder() / "config.json"; }
    // The device name expected when the file gives none. It is worked out from the real host name,
    // so the tests do not depend on the machine they run on.
    std::string host() const { return cleanName(detail::hostName()); }

    // Makes the folder first, since a test may call this before any load or save has created it.
    // Earlier content of the file is replaced.
    void writeSettings(std::string_view bytes) {
        fs::create_directories(folder());
        writeBytes(file(), bytes);
    }

    // Names of temporary files left in the settings folder.
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> found;
        std::error_code error;
        // With the error_code overload a missing folder yields an empty range instead of an
        // exception, so tests can ask for leftovers even where no folder was ever made.
        for (const auto& entry : fs::directory_iterator(folder(), error)) {
            std::string name = pathToUtf8(entry.path().filename());
            // The pattern has to match the names save gives its temporary files; if those change
            // and this does not, every check for an empty list passes without checking anything.
            // Copies such as config.json.bad do not match.
            if (name.starts_with("config-") && name.ends_with(".tmp")) found.push_back(name);
        }
        return found;
    }

    // Declared before configFolder_, whose constructor argument is root_.text(). Members are
    // destroyed in reverse, so the variable is restored before the temporary folder object goes
    // away.
    testsupport::TempFolder root_;
    ScopedVariable configFolder_;
};

// --- location -----------------------------------------------------------------

TEST(PathTest, UsesTheConfigurationFolderElseTheHomeFolder) {
    // nullopt leaves a variable unset and "" sets it to nothing; the tables expect the same
    // fallback for both.
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> home;
        std::optional<std::string> path;  // nullopt: error.config_dir
    };
#ifdef _WIN32
    // The second row ends in a backslash and must not produce a doubled one. The last two rows
    // have no usable folder, once with both variables absent and once with both empty.
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u", "C:\\Users\\u\\AppData\\Roaming\\Ambrix\\config.json"},
        {"C:\\Roaming\\", "C:\\Users\\u", "C:\\Roaming\\Ambrix\\config.json"},
        {"", "C:\\Users\\u", "C:\\Users\\u\\Ambrix\\config.json"},
        {std::nullopt, "D:\\Профиль", "D:\\Профиль\\Ambrix\\config.json"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
#else
    // A relative XDG_CONFIG_HOME counts as not set: "relative/cfg" with home /home/u gives
    // /home/u/.config/Ambrix/config.json, and with an empty home it ends in the error instead of a
    // path relative to the working directory.
    const Case cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/Ambrix/config.json"},
        {"/x/cfg/", "/home/u", "/x/cfg/Ambrix/config.json"},
        {"", "/home/u", "/home/u/.config/Ambrix/config.json"},
        {std::nullopt, "/home/Профиль/", "/home/Профиль/.config/Ambrix/config.json"},
        {"relative/cfg", "/home/u", "/home/u/.config/Ambrix/config.json"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative/cfg", "", std::nullopt},
    };
#endif
    for (const Case& c : cases) {
        // Both variables are set for each row and restored at the end of the iteration, so no row
        // inherits a value from the one before.
        ScopedVariable config(kConfigVariable, c.config);
        ScopedVariable home(kHomeVariable, c.home);
        Result<std::string> path = filePath();
        if (c.path) {
            ASSERT_TRUE(path.ok()) << path.error().text();
            EXPECT_EQ(*path, *c.path);
        } else {
            ASSERT_FALSE(path.ok()) << *path;
            // Compares the message key, not the text, so the wording of the message can change
            // without breaking the test.
            EXPECT_EQ(i18n::errorKey(path.error()), "error.config_dir");
        }
    }
}

TEST(PathTest, WithoutAnyFolderNothingWorks) {
    ScopedVariable config(kConfigVariable, std::nullopt);
    ScopedVariable home(kHomeVariable, std::nullopt);

    LoadResult loaded = load();
    EXPECT_EQ(i18n::errorKey(loaded.error), "error.config_dir");
    // Equal to a default Config: no identity is made up when there is nowhere to store it.
    EXPECT_EQ(loaded.config, Config{});
    // The values are positional: instance ID, device ID, device name, language, receive folder. A
    // field inserted among the first five members of Config would shift them here and in the save
    // tests below.
    EXPECT_EQ(i18n::errorKey(save(Config{std::string(kID), "000042", "PC", "en", ""})), "error.config_dir");
}

TEST_F(SettingsTest, PathCreatesNothing) {
    Result<std::string> path = filePath();
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(*path, root_.text() + std::string(kSeparator) + "Ambrix" + std::string(kSeparator) + "config.json");
    // Asking for the path must have no side effect; the folder is left for load or save to create.
    EXPECT_FALSE(fs::exists(folder()));
}

// --- Load ---------------------------------------------------------------------

TEST_F(SettingsTest, FirstStartGeneratesAndWritesTheSettings) {
    LoadResult loaded = load();
    ASSERT_FALSE(loaded.error) << loaded.error.text();
    const Config& config = loaded.config;

    EXPECT_EQ(config.instanceId.size(), 36u);
    EXPECT_TRUE(isNewInstanceID(config.instanceId)) << config.instanceId;
    // Index 19 holds the variant bits of a UUID, which leave only 8, 9, a or b as its first hex
    // digit. Together with the '4' at index 14 this marks a well-formed random UUID.
    EXPECT_NE(std::string("89ab").find(config.instanceId[19]), std::string::npos) << config.instanceId;
    EXPECT_TRUE(validDeviceID(config.deviceId)) << config.deviceId;
    EXPECT_EQ(config.deviceName, host());
    EXPECT_EQ(config.language, "en");
    EXPECT_EQ(config.receiveFolder, "");

    const std::string written = readBytes(file());
    EXPECT_EQ(written, detail::encodeConfig(config));
    // An empty receive folder is left out of the file rather than written as an empty string.
    EXPECT_EQ(written.find("receive_folder"), std::string::npos);
    EXPECT_TRUE(tempFiles().empty());

    // The identity stays from one start to the next, and the file is not rewritten.
    LoadResult again = load();
    ASSERT_FALSE(again.error) << again.error.text();
    EXPECT_EQ(again.config, config);
    EXPECT_EQ(readBytes(file()), written);
}

#ifndef _WIN32
TEST_F(SettingsTest, CreatesFoldersAndFileForTheOwnerOnly) {
    // Hides the fixture's value for this test. Neither a nor b exists yet, so load has to create
    // three levels, and the loop below checks the mode of each, not just the last.
    ScopedVariable deeper(kConfigVariable, root_.text() + "/a/b");
    ASSERT_FALSE(load().error);
    for (const fs::path& folder : {root_.path() / "a", root_.path() / "a/b", root_.path() / "a/b/Ambrix"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        // The mask drops the file type bits and leaves the permissions: 0700 for folders and,
        // below, 0600 for the file.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    struct stat info {};
    ASSERT_EQ(::stat((root_.path() / "a/b/Ambrix/config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif

TEST_F(SettingsTest, WorksUnderANonASCIIProfileFolder) {
    // The last four bytes are one character beyond U+FFFF, which takes two UTF-16 units on
    // Windows; the name also mixes Cyrillic and an accented Latin letter.
    const std::string profile = root_.text() + std::string(kSeparator) + "Профиль Zoë \xf0\x9f\x98\x80";
    ScopedVariable config(kConfigVariable, profile);
    LoadResult loaded = load();
    ASSERT_FALSE(loaded.error) << loaded.error.text();
    // Goes through pathFromUtf8 because on Windows a path built from a narrow string is read in
    // the active code page, not as UTF-8.
    const fs::path expected = pathFromUtf8(profile) / "Ambrix" / "config.json";
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(readBytes(expected), detail::encodeConfig(loaded.config));
    EXPECT_EQ(load().config, loaded.config);
}

// A profile folder far beyond 260 characters: on Windows the test program
// refuses any such path that reaches the system without the extended form.
TEST_F(SettingsTest, WorksUnderALongProfileFolder) {
    const std::string profile = testsupport::longFolderIn(root_.text());
    ScopedVariable config(kConfigVariable, profile);
    LoadResult loaded = load();
    ASSERT_FALSE(loaded.error) << loaded.error.text();
    Config changed = loaded.config;
    changed.deviceName = "Long";
    ASSERT_FALSE(save(changed));
    EXPECT_EQ(load().config, changed);
    // Reads with the program's own file functions rather than readBytes, whose plain path would be
    // too long on Windows. The full name ambrix::fs is needed because plain fs means
    // std::filesystem here.
    Result<std::string> bytes = ambrix::fs::readSmallFile(ambrix::fs::join(ambrix::fs::join(profile, "Ambrix"),
                                                                           "config.json"), 4096);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(*bytes, detail::encodeConfig(changed));
}

TEST_F(SettingsTest, CompletesAndRepairsWhatWasRead) {
    // Expected fields: nullopt means "generated" (a new ID, the host name).
    struct Case {
        const char* what;
        // The exact bytes put on disk before load runs; they need not be valid JSON.
        std::string file;
        std::optional<std::string> instanceID;
        std::optional<std::string> deviceID;
        std::optional<std::string> deviceName;
        std::string language;
        std::string receiveFolder;
        // Whether load must write the file again. When false, the bytes have to stay exactly as
        // given, even where encodeConfig would lay them out differently.
        bool rewritten;
    };
    const std::string id(kID);
    const std::string upper(kUpperID);
    // Pastes the values in without escaping, so a case must pass text already escaped for JSON:
    // "\\t" in the table arrives in the file as the escape \t, which the parser turns into a tab.
    auto settings = [](std::string_view instance, std::string_view device, std::string_view language) {
        std::string text = "{\"instance_id\":\"";
        text.append(instance).append("\",\"device_id\":\"").append(device);
        text.append("\",\"device_name\":\"PC\",\"language\":\"").append(language).append("\"}");
        return text;
    };
    // Still 36 characters long, so this case fails on the character and not on the length.
    std::string gID = id;
    gID[0] = 'g';
    // Wraps a complete, valid object in an array. Its members must not be picked up, because only
    // an object at the top level counts as settings.
    std::string inArray = settings(id, "123456", "ru");
    inArray.insert(inArray.begin(), '[');
    inArray.push_back(']');
    // Each repair touches only the field at fault, unless the text is no JSON object at all. Blank
    // languages become "en", yet "ru " stays untrimmed. A wrong-typed receive folder needs no
    // rewrite, since empty is a valid value for it. The damaged case is cut at 60 characters: 16
    // of opening text, the 36 of the ID and 8 more, so the ID is there in full but is still lost.
    const Case cases[] = {
        {"complete file", settings(id, "123456", "ru"), id, "123456", "PC", "ru", "", false},
        {"receive folder kept",
         R"({"instance_id":")" + id + R"(","device_id":"123456","device_name":"PC","language":"ru","receive_folder":"D:\\In"})",
         id, "123456", "PC", "ru", "D:\\In", false},
        {"upper-case instance ID kept", settings(upper, "123456", "ru"), upper, "123456", "PC", "ru", "", false},
        {"instance ID of 35 characters", settings(id.substr(1), "123456", "ru"), std::nullopt, "123456", "PC", "ru",
         "", true},
        {"instance ID with a g", settings(gID, "123456", "ru"), std::nullopt, "123456", "PC", "ru", "",
         true},
        {"device number 000042 kept", settings(id, "000042", "ru"), id, "000042", "PC", "ru", "", false},
        {"device number of five digits", settings(id, "12345", "ru"), id, std::nullopt, "PC", "ru", "", true},
        {"device number of seven digits", settings(id, "1234567", "ru"), id, std::nullopt, "PC", "ru", "", true},
        {"device number of full-width digits",
         settings(id, "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", "ru"), id,
         std::nullopt, "PC", "ru", "", true},
        {"language of three blanks", settings(id, "123456", "   "), id, "123456", "PC", "en", "", true},
        {"language of a tab and U+3000", settings(id, "123456", "\\t\xe3\x80\x80"), id, "123456", "PC", "en", "",
         true},
        {"language ru and a blank kept", settings(id, "123456", "ru "), id, "123456", "PC", "ru ", "", false},
        {"empty language", settings(id, "123456", ""), id, "123456", "PC", "en", "", true},
        {"only a language", R"({"language":"ru"})", std::nullopt, std::nullopt, std::nullopt, "ru", "", true},
        {"device name kept uncleaned",
         R"({"instance_id":")" + id + R"(","device_id":"123456","device_name":"  My\tPC\u200b ","language":"en"})", id,
         "123456", "  My\tPC\xe2\x80\x8b ", "en", "", false},
        {"empty device name", R"({"instance_id":")" + id + R"(","device_id":"123456","device_name":"","language":"en"})",
         id, "123456", std::nullopt, "en", "", true},
        {"names in other letter cases",
         R"({"Instance_ID":")" + id + R"(","DEVICE_ID":"123456","Device_Name":"PC","LANGUAGE":"ru"})", id, "123456",
         "PC", "ru", "", false},
        {"wrong type leaves only its field",
         R"({"instance_id":42,"device_id":"123456","device_name":"PC","language":"ru","receive_folder":"D:\\In"})",
         std::nullopt, "123456", "PC", "ru", "D:\\In", true},
        {"wrong-typed receive folder alone needs no repair",
         R"({"instance_id":")" + id + R"(","device_id":"123456","device_name":"PC","language":"ru","receive_folder":true})",
         id, "123456", "PC", "ru", "", false},
        {"not JSON", "instance_id=" + id, std::nullopt, std::nullopt, std::nullopt, "en", "", true},
        {"damaged JSON loses everything", settings(id, "123456", "ru").substr(0, 60), std::nullopt, std::nullopt,
         std::nullopt, "en", "", true},
        {"empty file", "", std::nullopt, std::nullopt, std::nullopt, "en", "", true},
        {"top-level array", inArray, std::nullopt, std::nullopt, std::nullopt, "en",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder, and each one overwrites the file the previous case left.
        writeSettings(c.file);
        LoadResult loaded = load();
        ASSERT_FALSE(loaded.error) << loaded.error.text();
        const Config& config = loaded.config;

        if (c.instanceID) {
            EXPECT_EQ(config.instanceId, *c.instanceID);
        } else {
            EXPECT_TRUE(isNewInstanceID(config.instanceId)) << config.instanceId;
        }
        if (c.deviceID) {
            EXPECT_EQ(config.deviceId, *c.deviceID);
        } else {
            // A generated number cannot be predicted, so only its form is checked.
            EXPECT_TRUE(validDeviceID(config.deviceId)) << config.deviceId;
        }
        EXPECT_EQ(config.deviceName, c.deviceName.value_or(host()));
        EXPECT_EQ(config.language, c.language);
        EXPECT_EQ(config.receiveFolder, c.receiveFolder);

        // A rewritten file must match the encoding of exactly what load returned, so the caller
        // and the disk agree on the generated values.
        EXPECT_EQ(readBytes(file()), c.rewritten ? detail::encodeConfig(config) : c.file);
        EXPECT_TRUE(tempFiles().empty());
    }
}

// Each flag, once set away from its default in the file, stays so through a
// repair (the file below lacks the other members) and through every later
// save of other changes.
TEST_F(SettingsTest, FlagsSetAwayFromTheirDefaultSurviveRewrites) {
    struct Case {
        const char* member;
        bool value;
        // A pointer to member lets one loop body check a different flag of Config for each row.
        bool Config::*field;
    };
    // Each value is the opposite of its default, so a flag lost on the way would fall back and be
    // noticed; with the default value the test could not tell.
    const Case cases[] = {
        {"mark_received_files", false, &Config::markReceivedFiles},
        {"start_with_windows", true, &Config::startWithWindows},
        {"keep_running_when_closed", true, &Config::keepRunningWhenClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string value = c.value ? "true" : "false";
        // The device number has five digits, which makes it invalid and forces load to repair and
        // rewrite the file.
        writeSettings(R"({"instance_id":")" + std::string(kID) + R"(","device_id":"12345","device_name":"PC",)" +
                      R"("language":"ru",")" + c.member + "\":" + value + "}");
        LoadResult repaired = load();
        ASSERT_FALSE(repaired.error) << repaired.error.text();
        EXPECT_EQ(repaired.config.*c.field, c.value);
        // The input has no blank after the colon and the encoder writes one, so finding this text
        // shows that the flag was written again, not just left in place.
        EXPECT_NE(readBytes(file()).find("\"" + std::string(c.member) + "\": " + value), std::string::npos)
            << readBytes(file());

        Config renamed = repaired.config;
        renamed.deviceName = "Other PC";
        ASSERT_FALSE(save(renamed));
        EXPECT_EQ(load().config.*c.field, c.value);
        // Compares the whole Config, so a save that kept the flag but lost another field would
        // fail too.
        EXPECT_EQ(load().config, renamed);
    }
}

// Whom files are taken from: a file from before the choice keeps "everyone"
// untouched, a new file asks, a damaged choice is repaired to "ask", and the
// choice, the trusted devices and the public-network flag survive every
// later save of other changes.
TEST_F(SettingsTest, WhoMaySendSurvivesRewritesAndIsRepairedSafely) {
    // Left without its closing brace so that each part of the test can append further members.
    const std::string identity =
        R"({"instance_id":")" + std::string(kID) + R"(","device_id":"123456","device_name":"PC","language":"en")";

    const std::string older = identity + "}";
    writeSettings(older);
    LoadResult kept = load();
    ASSERT_FALSE(kept.error) << kept.error.text();
    EXPECT_EQ(kept.config.receiveFrom, ReceiveFrom::everyone);
    EXPECT_EQ(readBytes(file()), older);

    // With the file gone, the next load is a first start, where the default is to ask; a file that
    // merely lacks the member means everyone.
    fs::remove(file());
    EXPECT_EQ(load().config.receiveFrom, ReceiveFrom::ask);
    EXPECT_NE(readBytes(file()).find("\"receive_from\": \"ask\""), std::string::npos) << readBytes(file());

    // Three things at once: an unknown choice, a trusted device with an unusable address, and one
    // whose hardware address is in capitals. The first entry must be dropped without taking the
    // second with it.
    writeSettings(identity + R"(,"receive_from":"nobody","trusted_devices":[{"address":"x"},)" +
                  R"({"address":"198.51.100.7","hardware_address":"02:00:5E:10:00:07","name":"Pixel"}],)" +
                  R"("receive_on_public_networks":true})");
    LoadResult repaired = load();
    ASSERT_FALSE(repaired.error) << repaired.error.text();
    EXPECT_EQ(repaired.config.receiveFrom, ReceiveFrom::ask);
    EXPECT_TRUE(repaired.config.receiveOnPublicNetworks);
    // The hardware address comes back in lower case: 02:00:5E:10:00:07 in the file becomes
    // 02:00:5e:10:00:07.
    const std::vector<TrustedDevice> pixel = {{"198.51.100.7", "02:00:5e:10:00:07", "Pixel"}};
    EXPECT_EQ(repaired.config.trustedDevices, pixel);
    EXPECT_EQ(readBytes(file()), detail::encodeConfig(repaired.config));

    Config renamed = repaired.config;
    renamed.receiveFrom = ReceiveFrom::trusted;
    ASSERT_FALSE(save(renamed));
    // Continues from what was read back, not from the copy in memory, so a loss in either the
    // first save or the load would carry through to the final comparison.
    renamed = load().config;
    renamed.deviceName = "Other PC";
    ASSERT_FALSE(save(renamed));
    const Config again = load().config;
    EXPECT_EQ(again, renamed);
    EXPECT_EQ(again.receiveFrom, ReceiveFrom::trusted);
    EXPECT_EQ(again.trustedDevices, pixel);
    EXPECT_TRUE(again.receiveOnPublicNetworks);
}

// A file written before the notification-area options existed gives both off
// and gains them, off, at its next rewrite; turned on, they stay on.
TEST_F(SettingsTest, AnOlderFileGivesTheNotificationAreaOptionsOffUntilTheyAreTurnedOn) {
    // The five-digit device number is deliberate: a missing option alone does not cause a rewrite,
    // as the untouched older file in the test above shows, so something else has to trigger the
    // repair.
    writeSettings(R"({"instance_id":")" + std::string(kID) +
                  R"(","device_id":"12345","device_name":"PC","language":"en","mark_received_files":true})");
    LoadResult older = load();
    ASSERT_FALSE(older.error) << older.error.text();
    EXPECT_FALSE(older.config.startWithWindows);
    EXPECT_FALSE(older.config.keepRunningWhenClosed);
    // Fixes the order of the two members, the indent of two blanks and the line ends as well as
    // the values.
    EXPECT_NE(readBytes(file()).find("\"start_with_windows\": false,\n  \"keep_running_when_closed\": false,\n"),
              std::string::npos)
        << readBytes(file());

    Config on = older.config;
    on.startWithWindows = true;
    on.keepRunningWhenClosed = true;
    ASSERT_FALSE(save(on));
    Config renamed = load().config;
    EXPECT_TRUE(renamed.startWithWindows);
    EXPECT_TRUE(renamed.keepRunningWhenClosed);
    renamed.deviceName = "Other PC";
    ASSERT_FALSE(save(renamed));
    EXPECT_EQ(load().config, renamed);
}

// A settings file that exists but cannot be read holds this installation's
// identity: Load fails with a clear error and leaves it exactly as it was.
TEST_F(SettingsTest, FileThatCannotBeReadIsLeftAndLoadFails) {
    // make puts an obstacle where the file belongs; check confirms afterwards that load neither
    // removed nor replaced it.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    const Case cases[] = {
#ifndef _WIN32
        // Permissions would not stop root; a link to itself and a folder do.
        {"a link that points at itself",
         [&] { fs::create_symlink(file().filename(), file()); },
         [&] { EXPECT_TRUE(fs::is_symlink(file())); }},
        // Opening a FIFO for reading would wait for a writer: start-up would hang.
        {"a FIFO in its place",
         [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
         [&] { EXPECT_TRUE(fs::is_fifo(file())); }},
#endif
        {"a folder in its place",
         [&] { fs::create_directories(file() / "inside"); },
         [&] { EXPECT_TRUE(fs::is_directory(file() / "inside")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous obstacle, since each make needs the name config.json to be free.
        // remove_all deletes a link itself and does not follow it.
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make();
        LoadResult loaded = load();
        ASSERT_TRUE(loaded.error);
        // No new identity may be handed out here: a caller that saved it would replace the one the
        // unreadable file may still hold.
        EXPECT_TRUE(loaded.config.instanceId.empty());
        const i18n::LocalError* local = i18n::findLocalError(loaded.error);
        // Stops before the pointer is used, as an error without a message key would give null.
        ASSERT_NE(local, nullptr) << loaded.error.text();
        EXPECT_EQ(local->message.key, "error.config_unreadable");
        c.check();
        EXPECT_TRUE(tempFiles().empty());
    }
}

// Text that is not JSON is repaired, but the user's bytes are kept beside it.
TEST_F(SettingsTest, DamagedFileIsKeptBesideBeforeItIsRepaired) {
    const std::string first = "instance_id=" + std::string(kID);
    writeSettings(first);
    LoadResult loaded = load();
    ASSERT_FALSE(loaded.error) << loaded.error.text();
    EXPECT_EQ(readBytes(folder() / "config.json.bad"), first);
    EXPECT_EQ(readBytes(file()), detail::encodeConfig(loaded.config));

    // A second damage keeps the first copy too.
    writeSettings("{\"instance_id\":");
    // The first copy already has the plain name, so this one must take the next free name, -2,
    // instead of overwriting it.
    ASSERT_FALSE(load().error);
    EXPECT_EQ(readBytes(folder() / "config.json.bad"), first);
    EXPECT_EQ(readBytes(folder() / "config.json.bad-2"), "{\"instance_id\":");

    // Nothing worth keeping in an empty file, nor in valid JSON of another shape.
    fs::remove(folder() / "config.json.bad");
    fs::remove(folder() / "config.json.bad-2");
    // Nothing, only white space, and valid JSON that is not an object. Load repairs all three, but
    // makes no copy.
    for (const char* text : {"", " \n", "[1, 2]"}) {
        writeSettings(text);
        ASSERT_FALSE(load().error);
        EXPECT_FALSE(fs::exists(folder() / "config.json.bad")) << text;
    }
}

#ifdef _WIN32
// Another program holding the file open without sharing: tried again for a
// moment, then a clear error, and the file is left as it was.
TEST_F(SettingsTest, LockedFileIsTriedAgainAndNeverReplaced) {
    const std::string original = R"({"instance_id":")" + std::string(kID) +
                                 R"(","device_id":"123456","device_name":"PC","language":"ru"})";
    writeSettings(original);
    // Three tries one millisecond apart keep the failing half of the test short.
    const StoreOptions quick{.lockedReadTries = 3, .lockedReadPause = std::chrono::milliseconds(1)};
    // A share mode of 0 refuses every other attempt to open the file until the handle is closed.
    HANDLE lock = CreateFileW(file().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    LoadResult locked = load(quick);
    // Closed before the checks, because readBytes could not open the file while the lock is held.
    CloseHandle(lock);
    ASSERT_TRUE(locked.error);
    EXPECT_EQ(i18n::findLocalError(locked.error)->message.key, "error.config_unreadable");
    EXPECT_EQ(readBytes(file()), original);

    // Released while Load tries again: the identity is read as it was.
    const StoreOptions patient{.lockedReadTries = 200, .lockedReadPause = std::chrono::milliseconds(5)};
    // The patient options wait about a second in total, 200 tries of 5 ms, well beyond the 50 ms
    // for which the thread below holds the lock.
    lock = CreateFileW(file().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    std::thread release([lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseHandle(lock);
    });
    LoadResult later = load(patient);
    // Joined before any ASSERT: an early return with the thread still joinable would end the whole
    // test program through std::terminate.
    release.join();
    ASSERT_FALSE(later.error) << later.error.text();
    EXPECT_EQ(later.config.instanceId, kID);
    EXPECT_EQ(readBytes(file()), original);
}
#endif

TEST_F(SettingsTest, ReturnsTheCompletedSettingsWhenSavingFails) {
    // Failing at the rename means all earlier steps have run, so there is a temporary file to
    // clean up. The caller gets the error together with complete settings and can still run with
    // them.
    LoadResult loaded = load(failingAt(StoreOptions::SaveStep::rename));
    EXPECT_TRUE(loaded.error);
    EXPECT_TRUE(isNewInstanceID(loaded.config.instanceId));
    EXPECT_TRUE(validDeviceID(loaded.config.deviceId));
    EXPECT_EQ(loaded.config.deviceName, host());
    EXPECT_EQ(loaded.config.language, "en");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(tempFiles().empty());
}

// --- Save ---------------------------------------------------------------------

TEST_F(SettingsTest, SaveReplacesTheFileAndLoadReadsItBack) {
    writeSettings("old");
    // Chosen to strain the encoding: quotes, angle brackets, an ampersand, a tab, backslashes,
    // Cyrillic and a character beyond U+FFFF. The leading blank of the language and the capitals
    // of the ID must survive as well.
    const Config config{std::string(kUpperID), "000001", "Ноутбук <\"Кухня\"> & \xf0\x9f\x98\x80\t", " ru",
                        "C:\\Users\\Анна\\Downloads"};
    ASSERT_FALSE(save(config));
    const std::string written = readBytes(file());
    EXPECT_EQ(written, detail::encodeConfig(config));
    EXPECT_TRUE(tempFiles().empty());

    LoadResult loaded = load();
    ASSERT_FALSE(loaded.error) << loaded.error.text();
    EXPECT_EQ(loaded.config, config);
    // Nothing in these values needs repair, so loading must leave the file alone.
    EXPECT_EQ(readBytes(file()), written);
}

TEST_F(SettingsTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const Config old{std::string(kID), "000042", "Old", "ru", ""};
    const Config replacement{std::string(kID), "000043", "New", "en", "D:\\In"};
    struct Case {
        const char* what;
        StoreOptions::SaveStep step;
    };
    // Lists the steps from making the folder to the rename. A step added to SaveStep needs a row
    // here, or its clean-up goes untested.
    const Case cases[] = {
        {"folder", StoreOptions::SaveStep::createFolder}, {"temporary file", StoreOptions::SaveStep::createTemp},
        {"write", StoreOptions::SaveStep::write},         {"flush", StoreOptions::SaveStep::flush},
        {"close", StoreOptions::SaveStep::close},         {"rename", StoreOptions::SaveStep::rename},
    };
    // Saved without a fault first, so there is a good file for the failing saves to endanger.
    ASSERT_FALSE(save(old));
    const std::string before = readBytes(file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(save(replacement, failingAt(c.step)));
        EXPECT_EQ(readBytes(file()), before);
        EXPECT_TRUE(tempFiles().empty());
    }
    // Without the fault the same save goes through.
    ASSERT_FALSE(save(replacement));
    // Shows that the failures above came from the injected fault and not from the replacement
    // settings themselves.
    EXPECT_EQ(readBytes(file()), detail::encodeConfig(replacement));
}

TEST_F(SettingsTest, RefusedRenameLeavesTheTargetAndNoTemporaryFile) {
    // A folder in the file's place: the system itself refuses the rename.
    fs::create_directories(file());
    // Gives the folder content, so the test can tell an untouched folder from one that was removed
    // and made again.
    writeBytes(file() / "keep.txt", "kept");

    Error error = save(Config{std::string(kID), "000042", "PC", "en", ""});
    EXPECT_TRUE(error);
    // The error has to name the step that failed; it must get as far as the rename, not stop
    // earlier.
    EXPECT_NE(error.text().find("rename"), std::string::npos) << error.text();
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(readBytes(file() / "keep.txt"), "kept");
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(SettingsTest, SaveFailsWhenTheFolderCannotBeMade) {
    // A file where the settings folder belongs.
    writeBytes(folder(), "not a folder");
    // The path is taken by a plain file, so creating the folder fails in the system itself,
    // without an injected fault.
    Error error = save(Config{std::string(kID), "000042", "PC", "en", ""});
    EXPECT_TRUE(error);
    // The file in the way may belong to the user, so save must not delete it to make room.
    EXPECT_EQ(readBytes(folder()), "not a folder");
}

}  // namespace
}  // namespace ambrix::config
