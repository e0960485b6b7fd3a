/*
 * Checks a list of files chosen for sending: which paths it takes, how it writes them, and why it
 * refuses others. Tests create real files in a temporary folder, offer paths to a fresh list
 * through addLimit, and compare the counts of added and repeated paths, the rejections and the
 * stored paths with what they expect. The folder's text form must match what the list produces,
 * because stored paths are compared as plain strings. Large files get only their length set, so
 * tests around the size limit need little disk space.
 */
#include "support/environment.h"
#include "selection/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "i18n/message.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

namespace ambrix::selection {
namespace {

namespace fs = std::filesystem;

using testsupport::kSeparator;

// A file of `size` bytes that takes (almost) no disk space: only its end is set.
void makeFile(const std::string& path, std::int64_t size = 0) {
#ifdef _WIN32
    // CREATE_ALWAYS empties a file that already exists, so a second call for the same path starts
    // again from zero bytes.
    HANDLE file = CreateFileW(pathFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed ASSERT returns from makeFile only, so the calling test still goes on, with a path
    // that may have no file behind it.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD ignored = 0;
    // Best effort: keeps a real NTFS volume from reserving the space.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    BOOL sized = SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
    // The error code is read before CloseHandle, which may overwrite it, and the handle is closed
    // before the assertion, which would otherwise return with the file still open.
    DWORD code = GetLastError();
    CloseHandle(file);
    ASSERT_TRUE(sized) << path << ": " << code;
#else
    { std::ofstream create(path, std::ios::binary); ASSERT_TRUE(create) << path; }
    // truncate also lengthens: the block above has closed an empty file, and this moves its end to
    // size, leaving a hole that reads as zeros. The path goes in as raw bytes, so names that are
    // not UTF-8 work too.
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
#endif
}

// The folder's absolute path as the selection writes it.
std::string canonicalFolder(const testsupport::TempFolder& folder) {
    // lexically_normal keeps a trailing separator, so "/tmp/x/" stays as it is until the loop
    // below cuts it to "/tmp/x". The size check leaves a lone root "/" standing.
    std::string text = pathToUtf8(folder.path().lexically_normal());
    while (text.size() > 1 && text.ends_with(kSeparator)) text.pop_back();
    return text;
}

std::string renderEnglish(const Error& error) { return error.text(); }

class FilesTest : public ::testing::Test {
protected:
    // Only composes the path; nothing is created, so tests can also name files that do not exist.
    std::string at(std::string_view name) const { return base_ + std::string(kSeparator) + std::string(name); }
    std::string file(std::string_view name, std::int64_t size = 0) {
        std::string path = at(name);
        makeFile(path, size);
        return path;
    }

    testsupport::TempFolder folder_{"ambrix-selection-"};
    // Must stay below folder_: members are initialised in the order they are declared, and this
    // initialiser reads folder_.
    std::string base_ = canonicalFolder(folder_);
};

// Makes the test's folder the current folder while it lives.
class CurrentFolder {
public:
    // The old folder is saved in the initialiser list, before the body changes it. The current
    // folder belongs to the whole process, so other threads see the change too.
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(PathKeyTest, LowerCasesAllOfUnicodeAndKeepsInvalidBytes) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // Keys may grow: İ becomes i plus a combining dot, two code points. Bytes that are not valid
    // UTF-8 must pass through unchanged while letters around them are still lowered. The last row
    // is U+FFFD itself, a valid character; turning bad bytes into it would give different names
    // the same key.
    const Case cases[] = {
        {"C:\\Docs\\A.TXT", "c:\\docs\\a.txt"},
        {"/ÄB/ÖÜ.txt", "/äb/öü.txt"},
        {"ΣΟΦΙΑ", "σοφια"},
        {"ЖУРНАЛ.doc", "журнал.doc"},
        {"İSTANBUL", "i\u0307stanbul"},
        {"\xff\xfe.txt", "\xff\xfe.txt"},
        {"A\xe2\x82", "a\xe2\x82"},  // a cut sequence stays as it is
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) EXPECT_EQ(pathKey(c.path), c.key) << c.path;
}

TEST_F(FilesTest, SameFileInAnyLetterCaseIsAddedOnce) {
    struct Case {
        std::string_view first;
        std::string_view second;
    };
    const Case cases[] = {
        {"same.txt", "same.txt"},
        {"Mixed.TXT", "mixed.txt"},
        {"ÄB.txt", "äb.txt"},
        {"ΣΧΈΔΙΟ.pdf", "σχέδιο.pdf"},
    };
    for (const Case& c : cases) {
        Files files;
        // Only the first spelling is created. On a case-sensitive file system the second names no
        // file, yet it must count as a repeat and not as a rejection, so the repeat has to be
        // recognised before a failed lookup can refuse it.
        std::string first = file(c.first);
        AddResult result = files.addLimit({first, at(c.second)}, kMaxFiles);
        EXPECT_EQ(result.added, 1) << c.first;
        EXPECT_EQ(result.repeats, 1) << c.first;
        EXPECT_TRUE(result.rejections.empty()) << c.first;
        EXPECT_EQ(files.paths(), std::vector<std::string>{first}) << "the first letter case is kept";
    }
}

TEST_F(FilesTest, PathsBecomeAbsoluteAndClean) {
    std::string expected = file("a.txt");
    // POSIX systems resolve "sub/.." only if sub exists, so with this folder the inputs below name
    // the same file even before they are cleaned.
    fs::create_directory(pathFromUtf8(at("sub")));
    // Declared in the test body, so it is destroyed before the fixture's folder_; the process has
    // left the temporary folder by the time that is removed.
    CurrentFolder inFolder(folder_.path());
    // With a folder named X, "sub/../../X/a.txt" goes into sub, back to X, up to its parent and
    // into X again, ending at X/a.txt.
    const std::string inputs[] = {
        "a.txt",
        "./a.txt",
        "sub/../a.txt",
        "sub//.//..//a.txt",
        "sub/../../" + pathToUtf8(folder_.path().filename()) + "/a.txt",
        base_ + "/sub/../a.txt",
        base_ + "//a.txt",
#ifdef _WIN32
        "sub\\..\\a.txt",
#endif
    };
    for (const std::string& input : inputs) {
        Files files;
        AddResult result = files.addLimit({input}, kMaxFiles);
        EXPECT_EQ(result.added, 1) << input;
        EXPECT_EQ(files.paths(), std::vector<std::string>{expected}) << input;
    }
}

TEST_F(FilesTest, InvalidTextIsRejectedAsGiven) {
    // The length 7 is given because a constructor without it would stop at the zero byte and yield
    // just "a".
    const std::string inputs[] = {"", std::string("a\0b.txt", 7), std::string(1, '\0')};
    Files files;
    AddResult result = files.addLimit({std::begin(inputs), std::end(inputs)}, kMaxFiles);
    EXPECT_EQ(result.added, 0);
    ASSERT_EQ(result.rejections.size(), std::size(inputs));
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        EXPECT_EQ(result.rejections[i].path, inputs[i]);
        EXPECT_EQ(i18n::errorKey(result.rejections[i].err), "queue.invalid_path");
        EXPECT_EQ(renderEnglish(result.rejections[i].err), "Invalid file path");
    }
}

TEST_F(FilesTest, RefusesWhatIsNoRegularFileOrTooLarge) {
    file("limit.bin", kMaxFileSize);
    file("over.bin", kMaxFileSize + 1);
    fs::create_directory(pathFromUtf8(at("folder")));
    struct Case {
        std::string input;
        std::string rejectedPath;
        std::string_view key;  // empty: the system's own error
        std::string text;
    };
    // Rejected paths are reported in cleaned form: the folder loses its trailing separator, and
    // "/x.txt" gets the platform's separator. The wording of system errors differs between
    // platforms, so those rows only require a SystemErrorNode and the path within the text.
    const Case cases[] = {
        {at("folder"), at("folder"), "error.not_file", "Only regular files can be sent"},
        {at("folder") + std::string(kSeparator), at("folder"), "error.not_file", "Only regular files can be sent"},
        {at("over.bin"), at("over.bin"), "error.file_too_large", "The file exceeds the 10 GiB limit"},
        {at("missing.txt"), at("missing.txt"), "", ""},
        {at("no-folder") + "/x.txt", at("no-folder") + std::string(kSeparator) + "x.txt", "", ""},
    };
    for (const Case& c : cases) {
        Files files;
        AddResult result = files.addLimit({c.input}, kMaxFiles);
        ASSERT_EQ(result.rejections.size(), 1u) << c.input;
        const Rejection& rejection = result.rejections[0];
        EXPECT_EQ(rejection.path, c.rejectedPath);
        EXPECT_EQ(i18n::errorKey(rejection.err), c.key) << c.input;
        if (c.key.empty()) {
            EXPECT_NE(rejection.err.find<SystemErrorNode>(), nullptr) << rejection.err.text();
            EXPECT_NE(rejection.err.text().find(c.rejectedPath), std::string::npos) << rejection.err.text();
        } else {
            EXPECT_EQ(renderEnglish(rejection.err), c.text);
        }
        EXPECT_EQ(files.len(), 0);
    }
    Files files;
    EXPECT_EQ(files.addLimit({at("limit.bin")}, kMaxFiles).added, 1) << "exactly 10 GiB is accepted";
}

TEST_F(FilesTest, RejectedPathLeavesNoTrace) {
    Files files;
    std::string later = at("later.txt");
    // The file does not exist yet, so the path is refused. Had its key been kept, the second call
    // would count a repeat instead of adding the file.
    ASSERT_EQ(files.addLimit({later}, kMaxFiles).rejections.size(), 1u);
    makeFile(later);
    AddResult again = files.addLimit({later}, kMaxFiles);
    EXPECT_EQ(again.added, 1);
    EXPECT_EQ(again.repeats, 0);
}

#ifndef _WIN32
// Neither 0xff nor 0xfe can occur in UTF-8. If both were replaced by the same substitute
// character, the second file would pass for a repeat of the first.
TEST_F(FilesTest, NamesThatAreNotUtf8StayDistinct) {
    Files files;
    AddResult result = files.addLimit({file("\xff.txt"), file("\xfe.txt")}, kMaxFiles);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.repeats, 0);
}

TEST_F(FilesTest, LinksAreFollowed) {
    std::string target = file("target.txt", 5);
    fs::create_directory(pathFromUtf8(at("dir")));
    fs::create_symlink(target, at("to-file"));
    fs::create_directory_symlink(at("dir"), at("to-dir"));
    fs::create_symlink(at("gone"), at("dangling"));
    Files files;
    // Type checks apply to what a link leads to: the link to a folder is no regular file, and the
    // dangling one fails with a system error. Rejections come in the order offered.
    AddResult result = files.addLimit({at("to-file"), at("to-dir"), at("dangling")}, kMaxFiles);
    EXPECT_EQ(files.paths(), std::vector<std::string>{at("to-file")}) << "the link's own path is listed";
    ASSERT_EQ(result.rejections.size(), 2u);
    EXPECT_EQ(i18n::errorKey(result.rejections[0].err), "error.not_file");
    EXPECT_NE(result.rejections[1].err.find<SystemErrorNode>(), nullptr);
}
#endif

class FilesLimitTest : public FilesTest {
protected:
    // Numbering starts at f0.txt on each call, so a second call in the same test returns the same
    // paths again.
    std::vector<std::string> newFiles(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            // append, not operator+: GCC 12 warns falsely (-Wrestrict) on the latter at -O3.
            paths.push_back(file(std::string("f").append(std::to_string(i)).append(".txt")));
        }
        return paths;
    }
};

