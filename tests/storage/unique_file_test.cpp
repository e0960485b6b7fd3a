#include "storage/unique_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/unicode.h"
#include "i18n/message.h"

namespace ambrix::storage {
namespace {

namespace fs = std::filesystem;

// Every case runs both ways a file comes in where the system allows both: without
// a name (Linux) and under a partial name (Windows, and file systems without
// unnamed files).
class UniqueFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ambrix::fs::testing::refuseUnnamedFiles(GetParam()); }
    void TearDown() override { ambrix::fs::testing::refuseUnnamedFiles(false); }

    // A file received as `name` and committed: the name it got.
    std::string create(std::string_view name, std::string_view content = "") {
        Result<IncomingFile> created = IncomingFile::create(folder_, name);
        if (!created) return "error: " + std::string(i18n::errorKey(created.error()));
        EXPECT_FALSE(writeAll(created->writer(), asBytes(content)));
        Result<std::string> saved = created->commit();
        if (!saved) return "error: " + std::string(i18n::errorKey(saved.error()));
        EXPECT_TRUE(fs::exists(dir_ / pathFromUtf8(*saved)));
        return *saved;
    }
    std::string contentOf(const std::string& name) const {
        std::ifstream in(dir_ / pathFromUtf8(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.insert(pathToUtf8(entry.path().filename()));
        return out;
    }

    testsupport::TempFolder temp_{"ambrix-unique-"};
    fs::path dir_ = temp_.path();
    std::string folder_ = temp_.text();
};

TEST(WindowsSafeFileNameTest, ReservedDeviceNamesAndTrailingDots) {
    struct Case {
        std::string name;
        std::string want;
    };
    const Case cases[] = {
        {"CON.txt", "file_CON.txt"},
        {"con", "file_con"},
        {"COM1.log", "file_COM1.log"},
        {"COM0.log", "COM0.log"},
        {"COM10.log", "COM10.log"},
        {"lpt\u00B2.dat", "file_lpt\u00B2.dat"},
        {"COM\u00B9", "file_COM\u00B9"},
        {"COM\u00B9\u00B9", "COM\u00B9\u00B9"},
        {"nul .tar.gz", "file_nul .tar.gz"},
        {"CONIN$", "file_CONIN$"},
        {"conout$.x", "file_conout$.x"},
        {"console.txt", "console.txt"},
        {"report.", "report"},
        {". . ..", "file"},
        {"photo.jpg", "photo.jpg"},
        {"a:b?.txt", "a_b_.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsSafeFileName(c.name), c.want) << c.name;
}

// Files Windows acts on by themselves, or follows elsewhere, keep their name
// readable under an extension Windows only ever opens as text.
TEST(WindowsSafeFileNameTest, ShellFilesGetAnInertName) {
    struct Case {
        std::string sent;
        std::string saved;  // the same as sent when the name stays
    };
    const Case cases[] = {
        {"report.url", "report.url.txt"},
        {"a.LNK.", "a.LNK.txt"},
        {"DESKTOP.INI ", "DESKTOP.INI.txt"},
        {"desktop.ini. .", "desktop.ini.txt"},
        {"Autorun.inf", "Autorun.inf.txt"},
        {"docs.library-ms", "docs.library-ms.txt"},
        {"share.searchConnector-ms", "share.searchConnector-ms.txt"},
        {"find.SEARCH-MS", "find.SEARCH-MS.txt"},
        {"site.website", "site.website.txt"},
        {"explorer.scf", "explorer.scf.txt"},
        {"dark.theme", "dark.theme.txt"},
        {"pack.themepack", "pack.themepack.txt"},
        {"pack.deskthemepack", "pack.deskthemepack.txt"},
        {"dos.pif", "dos.pif.txt"},
        {"app.appref-ms", "app.appref-ms.txt"},
        {"run.SettingContent-ms", "run.SettingContent-ms.txt"},
        {"kelvin.ln\u212A", "kelvin.ln\u212A.txt"},   // folds to .lnk
        {"long.\u017Fcf", "long.\u017Fcf.txt"},        // folds to .scf
        {"dotless.p\u0131f", "dotless.p\u0131f.txt"},  // folds to .pif
        {".url", "file.url.txt"},
        {"CON.url", "file_CON.url.txt"},
        {"report.url.txt", "report.url.txt"},  // inert already
        {"report.URL.TXT", "report.URL.TXT"},
        {"report.txt", "report.txt"},
        {"notdesktop.ini", "notdesktop.ini"},
        {"desktop.ini.bak", "desktop.ini.bak"},
        {"x.lnk2", "x.lnk2"},
        {"lnk", "lnk"},
        {"x.lnk\u200b", "x.lnk_"},  // no longer ends in .lnk
        {"photo.jpg", "photo.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsSafeFileName(c.sent), c.saved) << c.sent;
        const bool renamed = c.saved.ends_with(kInertExtension) && !c.sent.ends_with(".txt") &&
                             !c.sent.ends_with(".TXT");
        EXPECT_EQ(getsInertName(c.sent), renamed) << c.sent;
    }
}

// Blanks cannot push a name's real extension out of sight: every run of
// them (any space separator) is one plain blank, before the length rules.
TEST(WindowsSafeFileNameTest, RunsOfBlanksBecomeOneBlank) {
    const std::string ideographic = "\u3000";
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += ideographic;
    struct Case {
        std::string sent;
        std::string saved;
    };
    const Case cases[] = {
        {"photo.jpg" + std::string(84, ' ') + ".exe", "photo.jpg .exe"},
        {"invoice.pdf" + wide + ".exe", "invoice.pdf .exe"},
        {"a \u00A0\u2003\u2009\u202F\u205F\u1680b.txt", "a b.txt"},
        {"two  blanks.txt", "two blanks.txt"},
        {"no\u00A0break.txt", "no break.txt"},
        {"x" + std::string(300, ' ') + "y.txt", "x y.txt"},  // shorter than the limit once collapsed
        {"trailing   .lnk   ", "trailing .lnk.txt"},
        {"zero\u200B \u200Bwidth.exe", "zero_ _width.exe"},  // format characters are no blanks
        {"plain.txt", "plain.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsSafeFileName(c.sent), c.saved) << c.sent;
}

// Characters that draw as a blank or as nothing, though no space separator,
// cannot hide the extension either: each run of them (mixed with spaces too)
// is one plain blank. Format characters stay the wire rule's visible "_".
TEST(WindowsSafeFileNameTest, BlanksInDisguiseBecomeOneBlank) {
    auto times = [](std::string_view piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string sent;
        std::string saved;
    };
    const Case cases[] = {
        {"photo.jpg" + times("\u3164", 50) + ".exe", "photo.jpg .exe"},          // Hangul filler
        {"photo.jpg" + times("\u115F", 50) + ".exe", "photo.jpg .exe"},          // choseong filler
        {"photo.jpg" + times("\u1160", 50) + ".exe", "photo.jpg .exe"},          // jungseong filler
        {"photo.jpg" + times("\uFFA0", 50) + ".exe", "photo.jpg .exe"},          // half-width filler
        {"photo.jpg" + times("\u2800", 50) + ".exe", "photo.jpg .exe"},          // braille blank
        {"photo.jpg" + times("\uFE0F", 50) + ".exe", "photo.jpg .exe"},          // variation selector
        {"photo.jpg" + times("\U000E0100", 30) + ".exe", "photo.jpg .exe"},      // its supplement
        {"photo.jpg" + times("\u034F\u17B4\u180B", 20) + ".exe", "photo.jpg .exe"},
        {"photo.jpg" + times(" \u3164\u00A0\u2800", 30) + ".exe", "photo.jpg .exe"},  // mixed with spaces
        {"line\u2028break\u2029.txt", "line break .txt"},
        {"photo.jpg" + times("\u3164", 150), "photo.jpg"},                        // trailing: trimmed
        {times("\u3164\u2800", 20), "file"},                                      // nothing else
        {times("\u3164", 10) + "lead.txt", "lead.txt"},
        {"unassigned\uFFF0\U000E0FFF.txt", "unassigned .txt"},                   // kept for ignorables
        {"con\u3164.txt", "file_con .txt"},                                       // reserved once trimmed
        {"zero\u200B\u3164\u200Bwidth.exe", "zero_ _width.exe"},                 // format stays "_"
        {"\uD55C\uAE00 \u1100\u1161.txt", "\uD55C\uAE00 \u1100\u1161.txt"},  // real Hangul stays
        {"emoji\u2764.txt", "emoji\u2764.txt"},
        {"braille\u2801.txt", "braille\u2801.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsSafeFileName(c.sent), c.saved) << shownText(c.sent);
}

TEST_P(UniqueFileTest, InertNamesAreNumberedBeforeTheExtensionTheyProtect) {
    struct Case {
        std::string sent;
        std::string saved;
        bool madeInert;
    };
    const Case cases[] = {
        {"report.url", "report.url.txt", true},
        {"report.url", "report (1).url.txt", true},
        {"report.url.txt", "report (2).url.txt", false},
        {"desktop.ini", "desktop.ini.txt", true},
        {"desktop.ini", "desktop (1).ini.txt", true},
        {"lnk.lnk", "lnk.lnk.txt", true},
        {"lnk.lnk", "lnk (1).lnk.txt", true},
        {".lnk", "file.lnk.txt", true},
        {".lnk", "file (1).lnk.txt", true},
    };
    for (const Case& c : cases) {
        Result<IncomingFile> created = IncomingFile::create(folder_, c.sent);
        ASSERT_TRUE(created) << created.error().text();
        EXPECT_EQ(created->madeInert(), c.madeInert) << c.sent;
        Result<std::string> saved = created->commit();
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(*saved, c.saved) << c.sent;
    }
    EXPECT_EQ(candidateName("report.url.txt", 7, kPartialSuffix), "report (7).url.txt.partial");
}

// Windows (the file-system layer's recorder standing in for NTFS, which Wine
// lacks): every received file gets the Internet zone's mark while it has only
// its partial name, so it never has its final name without it. Turned off,
// nothing is written.
TEST_P(UniqueFileTest, ReceivedFilesCarryTheMarkBeforeTheirName) {
#ifndef _WIN32
    GTEST_SKIP() << "only Windows keeps named streams";
#else
    using ambrix::fs::testing::NamingEvent;
    std::mutex mu;
    std::vector<NamingEvent> events;
    ambrix::fs::testing::recordNaming([&](const NamingEvent& event) {
        std::lock_guard lock(mu);
        events.push_back(event);
    });
    struct Sent {
        std::string name;
        IncomingFile::Mark mark;
    };
    for (const Sent& sent : {Sent{"setup.exe", IncomingFile::Mark::otherComputer},
                             Sent{"letter.docx", IncomingFile::Mark::otherComputer},
                             Sent{"mine.exe", IncomingFile::Mark::none}}) {
        Result<IncomingFile> file = IncomingFile::create(folder_, sent.name, sent.mark);
        ASSERT_TRUE(file) << file.error().text();
        EXPECT_FALSE(writeAll(file->writer(), asBytes("bytes")));
        ASSERT_TRUE(file->commit());
    }
    ambrix::fs::testing::recordNaming({});

    auto partial = [&](const std::string& name) { return ambrix::fs::join(folder_, name + ".partial"); };
    auto final = [&](const std::string& name) { return ambrix::fs::join(folder_, name); };
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "setup.exe" : "letter.docx";
        SCOPED_TRACE(name);
        const NamingEvent& stream = events[2 * i];
        const NamingEvent& renamed = events[2 * i + 1];
        EXPECT_EQ(stream.kind, NamingEvent::Kind::streamWritten);
        EXPECT_EQ(stream.path, partial(name));
        EXPECT_EQ(stream.target, "Zone.Identifier");
        EXPECT_EQ(stream.bytes, mark);
        EXPECT_EQ(renamed.kind, NamingEvent::Kind::renamed);
        EXPECT_EQ(renamed.path, partial(name));
        EXPECT_EQ(renamed.target, final(name));
    }
    EXPECT_EQ(events[4].kind, NamingEvent::Kind::renamed) << "no mark on mine.exe";
    EXPECT_EQ(events[4].target, final("mine.exe"));
#endif
}

// A volume without named streams (FAT32, exFAT, some shares; Wine) still
// receives, and no "x:Zone.Identifier" file appears beside the file.
TEST_P(UniqueFileTest, AVolumeWithoutStreamsStillReceives) {
    EXPECT_EQ(create("tool.exe", "program"), "tool.exe");
    EXPECT_EQ(names(), std::set<std::string>{"tool.exe"});
    EXPECT_EQ(contentOf("tool.exe"), "program");
}

TEST_P(UniqueFileTest, TakenNamesAreNumberedBeforeTheExtension) {
    EXPECT_EQ(create("photo.jpg"), "photo.jpg");
    EXPECT_EQ(create("photo.jpg"), "photo (1).jpg");
    EXPECT_EQ(create("photo.jpg"), "photo (2).jpg");
    EXPECT_EQ(create("name"), "name");
    EXPECT_EQ(create("name"), "name (1)");
    EXPECT_EQ(create(".profile"), "file.profile");
    EXPECT_EQ(create(".profile"), "file (1).profile");
    EXPECT_EQ(create("archive.tar.gz"), "archive.tar.gz");
    EXPECT_EQ(create("archive.tar.gz"), "archive.tar (1).gz");
}

// The next file of a name starts at the first number not yet tried in its
// folder, rather than trying every taken name again: a number freed behind
// it is skipped, and the name it will get says so before the commit.
TEST_P(UniqueFileTest, NumberingStartsAfterTheLastNumberTaken) {
    EXPECT_EQ(create("photo.jpg"), "photo.jpg");
    EXPECT_EQ(create("photo.jpg"), "photo (1).jpg");
    EXPECT_EQ(create("photo.jpg"), "photo (2).jpg");
    fs::remove(dir_ / "photo (1).jpg");
    Result<IncomingFile> file = IncomingFile::create(folder_, "photo.jpg");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "photo (3).jpg");
    Result<std::string> saved = file->commit();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, "photo (3).jpg");
    EXPECT_EQ(create("photo.png"), "photo.png") << "another name starts at the name itself";
    EXPECT_EQ(create("photo.jpg"), "photo (4).jpg");
    fs::remove(dir_ / "photo (4).jpg");
    std::ofstream(dir_ / "photo (5).jpg") << "theirs";  // taken by someone else meanwhile
    EXPECT_EQ(create("photo.jpg"), "photo (6).jpg");
    EXPECT_EQ(contentOf("photo (5).jpg"), "theirs");
}

// After the last number, numbering goes round from the name itself, so a
// number freed behind is found again, and a name is full only when every
// number is taken.
TEST_P(UniqueFileTest, AfterTheLastNumberNumberingGoesRound) {
    std::ofstream(dir_ / "x.bin").put('x');
    for (int i = 1; i < kMaxNameCandidates - 1; ++i) {
        std::ofstream(dir_ / ("x (" + std::to_string(i) + ").bin")).put('x');
    }
    EXPECT_EQ(create("x.bin"), "x (999).bin");
    fs::remove(dir_ / "x (5).bin");
    fs::remove(dir_ / "x.bin");
    EXPECT_EQ(create("x.bin"), "x.bin");
    EXPECT_EQ(create("x.bin"), "x (5).bin");
    EXPECT_EQ(create("x.bin"), "error: error.file_names_full");
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kMaxNameCandidates));
}

TEST_P(UniqueFileTest, AFolderInTheWayCountsAsTaken) {
    fs::create_directories(dir_ / "report.pdf");
    EXPECT_EQ(create("report.pdf"), "report (1).pdf");
}

TEST_P(UniqueFileTest, AllCandidatesTakenCreatesNothing) {
    std::ofstream(dir_ / "x.bin").put('x');
    for (int i = 1; i < kMaxNameCandidates - 1; ++i) {
        std::ofstream(dir_ / ("x (" + std::to_string(i) + ").bin")).put('x');
    }
    EXPECT_EQ(create("x.bin"), "x (999).bin");
    EXPECT_EQ(create("x.bin"), "error: error.file_names_full");
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kMaxNameCandidates));
}

TEST_P(UniqueFileTest, MissingFolderIsACreateError) {
    Result<IncomingFile> created = IncomingFile::create(pathToUtf8(dir_ / "missing"), "a.txt");
    ASSERT_FALSE(created);
    EXPECT_EQ(i18n::errorKey(created.error()), "error.file_create");
    EXPECT_TRUE(created.error().cause()) << "the system's reason stays reachable";
}

TEST_P(UniqueFileTest, ConcurrentReceiversNeverShareAFile) {
    constexpr int kThreads = 8;
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { got[t] = create("same.txt", "writer " + std::to_string(t)); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(contentOf(got[t]), "writer " + std::to_string(t)) << got[t];
}

// Until the commit nothing in the folder has the name the file will get, and
// a file discarded leaves nothing at all.
TEST_P(UniqueFileTest, NothingHasTheFinalNameBeforeTheCommit) {
    {
        Result<IncomingFile> discarded = IncomingFile::create(folder_, "report.pdf");
        ASSERT_TRUE(discarded) << discarded.error().text();
        EXPECT_FALSE(writeAll(discarded->writer(), asBytes("half")));
    }
    EXPECT_TRUE(names().empty());

    Result<IncomingFile> file = IncomingFile::create(folder_, "report.pdf");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "report.pdf") << "the name it will get";
    EXPECT_FALSE(writeAll(file->writer(), asBytes("whole")));
    for (const std::string& name : names()) {
        EXPECT_EQ(name, "report.pdf" + std::string(kPartialSuffix)) << "only a partial name, if any";
    }
    Result<std::string> saved = file->commit();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, "report.pdf");
    EXPECT_EQ(names(), std::set<std::string>{"report.pdf"});
    EXPECT_EQ(contentOf("report.pdf"), "whole");
}

// A name taken while the file comes in gets the next number at the commit;
// what took it is left as it is.
TEST_P(UniqueFileTest, NameTakenMeanwhileGetsTheNextNumber) {
    Result<IncomingFile> file = IncomingFile::create(folder_, "photo.jpg");
    ASSERT_TRUE(file);
    EXPECT_FALSE(writeAll(file->writer(), asBytes("received")));
    std::ofstream(dir_ / "photo.jpg") << "theirs";
    Result<std::string> saved = file->commit();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, "photo (1).jpg");
    EXPECT_EQ(contentOf("photo.jpg"), "theirs");
    EXPECT_EQ(contentOf("photo (1).jpg"), "received");
    EXPECT_EQ(names().size(), 2u);
}

