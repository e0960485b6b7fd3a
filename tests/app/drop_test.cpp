// Files dropped on the window: anywhere, they join the list as other
// instances' files do; on a receiver's row, they go to that receiver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "base/path.h"
#include "fake_controls.h"
#include "support/temp_folder.h"

namespace ambrix::app {
namespace {

using namespace testing;

class DropTest : public ::testing::Test {
protected:
    DropTest() {
        x_.discover({receiver("Phone A", 1), receiver("Phone B", 2)});
        x_.build();
    }
    // A folder, which the list refuses.
    std::string folder() {
        const std::string path = folders_.text() + "/photos";
        std::filesystem::create_directories(pathFromUtf8(path));
        return path;
    }

    // The user moves to a receiver with the arrow keys: chosen, nothing sent.
    void chooseWithKeyboard(int row) {
        x_.ui.userSelect(x_.handle(SendPanel::kDevicesList), row);
        x_.window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
    }

    testsupport::TempFolder folders_{"ambrix-drop-"};
    Harness x_;
};

TEST_F(DropTest, DroppedOnTheWindowTheFilesJoinAsHandedOverFilesDo) {
    const std::vector<std::string> files = x_.files.make(2);
    chooseWithKeyboard(0);
    ASSERT_EQ(x_.selectedKey(), receiver("Phone A", 1).key);
    x_.window().dropFiles({files[0], files[1], folder()}, std::nullopt);
    EXPECT_EQ(x_.queue().pendingLen(), 2);
    EXPECT_EQ(x_.window().send().issueCount(), 1) << "the folder was not refused";
    EXPECT_TRUE(x_.selectedKey().empty()) << "files that arrive by themselves pick no receiver";
    EXPECT_EQ(x_.senders.count(), 0u);

    // With a batch running towards the chosen receiver, a drop joins it.
    chooseWithKeyboard(0);
    const std::uint64_t batch = x_.sending(receiver("Phone A", 1));
    const std::vector<std::string> more = x_.files.make(1);
    x_.window().dropFiles(more, std::nullopt);
    bool joined = false;
    for (const sendqueue::Entry& entry : x_.queue().entries()) {
        if (entry.path == more[0]) joined = entry.batchId == batch;
    }
    EXPECT_TRUE(joined) << "the dropped file did not join the running batch";
}

TEST_F(DropTest, DroppedOnAReceiversRowTheFilesGoToThatReceiver) {
    const std::vector<std::string> files = x_.files.make(2);
    x_.window().dropFiles(files, std::size_t{1});
    EXPECT_EQ(x_.selectedKey(), receiver("Phone B", 2).key);
    EXPECT_EQ(x_.ui.at(x_.handle(SendPanel::kDevicesList)).selected, 1);
    EXPECT_EQ(x_.queue().pendingLen(), 0);
    const std::vector<sendqueue::Entry> entries = x_.queue().entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const sendqueue::Entry& entry : entries) EXPECT_EQ(entry.device.key, receiver("Phone B", 2).key);
}

TEST_F(DropTest, NothingAddedOnAReceiversRowChoosesNoReceiver) {
    x_.pending(1);  // waits for a receiver the user has not chosen
    x_.window().dropFiles({folder()}, std::size_t{0});
    EXPECT_EQ(x_.window().send().issueCount(), 1);
    EXPECT_TRUE(x_.selectedKey().empty());
    EXPECT_EQ(x_.queue().pendingLen(), 1) << "the waiting file was sent";
}

TEST_F(DropTest, ARowPastTheListCountsAsTheWindowAndAClosedWindowTakesNothing) {
    const std::vector<std::string> files = x_.files.make(1);
    x_.window().dropFiles(files, std::size_t{7});
    EXPECT_EQ(x_.queue().pendingLen(), 1);
    EXPECT_TRUE(x_.selectedKey().empty());

    x_.window().shutdown();
    x_.window().dropFiles(x_.files.make(1), std::nullopt);
    EXPECT_EQ(x_.queue().len(), 1);
}

}  // namespace
}  // namespace ambrix::app