TEST_F(FilesLimitTest, EffectiveLimitIsTheCallersCappedAt1000) {
    struct Case {
        std::int64_t limit;
        int offered;
        int added;
    };
    // The limit is held between 0 and 1000, so 5000 takes 1000 of 1001 and negative values take
    // none. The extremes catch narrowing: cut to 32 bits, INT64_MAX would become -1 and admit
    // nothing instead of 3.
    const Case cases[] = {{3, 5, 3}, {5000, 1001, 1000}, {1000, 1001, 1000}, {0, 2, 0}, {-1, 2, 0},
                          {INT64_MIN, 1, 0}, {INT64_MAX, 3, 3}};
    const std::vector<std::string> offered = newFiles(1001);
    for (const Case& c : cases) {
        Files files;
        std::vector<std::string> paths(offered.begin(), offered.begin() + c.offered);
        AddResult result = files.addLimit(paths, c.limit);
        EXPECT_EQ(result.added, c.added) << c.limit;
        EXPECT_EQ(files.len(), c.added) << c.limit;
        ASSERT_EQ(result.rejections.size(), static_cast<std::size_t>(c.offered - c.added)) << c.limit;
        for (std::size_t i = 0; i < result.rejections.size(); ++i) {
            // The list fills from the front, so rejections are the tail of the input: with limit 3
            // and 5 offered, they are paths[3] and paths[4].
            EXPECT_EQ(result.rejections[i].path, paths[c.added + i]);
            EXPECT_EQ(i18n::errorKey(result.rejections[i].err), "queue.limit_error");
            EXPECT_EQ(renderEnglish(result.rejections[i].err), "The list is limited to 1000 files") << c.limit;
        }
    }
}

