// The file-system layer against a real temporary folder: the path rules of
// both systems, what each failure means, files renamed and deleted through
// their handle, and (on Windows) paths far beyond 260 characters.
#include "base/fs.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/path.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ambrix::fs {
namespace {

// Gives each test a folder of its own, so fixed names such as a.txt cannot collide between tests.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("ambrix-fs-") {}
    // The name may itself hold a separator, as in none/x.txt, to reach into a subfolder.
    std::string at(std::string_view name) const { return join(text(), name); }
};

// Reads through the standard library and not through the layer under test, so a fault there cannot
// hide itself. A file that cannot be opened gives an empty string, the same as an empty file; use
// exists() to tell them apart.
std::string contentOf(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written and the
// file is no longer open when this returns. An existing file is truncated.
void writeFile(const std::string& path, std::string_view content) {
    std::ofstream(pathFromUtf8(path), std::ios::binary) << content;
}

bool exists(const std::string& path) { return std::filesystem::exists(pathFromUtf8(path)); }

struct CleanCase {
    std::string_view input;
    std::string_view cleaned;
};

// Works on text alone, so the Windows rules are checked on every system the tests run on.
TEST(CleanWindowsPathTest, FollowsWindowsRules) {
    const CleanCase cases[] = {
        {"C:\\a\\.\\b\\", "C:\\a\\b"},
        {"C:\\..\\x", "C:\\x"},
        {"C:/a//b", "C:\\a\\b"},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:\\a\\..", "C:\\"},
        {"c:\\A\\b\\..\\..\\..\\c\\", "c:\\c"},
        {"C:\\a\\...\\b", "C:\\a\\...\\b"},
        {"\\\\server\\share\\x\\..", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"//server/share/a/../../b", "\\\\server\\share\\b"},
        {"\\a\\..\\b\\", "\\b"},
        {"a\\..\\..\\b", "..\\b"},
        {"C:", "C:."},
        {"C:a\\.\\b", "C:a\\b"},
        {"", "."},
    };
    for (const CleanCase& c : cases) {
        EXPECT_EQ(fs::cleanWindowsPath(c.input), c.cleaned) << c.input;
    }
}

TEST(CleanPosixPathTest, FollowsGoPathClean) {
    // A relative path keeps the .. parts it cannot resolve: in a/../.. the first undoes a and the
    // second stays. A backslash is an ordinary character here, so /a\b/ loses only its last slash.
    const CleanCase cases[] = {
        {"/a/./b/", "/a/b"},
        {"//a", "/a"},
        {"/..", "/"},
        {"/", "/"},
        {"/a/b/../../../c", "/c"},
        {"/a/../b/..", "/"},
        {"a//b/./", "a/b"},
        {"a/../..", ".."},
        {"/a\\b/", "/a\\b"},
        {"", "."},
    };
    for (const CleanCase& c : cases) {
        EXPECT_EQ(fs::cleanPosixPath(c.input), c.cleaned) << c.input;
    }
}

struct AbsoluteCase {
    std::string_view path;
    bool absolute;
};

TEST(IsAbsoluteWindowsTest, NeedsDriveAndSeparatorOrShare) {
    const AbsoluteCase cases[] = {
        {"C:\\", true},           {"z:/a", true},          {"\\\\server\\share", true},
        {"//server/share/x", true}, {"C:", false},         {"C:a", false},
        {"\\a", false},           {"/a", false},           {"a\\b", false},
        {"1:\\a", false},         {"\\\\server", false},   {"\\\\server\\", false},
        {"\\\\\\share\\x", false}, {"", false},
    };
    for (const AbsoluteCase& c : cases) {
        EXPECT_EQ(fs::isAbsoluteWindows(c.path), c.absolute) << c.path;
    }
}

TEST(IsAbsolutePosixTest, NeedsLeadingSlash) {
    const AbsoluteCase cases[] = {
        {"/", true}, {"/a", true}, {"a/b", false}, {"", false}, {"C:\\a", false}, {"\\a", false},
    };
    for (const AbsoluteCase& c : cases) {
        EXPECT_EQ(fs::isAbsolutePosix(c.path), c.absolute) << c.path;
    }
}


struct NameCase {
    std::string_view path;
    std::string_view base;
    std::string_view folder;
};

TEST(PathTextTest, BaseNameAndFolderOf) {
#ifdef _WIN32
    // The path is split as it stands, with no cleaning: C:/a keeps its slash, and a trailing
    // separator gives an empty base name. The folder of C:\b.txt keeps its separator, since C:
    // alone would mean the drive's current folder.
    const NameCase cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:\\a"},
        {"C:\\b.txt", "b.txt", "C:\\"},
        {"C:/a/b.txt", "b.txt", "C:/a"},
        {"C:b.txt", "b.txt", "C:"},
        {"\\\\server\\share\\x.bin", "x.bin", "\\\\server\\share"},
        {"C:\\a\\", "", "C:\\a"},
        {"plain", "plain", ""},
    };
#else
    // A backslash does not separate here, so a\b.txt is one name without a folder.
    const NameCase cases[] = {
        {"/a/b.txt", "b.txt", "/a"},
        {"/b.txt", "b.txt", "/"},
        {"a\\b.txt", "a\\b.txt", ""},
        {"/a/", "", "/a"},
        {"plain", "plain", ""},
    };
#endif
    for (const NameCase& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    }
}