#ifndef _WIN32
// A folder deleted while a file comes in (Windows refuses to delete a folder
// with an open file in it): the commit fails, and nothing is reported saved.
TEST_P(UniqueFileTest, FolderDeletedMeanwhileFailsTheCommit) {
    const fs::path inner = dir_ / "inner";
    fs::create_directories(inner);
    Result<IncomingFile> file = IncomingFile::create(pathToUtf8(inner), "a.bin");
    ASSERT_TRUE(file);
    EXPECT_FALSE(writeAll(file->writer(), asBytes("bytes")));
    fs::remove_all(inner);
    Result<std::string> saved = file->commit();
    ASSERT_FALSE(saved);
    EXPECT_EQ(i18n::errorKey(saved.error()), "error.file_save");
    EXPECT_FALSE(fs::exists(inner));
}

// Names of many-byte characters beyond Linux's 255 bytes are shortened between
// characters, with their number and extension kept.
TEST_P(UniqueFileTest, LongNamesFitLinuxLimit) {
    std::string wide;
    for (int i = 0; i < 110; ++i) wide += "\u6f22";  // 3 bytes each: 330 bytes
    const std::string first = create(wide + ".txt", "1");
    const std::string second = create(wide + ".txt", "2");
    for (const std::string& name : {first, second}) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".txt")) << name;
        EXPECT_EQ(name.rfind(wide.substr(0, 30), 0), 0u) << name;
    }
    EXPECT_TRUE(second.ends_with(" (1).txt")) << second;
    EXPECT_EQ(contentOf(first), "1");
    EXPECT_EQ(contentOf(second), "2");
    EXPECT_LE(candidateName(wide + ".txt", 999, kPartialSuffix).size(), 255u);
}