TEST_F(FilesLimitTest, RepeatIsCountedEvenWhenFull) {
    std::vector<std::string> paths = newFiles(2);
    Files files;
    ASSERT_EQ(files.addLimit({paths[0]}, 1).added, 1);
    // The limit counts files already in the list, so paths[1] is refused. The call must go on
    // after that, and check for a repeat before checking for room, or paths[0] would not be
    // counted as one.
    AddResult result = files.addLimit({paths[1], paths[0]}, 1);
    EXPECT_EQ(result.repeats, 1);
    ASSERT_EQ(result.rejections.size(), 1u);
    EXPECT_EQ(result.rejections[0].path, paths[1]);
}

TEST_F(FilesLimitTest, RemoveForgetsThePathAndKeepsTheOrder) {
    std::vector<std::string> paths = newFiles(3);
    Files files;
    ASSERT_EQ(files.addLimit(paths, kMaxFiles).added, 3);
    // Valid indexes are 0 to 2 here; -1 and 3, the length itself, must change nothing.
    EXPECT_FALSE(files.remove(-1));
    EXPECT_FALSE(files.remove(3));
    EXPECT_EQ(files.paths(), paths);
    EXPECT_TRUE(files.remove(1));
    EXPECT_EQ(files.paths(), (std::vector<std::string>{paths[0], paths[2]}));
    // paths[1] was removed, so it counts as new and goes to the end, while paths[0] is still
    // known.
    AddResult again = files.addLimit({paths[1], paths[0]}, kMaxFiles);
    EXPECT_EQ(again.added, 1);
    EXPECT_EQ(again.repeats, 1);
    EXPECT_EQ(files.paths(), (std::vector<std::string>{paths[0], paths[2], paths[1]}));
}

TEST_F(FilesLimitTest, ClearForgetsEverything) {
    std::vector<std::string> paths = newFiles(3);
    Files files;
    ASSERT_EQ(files.addLimit(paths, kMaxFiles).added, 3);
    files.clear();
    EXPECT_EQ(files.len(), 0);
    EXPECT_TRUE(files.paths().empty());
    // Offering the same paths again shows that clear drops the remembered keys along with the
    // list; leftover keys would make these three repeats.
    AddResult again = files.addLimit(paths, kMaxFiles);
    EXPECT_EQ(again.added, 3);
    EXPECT_EQ(again.repeats, 0);
}

}  // namespace
}  // namespace ambrix::selection
