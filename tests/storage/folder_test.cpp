/*
 * Runs prepareFolder on real folders and checks the path or error key it gives back, the system's
 * reason inside the error, and what is left on disk. Each test builds its own TempFolder, so the
 * tests share no state, and those that care about leftovers list the folder with namesIn
 * afterwards. The Windows helpers near the end serve the last test, which needs a folder that
 * refuses new files.
 */
#include "support/environment.h"
#include "storage/folder.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "i18n/message.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <unistd.h>
#include <cerrno>
#endif

namespace ambrix::storage {
namespace {

namespace fs = std::filesystem;

using testsupport::kSeparator;

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("storage-test-") {}

    // The folder's path as UTF-8, cleaned the way PrepareFolder returns it.
    std::string text() const { return ambrix::fs::cleanPath(testsupport::TempFolder::text()); }
    // `relative` appended with one separator.
    std::string join(std::string_view relative) const { return text() + std::string(kSeparator) + std::string(relative); }
};

// With the error_code overload, a folder that cannot be opened gives an empty list and a failed
// expectation instead of an exception. Entries come in no fixed order, so the callers compare only
// empty lists or a single name.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        names.push_back(pathToUtf8(entry.path().filename()));
    }
    EXPECT_FALSE(error) << error.message();
    return names;
}

struct RefusedCase {
    std::string input;
    std::string_view key;
};

TEST(PrepareFolderTest, RefusesBadTextBeforeTouchingTheDisk) {
    TempFolder temp;
    // "Rec\0eived" needs its length, 3 + 1 + 5 = 9, or the literal would end at the NUL. It is
    // relative too, yet expects error.folder_invalid, so the NUL has to be noticed before the path
    // is tested for being absolute. "C:Received" and "\Received" each lack a part of a full
    // Windows path; elsewhere "C:\Received" is an ordinary relative name.
    std::vector<RefusedCase> cases = {
        {"", "error.folder_empty"},
        {" \t\n\u3000\u00a0 ", "error.folder_empty"},
        {"Received", "error.folder_absolute"},
        {"." + std::string(kSeparator) + "Received", "error.folder_absolute"},
        {std::string("Rec\0eived", 9), "error.folder_invalid"},
        {temp.join("new") + std::string(1, '\0'), "error.folder_invalid"},
#ifdef _WIN32
        {"C:Received", "error.folder_absolute"},
        {"\\Received", "error.folder_absolute"},
        {"\\\\server", "error.folder_absolute"},
#else
        {"C:\\Received", "error.folder_absolute"},
#endif
    };
    for (const RefusedCase& c : cases) {
        Result<PreparedFolder> result = prepareFolder(c.input);
        ASSERT_FALSE(result.ok()) << c.input;
        EXPECT_EQ(i18n::errorKey(result.error()), c.key) << c.input;
    }
    // Catches a path cut at its NUL: the input ending in one would then have created "new" here.
    EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST(PrepareFolderTest, CreatesMissingFolderWithParentAndLeavesNoTestFile) {
    TempFolder temp;
    std::string wanted = temp.join("a") + std::string(kSeparator) + "b";

    Result<PreparedFolder> result = prepareFolder(wanted);

    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->path(), wanted);
    EXPECT_TRUE(fs::is_directory(temp.path() / "a" / "b"));
    EXPECT_TRUE(namesIn(temp.path() / "a" / "b").empty());
}

TEST(PrepareFolderTest, ReturnsTheTrimmedCleanedPath) {
    TempFolder temp;
    std::string s(kSeparator);
    struct PreparedCase {
        std::string input;
        std::string cleaned;  // relative to the temporary folder
    };
    // With T for the temporary folder, the second input is T/./y//z/ and must come back as T/y/z.
    // In the third, ".." takes "gone" away and leaves T/w.
    std::vector<PreparedCase> cases = {
        {" \t" + temp.join("x") + s + "." + s + " \n", "x"},
        {temp.join(".") + s + "y" + s + s + "z" + s, "y" + s + "z"},
        {temp.join("gone") + s + ".." + s + "w", "w"},
#ifdef _WIN32
        {temp.text() + "/v//u/", "v\\u"},
#endif
    };
    for (const PreparedCase& c : cases) {
        Result<PreparedFolder> result = prepareFolder(c.input);
        ASSERT_TRUE(result.ok()) << c.input << ": " << result.error().text();
        EXPECT_EQ(result->path(), temp.join(c.cleaned)) << c.input;
    }
    // The path has to be cleaned as text before anything is created; creating it as given would
    // have made "gone" first.
    EXPECT_FALSE(fs::exists(temp.path() / "gone"));
}

TEST(PrepareFolderTest, AcceptsAnExistingFolderAgainAndKeepsItsFiles) {
    TempFolder temp;
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // prepareFolder runs.
    std::ofstream(temp.path() / "kept.txt") << "data";

    for (int round = 0; round < 2; ++round) {
        Result<PreparedFolder> result = prepareFolder(temp.text());
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(result->path(), temp.text());
    }
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"kept.txt"});
}