// An extension longer than the limit by itself: the name keeps its start and
// is shortened as a whole rather than failing to save under a bare extension.
TEST_P(UniqueFileTest, OverlongExtensionIsShortenedWithTheStem) {
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u6f22";  // 3 bytes each: 300 bytes
    const std::string sent = "report." + wide;
    const std::string first = create(sent, "1");
    const std::string second = create(sent, "2");
    for (const std::string& name : {first, second}) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_EQ(name.rfind("report." + wide.substr(0, 30), 0), 0u) << name;
    }
    EXPECT_TRUE(second.ends_with(" (1)")) << second;
    EXPECT_EQ(contentOf(first), "1");
    EXPECT_EQ(contentOf(second), "2");
    const std::string partial = candidateName(sent, 999, kPartialSuffix);
    EXPECT_LE(partial.size(), 255u);
    EXPECT_TRUE(partial.starts_with("report.")) << partial;
    EXPECT_TRUE(partial.ends_with(" (999).partial")) << partial;
}

// A name cut at the limit may end in what reads like a number: "…a (2)" for
// number 0 is also number 2's name. The receiver then skips that number and
// never touches the file that has it.
TEST_P(UniqueFileTest, ACutNameThatReadsLikeANumberIsSkippedNotReplaced) {
    std::string start = "ab";
    for (int i = 0; i < 83; ++i) start += "\u6f22";  // 251 bytes in all
    std::string sent = start + " (2)";
    for (int i = 0; i < 10; ++i) sent += "\u6f22";  // 99 characters, 285 bytes
    ASSERT_EQ(candidateName(windowsSafeFileName(sent), 0), start + " (2)");
    ASSERT_EQ(candidateName(windowsSafeFileName(sent), 2), start + " (2)");
    EXPECT_EQ(create(sent, "0"), start + " (2)");
    EXPECT_EQ(create(sent, "1"), start + " (1)");
    EXPECT_EQ(create(sent, "3"), start + " (3)");
    EXPECT_EQ(contentOf(start + " (2)"), "0");
}
#endif