TEST(PathTextTest, ExtendedPrefixIsDropped) {
    EXPECT_EQ(withoutExtendedPrefix("\\\\?\\C:\\a\\b"), "C:\\a\\b");
    EXPECT_EQ(withoutExtendedPrefix("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
    // A volume name has no ordinary form to go back to, so the prefix has to stay.
    EXPECT_EQ(withoutExtendedPrefix("\\\\?\\Volume{1}\\x"), "\\\\?\\Volume{1}\\x");
    EXPECT_EQ(withoutExtendedPrefix("/a/b"), "/a/b");
}

TEST(FileTest, WrittenFlushedAndReadBack) {
    TempFolder temp;
    const std::string path = temp.at("data.bin");
    Result<File> file = createExclusive(path, Access::owner);
    ASSERT_TRUE(file.ok()) << file.error().text();
    EXPECT_FALSE(file->write(asBytes("hello, world")).err);
    EXPECT_FALSE(file->flush());
    Result<Facts> facts = file->stat();
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(facts->kind, Kind::file);
    EXPECT_EQ(facts->size, 12);
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(file->close()) << "a second close is harmless";
    EXPECT_TRUE(file->write(asBytes("x")).err) << "a closed file takes no bytes";

    // The second argument caps what is read: a longer file gives its first 5 bytes, not an error.
    // A cap above the size, as in the next read, gives the whole file.
    Result<std::string> prefix = readSmallFile(path, 5);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(*prefix, "hello");
    EXPECT_EQ(readSmallFile(path, 100).value(), "hello, world");
#ifndef _WIN32
    // The mask leaves the nine permission bits. The comparison is exact, so a single bit for group
    // or others fails it.
    EXPECT_EQ(std::filesystem::status(pathFromUtf8(path)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// An open file's facts are its own: its size as written, its modification
// time (not its creation time: the file created later was last written
// earlier), and a folder is a folder.
TEST(FileTest, StatGivesSizeKindAndTheLastWrite) {
    TempFolder temp;
    const std::string newer = temp.at("newer.bin");
    const std::string older = temp.at("older.bin");
    writeFile(newer, "newer");
    writeFile(older, "older, written longer ago");
    // Makes the order of writing the opposite of the order of creation. A whole hour is far
    // coarser than the resolution of file times, so the strict comparison below cannot fail by
    // rounding.
    std::filesystem::last_write_time(pathFromUtf8(older),
                                     std::filesystem::last_write_time(pathFromUtf8(newer)) - std::chrono::hours(1));

    Result<File> olderFile = openForReading(older, Sharing::noWriters);
    Result<File> newerFile = openForReading(newer, Sharing::noWriters);
    ASSERT_TRUE(olderFile.ok() && newerFile.ok());
    Result<Facts> olderFacts = olderFile->stat();
    Result<Facts> newerFacts = newerFile->stat();
    ASSERT_TRUE(olderFacts.ok() && newerFacts.ok());
    EXPECT_EQ(olderFacts->kind, Kind::file);
    EXPECT_EQ(olderFacts->size, 25);
    EXPECT_EQ(newerFacts->size, 5);
    EXPECT_LT(olderFacts->modified, newerFacts->modified);
    EXPECT_NE(olderFacts->changed, 0) << "both systems keep a change time";

    // By path this time, where the facts above came from open files.
    Result<Facts> folder = stat(temp.text());
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->kind, Kind::folder);
}

// The volume's space as the system reports it.
TEST(VolumeSpaceTest, ReportsTheVolumeOfAFolder) {
    TempFolder temp;
    Result<VolumeSpace> space = volumeSpace(temp.text());
    ASSERT_TRUE(space.ok()) << space.error().text();
    EXPECT_GT(space->total, 0u);
    // Only the relation can be checked, since the real figures depend on the machine and change
    // while the test runs.
    EXPECT_LE(space->available, space->total);
}

TEST(FileTest, GatheredPartsArriveInOrder) {
    TempFolder temp;
    const std::string path = temp.at("parts.bin");
    Result<File> file = createExclusive(path, Access::owner);
    ASSERT_TRUE(file.ok()) << file.error().text();
    // More parts than one system call takes, an empty one among them.
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        // Sizes run from 1 to 4996 bytes: part 1 has 38, part 135 has 4996, and part 136 wraps
        // round to 33. The letter changes from part to part, so swapped neighbours would show in
        // the content.
        texts.push_back(i == 70 ? std::string() : std::string(static_cast<std::size_t>(1 + i * 37 % 5000), char('a' + i % 26)));
        expected += texts.back();
    }
    std::vector<std::span<const std::uint8_t>> parts;
    // The spans point into the strings, so they are taken only once texts has stopped growing. A
    // push_back that reallocates would move short strings, whose bytes lie inside the string
    // object, and leave earlier spans dangling.
    for (const std::string& text : texts) parts.push_back(asBytes(text));
    const IoResult wrote = file->writeParts(parts);
    EXPECT_FALSE(wrote.err) << wrote.err.text();
    // The count covers all the parts together, not just the last system call.
    EXPECT_EQ(wrote.n, expected.size());
    EXPECT_FALSE(file->close());
    // One byte more than expected is allowed, so that surplus bytes in the file would be read and
    // noticed.
    EXPECT_EQ(readSmallFile(path, expected.size() + 1).value(), expected);
    EXPECT_TRUE(file->writeParts(parts).err) << "a closed file takes no bytes";
}

// What each failure means, made for real.
TEST(ConditionTest, RealFailuresCarryTheirMeaning) {
    TempFolder temp;
    writeFile(temp.at("taken.txt"), "mine");
    ASSERT_FALSE(createFolders(temp.at("folder"), Access::everyone));
#ifdef _WIN32
    const std::string refusing = "Z:\\sys\\new.txt";  // Wine passes the host's refusal through
#else
    const std::string refusing = "/sys/new.txt";  // refused even to root
#endif
    struct Case {
        const char* what;
        Error error;
        Condition condition;
    };
    // Each failure is provoked while the table is being filled, before the loop starts, so the
    // files and folders the rows rely on must exist by this point.
    const Case cases[] = {
        {"open a missing file", openForReading(temp.at("missing.txt")).error(), Condition::notFound},
        {"open in a missing folder", openForReading(temp.at("none/x.txt")).error(), Condition::notFound},
        {"stat a missing file", stat(temp.at("missing.txt")).error(), Condition::notFound},
        {"list a missing folder", listFolder(temp.at("none")).error(), Condition::notFound},
        {"create over a file", createExclusive(temp.at("taken.txt"), Access::owner).error(), Condition::exists},
        {"create over a folder", createExclusive(temp.at("folder"), Access::owner).error(), Condition::exists},
        {"create where refused", createExclusive(refusing, Access::owner).error(), Condition::accessDenied},
        {"remove a missing file", remove(temp.at("missing.txt")), Condition::notFound},
        {"a plain error", makeError("no system code"), Condition::other},
    };
    for (const Case& c : cases) {
        // A call that succeeded against expectation leaves an empty error; the test stops here
        // instead of asking for its condition.
        ASSERT_TRUE(c.error) << c.what;
        EXPECT_EQ(conditionOf(c.error), c.condition) << c.what << ": " << c.error.text();
    }
    // Neither refused creation may have truncated or replaced the file that was in the way.
    EXPECT_EQ(contentOf(temp.at("taken.txt")), "mine");
}

TEST(ConditionTest, TextKeepsOperationPathAndSystemText) {
    TempFolder temp;
    Error error = openForReading(temp.at("missing.txt")).error();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(error.text().rfind("open " + temp.at("missing.txt") + ": ", 0), 0u) << error.text();
    // The last part is asked from the system by code, not written out, because its wording differs
    // between systems and languages.
    EXPECT_EQ(error.text(), "open " + temp.at("missing.txt") + ": " +
                                systemErrorText(error.find<SystemErrorNode>()->code()));
}

TEST(RenameTest, NeverReplaces) {
    TempFolder temp;
    writeFile(temp.at("a.txt"), "a");
    writeFile(temp.at("b.txt"), "b");
    Error refused = renameNoReplace(temp.at("a.txt"), temp.at("b.txt"));
    EXPECT_EQ(conditionOf(refused), Condition::exists) << refused.text();
    // A refused rename must leave both files as they were, source as well as target.
    EXPECT_EQ(contentOf(temp.at("a.txt")), "a");
    EXPECT_EQ(contentOf(temp.at("b.txt")), "b");

    EXPECT_FALSE(renameNoReplace(temp.at("a.txt"), temp.at("c.txt")));
    EXPECT_FALSE(exists(temp.at("a.txt")));
    EXPECT_EQ(contentOf(temp.at("c.txt")), "a");

    // The counterpart of renameNoReplace: the taken name is overwritten, and the source is gone
    // afterwards.
    EXPECT_FALSE(replace(temp.at("c.txt"), temp.at("b.txt")));
    EXPECT_EQ(contentOf(temp.at("b.txt")), "a");
    EXPECT_FALSE(exists(temp.at("c.txt")));
}

TEST(RenameTest, OpenFileIsRenamedAndKeepsBeingWritten) {
    TempFolder temp;
    writeFile(temp.at("taken.txt"), "other");
    Result<File> file = createExclusive(temp.at("partial"), Access::owner);
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->write(asBytes("first ")).err);

    // The refusal must not spoil the open file: the same handle is renamed and written to below.
    Error refused = file->renameNoReplace(temp.at("taken.txt"));
    EXPECT_EQ(conditionOf(refused), Condition::exists) << refused.text();
    EXPECT_EQ(contentOf(temp.at("taken.txt")), "other");

    ASSERT_FALSE(file->renameNoReplace(temp.at("final.txt")));
    // The File follows its own rename, so later messages and operations use the new name.
    EXPECT_EQ(file->path(), temp.at("final.txt"));
    // Writing goes on where it stopped, after the 6 bytes of the first write, and so gives first
    // second in one file.
    EXPECT_FALSE(file->write(asBytes("second")).err);
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(exists(temp.at("partial")));
    EXPECT_EQ(contentOf(temp.at("final.txt")), "first second");
}

// Here (Linux, and Wine on a Unix file system) no volume keeps named streams:
// the write is refused as unsupported and nothing named "x:stream" appears.
TEST(StreamTest, AVolumeWithoutStreamsRefusesAndCreatesNothing) {
    TempFolder temp;
    Result<File> file = createExclusive(temp.at("setup.exe"), Access::owner);
    ASSERT_TRUE(file.ok());
    Error refused = file->writeStream("Zone.Identifier", asBytes("[ZoneTransfer]\r\nZoneId=3\r\n"));
    EXPECT_EQ(conditionOf(refused), Condition::unsupported) << refused.text();
    EXPECT_FALSE(file->close());
    Result<std::vector<std::string>> names = listFolder(temp.text());
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"setup.exe"});
}

