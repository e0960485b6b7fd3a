#include "storage/unique_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "i18n/message.h"

namespace ambrix::storage {
namespace {

namespace fs = std::filesystem;

class UniqueFileTest : public ::testing::Test {
protected:
    std::string create(std::string_view name) {
        Result<UniqueFile> created = createUnique(folder, name);
        if (!created) return "error: " + std::string(i18n::errorKey(created.error()));
        EXPECT_FALSE(created->file.close());
        EXPECT_TRUE(fs::exists(pathFromUtf8(created->path)));
        return created->name;
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.insert(pathToUtf8(entry.path().filename()));
        return out;
    }

    testsupport::TempFolder temp{"ambrix-unique-"};
    fs::path dir = temp.path();
    std::string folder = temp.text();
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

TEST_F(UniqueFileTest, TakenNamesAreNumberedBeforeTheExtension) {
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

TEST_F(UniqueFileTest, AFolderInTheWayCountsAsTaken) {
    fs::create_directories(dir / "report.pdf");
    EXPECT_EQ(create("report.pdf"), "report (1).pdf");
}

TEST_F(UniqueFileTest, AllCandidatesTakenCreatesNothing) {
    std::ofstream(dir / "x.bin").put('x');
    for (int i = 1; i < kMaxNameCandidates - 1; ++i) {
        std::ofstream(dir / ("x (" + std::to_string(i) + ").bin")).put('x');
    }
    EXPECT_EQ(create("x.bin"), "x (999).bin");
    EXPECT_EQ(create("x.bin"), "error: error.file_names_full");
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kMaxNameCandidates));
}

TEST_F(UniqueFileTest, MissingFolderIsACreateError) {
    Result<UniqueFile> created = createUnique(pathToUtf8(dir / "missing"), "a.txt");
    ASSERT_FALSE(created);
    EXPECT_EQ(i18n::errorKey(created.error()), "error.file_create");
    EXPECT_TRUE(created.error().cause()) << "the system's reason stays reachable";
}

TEST_F(UniqueFileTest, ConcurrentCreatorsNeverShareAFile) {
    constexpr int kThreads = 8;
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Result<UniqueFile> created = createUnique(folder, "same.txt");
            if (!created) return;
            std::string text = "writer " + std::to_string(t);
            EXPECT_FALSE(writeAll(created->file, asBytes(text)));
            EXPECT_FALSE(created->file.close());
            got[t] = created->name;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(UniqueFileTest, WrittenBytesLandAndRemoveDeletes) {
    Result<UniqueFile> created = createUnique(folder, "data.bin");
    ASSERT_TRUE(created);
    EXPECT_FALSE(writeAll(created->file, asBytes("hello")));
    EXPECT_FALSE(created->file.close());
    EXPECT_FALSE(created->file.close()) << "a second close is harmless";
    EXPECT_EQ(fs::file_size(pathFromUtf8(created->path)), 5u);
    EXPECT_FALSE(ambrix::fs::remove(created->path));
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(ambrix::fs::remove(created->path)) << "deleting a missing file reports it";
}

}  // namespace
}  // namespace ambrix::storage