#ifndef _WIN32
// Someone moves the partial file away and puts another file under its name:
// the transfer neither commits nor deletes what is not its own.
TEST_P(UniqueFileTest, PartialFileMovedAwayIsNeitherNamedNorDeleted) {
    if (!GetParam()) GTEST_SKIP() << "an unnamed file cannot be moved away";
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "discard");
        Result<IncomingFile> file = IncomingFile::create(folder_, "x.bin");
        ASSERT_TRUE(file);
        EXPECT_FALSE(writeAll(file->writer(), asBytes("ours")));
        fs::rename(dir_ / "x.bin.partial", dir_ / "moved.bin");
        std::ofstream(dir_ / "x.bin.partial") << "theirs";
        if (commit) {
            Result<std::string> saved = file->commit();
            ASSERT_FALSE(saved);
            EXPECT_EQ(i18n::errorKey(saved.error()), "error.file_save");
        } else {
            file->discard();
        }
        EXPECT_EQ(names(), (std::set<std::string>{"moved.bin", "x.bin.partial"}));
        EXPECT_EQ(contentOf("x.bin.partial"), "theirs");
        EXPECT_EQ(contentOf("moved.bin"), "ours");
        fs::remove(dir_ / "moved.bin");
        fs::remove(dir_ / "x.bin.partial");
    }
}
#endif

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Ways, UniqueFileTest, ::testing::Values(false),
                         [](const auto&) { return std::string("PartialName"); });
#else
INSTANTIATE_TEST_SUITE_P(Ways, UniqueFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "PartialName" : "Unnamed"); });
#endif

}  // namespace
}  // namespace ambrix::storage