#ifdef _WIN32
// The recorder stands in for NTFS: it hears each stream written and each
// rename by handle, in order, and nothing reaches the disk but the file.
TEST(StreamTest, TheRecorderHearsStreamsAndRenamesInOrder) {
    TempFolder temp;
    std::vector<testing::NamingEvent> events;
    // The recorder keeps a reference to events and must not be called once that vector is gone;
    // the empty function set below takes it off again.
    testing::recordNaming([&](const testing::NamingEvent& event) { events.push_back(event); });
    Result<File> file = createExclusive(temp.at("a.partial"), Access::owner);
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->writeStream("Zone.Identifier", asBytes("mark")));
    EXPECT_FALSE(file->renameNoReplace(temp.at("a.exe")));
    EXPECT_FALSE(file->close());
    testing::recordNaming({});
    // Exactly two: creating and closing the file are not reported.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, testing::NamingEvent::Kind::streamWritten);
    EXPECT_EQ(events[0].path, temp.at("a.partial"));
    EXPECT_EQ(events[0].target, "Zone.Identifier");
    EXPECT_EQ(events[0].bytes, "mark");
    EXPECT_EQ(events[1].kind, testing::NamingEvent::Kind::renamed);
    // A rename is reported with the name the file had before it as path and the new one as target.
    EXPECT_EQ(events[1].path, temp.at("a.partial"));
    EXPECT_EQ(events[1].target, temp.at("a.exe"));
    Result<std::vector<std::string>> names = listFolder(temp.text());
    ASSERT_TRUE(names.ok());
    // The rename really took place, whereas the stream went to the recorder alone.
    EXPECT_EQ(*names, std::vector<std::string>{"a.exe"});
}
#endif

