// The queue list follows the send queue in place: a confirmed file deletes its
// row, a stopped batch replaces its rows, added files are inserted, and the
// user's selection and first visible row stay on their files, whatever the
// length of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window.h"
#include "fake_controls.h"

namespace ambrix::app {
namespace {

using namespace testing;

class QueueListTest : public ::testing::Test {
protected:
    void SetUp() override { h_.build(); }

    FakeControl& list() { return h_.control(SendPanel::kQueueList); }
    const std::string& pathAt(int row) { return h_.window().send().rowsShown().at(static_cast<std::size_t>(row)).path; }

    // The list as it stands must read exactly as a list rebuilt from scratch
    // (as after a language switch).
    void expectSameAsRebuilt() {
        std::vector<std::string> lines = list().lines;
        int selected = list().selected;
        h_.window().applyLocale();
        EXPECT_EQ(list().lines, lines);
        EXPECT_EQ(list().selected, selected);
    }

    Harness h_;
};

TEST_F(QueueListTest, ConfirmedFileDeletesOnlyItsRowAtAnyLength) {
    for (int files : {10, 1000}) {
        SCOPED_TRACE(files);
        Harness fresh;
        fresh.build();
        fresh.pending(files);
        fresh.sending(receiver("A"));
        FakeControl& rows = fresh.control(SendPanel::kQueueList);
        ASSERT_EQ(rows.lines.size(), static_cast<std::size_t>(files));
        // The user looks at and selects a row further down.
        const int picked = files / 2, top = files / 2 - 3;
        const std::string pickedPath = fresh.window().send().rowsShown()[picked].path;
        const std::string topPath = fresh.window().send().rowsShown()[top].path;
        fresh.ui.userSelect(fresh.handle(SendPanel::kQueueList), picked);
        fresh.ui.userScroll(fresh.handle(SendPanel::kQueueList), top);

        fresh.ui.resetCalls();
        fresh.senders.last().succeed();
        fresh.window().sync();
        // The confirmed file's row deleted, the row of the file that takes
        // its place in flight rewritten (it shows its share sent now), and
        // the view put back on the rows it showed.
        EXPECT_EQ(fresh.ui.calls("listDelete"), 2);
        EXPECT_EQ(fresh.ui.calls("listInsert"), 1);
        EXPECT_LE(fresh.ui.calls("listSetTop"), 1);
        for (const char* operation : {"listReset", "listAdd", "listSelect"}) {
            EXPECT_EQ(fresh.ui.calls(operation), 0) << operation;
        }
        EXPECT_EQ(rows.lines.size(), static_cast<std::size_t>(files - 1));
        EXPECT_EQ(fresh.window().send().rowsShown().at(rows.selected).path, pickedPath);
        EXPECT_EQ(fresh.window().send().rowsShown().at(rows.top).path, topPath);
    }
}

TEST_F(QueueListTest, StoppedBatchReplacesItsRowsWithRedrawSuspended) {
    h_.pending(5);
    h_.sending(receiver("A"));
    std::vector<std::string> waiting = h_.pending(3);
    h_.window().sync();
    ASSERT_EQ(list().lines.size(), 8u);
    const std::string picked = pathAt(6);  // a row of the batch
    h_.ui.userSelect(h_.handle(SendPanel::kQueueList), 6);

    h_.ui.resetCalls();
    const int repaintsBefore = list().repaints;
    for (sendqueue::testing::FakeState* transfer : h_.senders.active()) transfer->fail("lost");
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listDelete"), 5);
    EXPECT_EQ(h_.ui.calls("listInsert"), 5);
    EXPECT_EQ(h_.ui.calls("listReset"), 0);
    EXPECT_EQ(h_.ui.calls("setRedraw"), 2);
    EXPECT_TRUE(list().redraw);
    EXPECT_EQ(list().repaints, repaintsBefore + 1);
    EXPECT_EQ(pathAt(list().selected), picked);
    EXPECT_FALSE(h_.window().send().rowsShown().at(list().selected).active);
    // The unassigned rows above were not touched.
    EXPECT_EQ(pathAt(0), waiting[0]);
    expectSameAsRebuilt();
}

TEST_F(QueueListTest, AddedFilesAreInsertedAndTheViewStaysOnItsRows) {
    h_.pending(4);
    h_.sending(receiver("A"));
    h_.ui.userSelect(h_.handle(SendPanel::kQueueList), 2);
    h_.ui.userScroll(h_.handle(SendPanel::kQueueList), 1);
    const std::string picked = pathAt(2), top = pathAt(1);

    // Unassigned files are listed before the batches: they go in above.
    h_.ui.resetCalls();
    h_.pending(2);
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listInsert"), 2);
    EXPECT_EQ(h_.ui.calls("listDelete") + h_.ui.calls("listReset") + h_.ui.calls("listAdd"), 0);
    EXPECT_EQ(pathAt(list().selected), picked);
    EXPECT_EQ(pathAt(list().top), top);
    expectSameAsRebuilt();
}

TEST_F(QueueListTest, RowsRemovedByTheUserAndAClearedListLeaveNothingBehind) {
    std::vector<std::string> paths = h_.pending(3);
    h_.window().sync();
    h_.ui.userSelect(h_.handle(SendPanel::kQueueList), 1);
    h_.window().send().removeQueuedFile();
    EXPECT_EQ(list().lines.size(), 2u);
    EXPECT_EQ(list().selected, -1);
    h_.window().send().clearQueue();
    EXPECT_TRUE(list().lines.empty());
    EXPECT_TRUE(h_.window().send().rowsShown().empty());
    EXPECT_EQ(list().extent, 0) << "nothing to scroll to";
    expectSameAsRebuilt();
}

TEST_F(QueueListTest, WidestRowSetsTheExtentOnlyWhenItChanges) {
    h_.pending(2);
    h_.window().sync();
    const int extent = list().extent;
    EXPECT_GT(extent, 0);
    h_.ui.resetCalls();
    h_.pending(1);  // same length of name: f2.txt
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listSetExtent"), 0);
    h_.queue().clear();
    h_.window().sync();
    EXPECT_EQ(h_.ui.calls("listSetExtent"), 1);
    EXPECT_EQ(list().extent, 0);
}

}  // namespace
}  // namespace ambrix::app
