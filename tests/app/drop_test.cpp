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

// Each test starts with a built window that lists two receivers. The tests drop paths with either
// no row (std::nullopt, the window itself) or a row index, then read the outcome from the send
// view and its queue.
class DropTest : public ::testing::Test {
protected:
    DropTest() {
        x.discover({receiver("Phone A", 1), receiver("Phone B", 2)});
        x.build();
    }
    // A folder, which the list refuses.
    std::string folder() {
        // The folder really exists on disk, so the list refuses it for being a folder and not for
        // a missing path.
        const std::string path = folders_.text() + "/photos";
        std::filesystem::create_directories(pathFromUtf8(path));
        return path;
    }

    // Declared before x, so it is destroyed after x and outlives the window that was given its
    // paths.
    testsupport::TempFolder folders_{"ambrix-drop-"};
    Harness x;
};

TEST_F(DropTest, DroppedOnTheWindowTheFilesJoinAsHandedOverFilesDo) {
    const std::vector<std::string> files = x.files.make(2);
    x.window.send.selectedKey = receiver("Phone A", 1).Key;
    x.window.dropFiles({files[0], files[1], folder()}, std::nullopt);
    // Of the three dropped paths, the two files wait in the queue and the folder becomes the one
    // issue.
    EXPECT_EQ(x.window.send.queue->PendingLen(), 2);
    EXPECT_EQ(x.window.send.issueCount, 1) << "the folder was not refused";
    EXPECT_TRUE(x.window.send.selectedKey.empty()) << "files that arrive by themselves pick no receiver";
    EXPECT_EQ(x.senders.count(), 0u);

    // With a batch running towards the chosen receiver, a drop joins it.
    x.window.send.selectedKey = receiver("Phone A", 1).Key;
    // The first drop cleared the choice, so it is set again, in the window and in the queue,
    // before the batch starts.
    x.window.send.queue->SelectTarget(x.window.send.selectedKey);
    const std::uint64_t batch = x.sending(receiver("Phone A", 1));
    const std::vector<std::string> more = x.files.make(1);
    x.window.dropFiles(more, std::nullopt);
    // Starting from false makes a file missing from the queue fail too, not just one in another
    // batch.
    bool joined = false;
    for (const sendqueue::Entry& entry : x.window.send.queue->Entries()) {
        if (entry.Path == more[0]) joined = entry.BatchID == batch;
    }
    EXPECT_TRUE(joined) << "the dropped file did not join the running batch";
}

TEST_F(DropTest, DroppedOnAReceiversRowTheFilesGoToThatReceiver) {
    const std::vector<std::string> files = x.files.make(2);
    // Rows count from 0, so index 1 is Phone B.
    x.window.dropFiles(files, std::size_t{1});
    EXPECT_EQ(x.window.send.selectedKey, receiver("Phone B", 2).Key);
    EXPECT_EQ(x.ui.at(x.window.send.devicesList).selected, 1);
    EXPECT_EQ(x.window.send.queue->PendingLen(), 0);
    const std::vector<sendqueue::Entry> entries = x.window.send.queue->Entries();
    // ASSERT stops here, since the loop below would pass on an empty list.
    ASSERT_EQ(entries.size(), 2u);
    for (const sendqueue::Entry& entry : entries) EXPECT_EQ(entry.Device.Key, receiver("Phone B", 2).Key);
}

TEST_F(DropTest, NothingAddedOnAReceiversRowChoosesNoReceiver) {
    x.pending(1);  // waits for a receiver the user has not chosen
    // Row 0 exists, so only the refused folder keeps its receiver from being chosen.
    x.window.dropFiles({folder()}, std::size_t{0});
    EXPECT_EQ(x.window.send.issueCount, 1);
    EXPECT_TRUE(x.window.send.selectedKey.empty());
    EXPECT_EQ(x.window.send.queue->PendingLen(), 1) << "the waiting file was sent";
}

TEST_F(DropTest, ARowPastTheListCountsAsTheWindowAndAClosedWindowTakesNothing) {
    const std::vector<std::string> files = x.files.make(1);
    // Two receivers fill rows 0 and 1, so 7 is past the end.
    x.window.dropFiles(files, std::size_t{7});
    EXPECT_EQ(x.window.send.queue->PendingLen(), 1);
    EXPECT_TRUE(x.window.send.selectedKey.empty());

    x.window.shutdown();
    x.window.dropFiles(x.files.make(1), std::nullopt);
    // The one entry is from the drop before shutdown.
    EXPECT_EQ(x.window.send.queue->Len(), 1);
}

}  // namespace
}  // namespace ambrix::app