TEST(RemoveTest, OpenFileIsGoneOnceClosed) {
    TempFolder temp;
    Result<File> file = createExclusive(temp.at("doomed.bin"), Access::owner);
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->write(asBytes("bytes")).err);
    EXPECT_FALSE(file->remove());
    // Windows may keep the name of a deleted file until its last handle is closed, so its absence
    // is checked only after this.
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(exists(temp.at("doomed.bin")));
    // The name is free again.
    EXPECT_TRUE(createExclusive(temp.at("doomed.bin"), Access::owner).ok());
}

TEST(FolderTest, CreatedListedAndFlushed) {
    TempFolder temp;
    const std::string deep = join(join(join(temp.text(), "a"), "b"), "c");
    ASSERT_FALSE(createFolders(deep, Access::owner));
    EXPECT_FALSE(createFolders(deep, Access::owner)) << "an existing folder is fine";
    EXPECT_EQ(stat(deep).value().kind, Kind::folder);
    // A name outside ASCII has to come back from the listing as the same UTF-8 bytes.
    writeFile(join(deep, "\u0444\u0430\u0439\u043b.txt"), "x");
    ASSERT_FALSE(createFolders(join(deep, "sub"), Access::everyone));
    std::vector<std::string> names = listFolder(deep).value();
    // The system lists a folder in no fixed order. Sorted by bytes, sub comes first, because the
    // UTF-8 bytes of the other name are all above ASCII at its start.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "\u0444\u0430\u0439\u043b.txt"}));
    EXPECT_FALSE(flushFolder(deep));

    writeFile(temp.at("file"), "x");
    // A plain file stands where a folder is needed. Only the failure itself is checked, not which
    // condition it carries.
    Error blocked = createFolders(join(temp.at("file"), "sub"), Access::owner);
    EXPECT_TRUE(blocked);
}