// Only PrepareFolder makes a PreparedFolder, and none is ever without its path.
static_assert(!std::is_default_constructible_v<PreparedFolder>);
// is_constructible sees explicit constructors as well and judges access from outside the class, so
// a private constructor still satisfies these checks, while a public one taking text stops the
// build.
static_assert(!std::is_constructible_v<PreparedFolder, std::string>);
static_assert(!std::is_constructible_v<PreparedFolder, std::string_view>);
static_assert(!std::is_convertible_v<std::string, PreparedFolder>);

TEST(PrepareFolderTest, APreparedFolderKeepsItsPathWhenCopiedOrMovedFrom) {
    TempFolder temp;
    Result<PreparedFolder> first = prepareFolder(temp.join("first"));
    Result<PreparedFolder> second = prepareFolder(temp.join("second"));
    ASSERT_TRUE(first.ok()) << first.error().text();
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_FALSE(*first == *second);

    PreparedFolder copy = *first;
    EXPECT_TRUE(copy == *first);
    // Moving leaves the source whole: a folder moved from never names "", which
    // would save received files relative to the working folder.
    PreparedFolder taken = std::move(copy);
    EXPECT_EQ(taken.path(), temp.join("first"));
    EXPECT_EQ(copy.path(), temp.join("first"));
    // Assignment is checked apart from construction, as either could move the text out on its own.
    copy = std::move(*second);
    EXPECT_EQ(copy.path(), temp.join("second"));
    EXPECT_EQ(second->path(), temp.join("second"));
}

TEST(PrepareFolderTest, RefusesARegularFileWithoutWritingBesideIt) {
    TempFolder temp;
    std::ofstream(temp.path() / "plain.txt") << "data";

    Result<PreparedFolder> result = prepareFolder(temp.join("plain.txt"));

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(i18n::errorKey(result.error()), "error.folder_not_directory");
    EXPECT_FALSE(result.error().cause());
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"plain.txt"});
    // 4 is the length of "data": the file was neither emptied nor appended to.
    EXPECT_EQ(fs::file_size(temp.path() / "plain.txt"), 4u);
}

TEST(PrepareFolderTest, FolderBelowARegularFileCannotBeCreated) {
    TempFolder temp;
    std::ofstream(temp.path() / "plain.txt") << "data";
    std::string wanted = temp.join("plain.txt") + std::string(kSeparator) + "sub";

    Result<PreparedFolder> result = prepareFolder(wanted);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(i18n::errorKey(result.error()), "error.folder_mkdir");
    const SystemErrorNode* cause = result.error().find<SystemErrorNode>();
    ASSERT_NE(cause, nullptr);
    EXPECT_NE(result.error().text().find(cause->text()), std::string::npos) << result.error().text();
    // Holds whether the system's error names plain.txt or the "sub" below it, since the longer
    // path contains the shorter.
    EXPECT_NE(cause->text().find(temp.join("plain.txt")), std::string::npos) << cause->text();
}

#ifdef _WIN32
std::string systemText(DWORD code) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function allocate the text and store its address,
    // so it takes a pointer to the pointer, hence the cast. No arguments are passed, so
    // placeholders such as %1 must be ignored.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Copied before LocalFree. System messages usually end in a line break, which is cut off below
    // so that the text can be found inside a longer message.
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return pathToUtf8(fs::path(text));
}

bool runsUnderWine() {
    // ntdll.dll is loaded in every Windows process, so its handle needs no loading or release.
    // Wine's own exports wine_get_version, which Windows lacks.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Denies adding files to the folder for everyone, which Windows enforces even
// for administrators.
bool denyAddingFiles(const fs::path& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // P keeps out entries inherited from the parent folder. The deny entry stands first because
    // entries are tested in order, and without inheritance flags it holds for the folder alone.
    // The second entry grants everyone full access, so the folder can still be listed.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x2;;;WD)(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    // Kept in a variable so that the descriptor is freed on failure too.
    bool done = SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return done;
}
#endif

TEST(PrepareFolderTest, UnwritableFolderTellsTheSystemsReason) {
    TempFolder temp;
    std::string folder;
    std::string reason;
#ifdef _WIN32
    // Wine does not enforce access lists, but it passes the host's refusal to
    // create files in /sys through as "access denied".
    if (runsUnderWine()) {
        folder = "Z:\\sys";
    } else {
        ASSERT_TRUE(denyAddingFiles(temp.path()));
        folder = temp.text();
    }
    reason = systemText(ERROR_ACCESS_DENIED);
#else
    // Permission bits do not stop root, but the kernel refuses new files in /sys
    // even to root.
    if (geteuid() == 0) {
        folder = "/sys";
    } else {
        // Reading and entering stay allowed because namesIn lists the folder below; only the write
        // bit is missing.
        fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
        folder = temp.text();
    }
    reason = std::strerror(EACCES);
#endif

    Result<PreparedFolder> result = prepareFolder(folder);

    ASSERT_FALSE(result.ok()) << folder;
    EXPECT_EQ(i18n::errorKey(result.error()), "error.folder_unwritable");
    std::string text = result.error().text();
    // Only the start of the test file's name is compared, so what follows the last hyphen may
    // vary.
    std::string attempted = folder + std::string(kSeparator) + ".ambrix-write-test-";
    EXPECT_NE(text.find("open " + attempted), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_TRUE(namesIn(temp.path()).empty());
    // Gives the owner write access back before temp's destructor removes the folder.
    fs::permissions(temp.path(), fs::perms::owner_all);
}

}  // namespace
}  // namespace ambrix::storage