// Far beyond 260 characters: every operation on absolute paths. On Windows
// the test program enforces the limit that Windows without the long-path
// setting has.
TEST(LongPathTest, EveryOperationWorksBeyondTheLimit) {
    TempFolder temp;
    std::string folder = temp.text();
    // Each name is 18 or 19 characters, well within the limit for a single name, so only the
    // length of the whole path is put to the test. From a temporary folder of 40 characters, ten
    // names with their separators lead to 230 and five more to 330.
    for (int i = 0; folder.size() < 320; ++i) folder = join(folder, "long-folder-name-" + std::to_string(i));
    ASSERT_FALSE(createFolders(folder, Access::everyone));
    const std::string path = join(folder, "report with a long name.txt");

    // From here each step works on the name the step before it left: created, renamed through its
    // handle, renamed back by path, moved by replace, then read and removed. A step that fails
    // therefore makes the later ones fail as well.
    Result<File> file = createExclusive(path, Access::owner);
    ASSERT_TRUE(file.ok()) << file.error().text();
    EXPECT_FALSE(file->write(asBytes("content")).err);
    EXPECT_FALSE(file->flush());
    ASSERT_FALSE(file->renameNoReplace(join(folder, "renamed.txt")));
    EXPECT_FALSE(file->close());
    EXPECT_EQ(readSmallFile(join(folder, "renamed.txt"), 100).value(), "content");
    EXPECT_EQ(stat(join(folder, "renamed.txt")).value().size, 7);
    EXPECT_EQ(listFolder(folder).value(), std::vector<std::string>{"renamed.txt"});
    EXPECT_FALSE(renameNoReplace(join(folder, "renamed.txt"), path));
    // The target does not exist yet: replace also works as a plain rename.
    EXPECT_FALSE(replace(path, join(folder, "replaced.txt")));
    EXPECT_FALSE(flushFolder(folder));
    Result<File> reading = openForReading(join(folder, "replaced.txt"));
    ASSERT_TRUE(reading.ok());
    EXPECT_EQ(reading->stat().value().size, 7);
    EXPECT_FALSE(reading->close());  // Windows keeps the name of an open file
    EXPECT_FALSE(remove(join(folder, "replaced.txt")));
    // No operation may leave a stray file behind, such as one under an earlier name.
    EXPECT_TRUE(listFolder(folder).value().empty());
}

#ifdef _WIN32
// The seam itself: a long path without the extended form fails as on Windows.
TEST(LongPathTest, SeamRefusesALongPathWithoutTheExtendedForm) {
    TempFolder temp;
    std::string folder = temp.text();
    for (int i = 0; folder.size() < 300; ++i) folder = join(folder, "long-folder-name-" + std::to_string(i));
    testing::skipExtendedForm(true);
    Error error = createFolders(folder, Access::everyone);
    // Switched back before any assertion, because ASSERT_NE returns from the test when it fails
    // and the later tests would then run without the extended form.
    testing::skipExtendedForm(false);
    constexpr long kFileNameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
    // Checked first because the next line dereferences the same result.
    ASSERT_NE(error.find<SystemErrorNode>(), nullptr);
    EXPECT_EQ(error.find<SystemErrorNode>()->code(), kFileNameTooLong) << error.text();
    // Besides failing the call, the seam keeps a record of the refused path.
    EXPECT_FALSE(testing::takeWindowsPathLimitViolations().empty());
}
#endif

TEST(AbsolutePathTest, RelativeIsMadeAbsoluteAndClean) {
    // The path is worked out as text against the current folder; nothing here creates a, b or
    // c.txt.
    Result<std::string> made = absolutePath("a/./b/../c.txt");
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(isAbsolute(*made));
    // The current folder is not known to the test, so only the end is compared: b and the .. after
    // it cancel out, leaving c.txt directly in a.
    EXPECT_EQ(baseName(*made), "c.txt");
    EXPECT_EQ(baseName(folderOf(*made)), "a");
}

}  // namespace
}  // namespace ambrix::fs
