// The taskbar button: the bytes of the running batches, the error colour of a
// batch that stopped while the user was away, a bar without an end while a
// file comes in, and one flash when files arrive behind the user's back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/taskbar_panel.h"
#include "app/window.h"
#include "base/path.h"
#include "fake_controls.h"
#include "support/temp_folder.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;
using Mode = TaskbarProgress::Mode;

TEST(TaskbarProgressFor, AnUnseenStopComesFirstThenSendingThenReceiving) {
    struct Case {
        TaskbarFacts facts;
        bool stopUnseen;
        TaskbarProgress expected;
    };
    // Running sends win over incoming files. An unseen stop changes the mode but keeps the sending
    // bytes, 30 of 120; with nothing being sent it shows 1 of 1, a full bar, whether or not files
    // come in.
    const Case cases[] = {
        {{}, false, {}},
        {{.incoming = 2}, false, {Mode::indeterminate, 0, 0}},
        {{.sending = {30, 120}, .incoming = 1}, false, {Mode::normal, 30, 120}},
        {{.sending = {30, 120}}, true, {Mode::error, 30, 120}},
        {{.incoming = 1}, true, {Mode::error, 1, 1}},
        {{}, true, {Mode::error, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(taskbarProgressFor(c.facts, c.stopUnseen), c.expected)
            << c.facts.sending.done << "/" << c.facts.sending.total << " incoming " << c.facts.incoming;
    }
}

// The fake shell records each taskbar state it is given, so the tests can check both the latest
// state and whether a new call was made.
class TaskbarTest : public ::testing::Test {
protected:
    // A file of `size` bytes in the test's folder.
    std::string sized(const std::string& name, std::size_t size) {
        const std::string path = folder_.text() + "/" + name;
        std::ofstream(pathFromUtf8(path)) << std::string(size, 'x');
        return path;
    }
    // back() needs at least one recorded state, so build() must have run first. The reference
    // points into the recording vector and may dangle after the next sync().
    const TaskbarProgress& shown() const { return x_.shell.taskbar.back(); }

    // Declared before the harness, so it is destroyed after it.
    testsupport::TempFolder folder_{"ambrix-taskbar-"};
    Harness x_;
};

TEST_F(TaskbarTest, ShowsTheBytesOfTheRunningBatchAndNothingWhenIdle) {
    x_.build();
    // Checked fatally, since shown() reads the last element.
    ASSERT_FALSE(x_.shell.taskbar.empty());
    EXPECT_EQ(shown(), TaskbarProgress{});
    ASSERT_EQ(x_.queue().addPending({sized("a.bin", 100), sized("b.bin", 300)}, x_.clock).added, 2);
    x_.sending(receiver("Phone"));
    ASSERT_EQ(x_.senders.count(), 2u) << "both files are in flight";
    x_.senders.at(0).sent = 40;
    x_.window().sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 40, 400}));
    // Both files are in flight: 40 and 60 bytes make 100 of 400.
    x_.senders.at(1).sent = 60;
    x_.window().sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 100, 400})) << "the bytes of every file in flight";

    // The finished file now counts in full: its 100 bytes and the 150 of the second make 250.
    x_.senders.at(0).succeed();
    x_.window().sync();
    x_.senders.at(1).sent = 150;
    x_.window().sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 250, 400}));

    // Comparing states wouldn't reveal a repeated call, so the number of recorded calls is
    // compared.
    const std::size_t calls = x_.shell.taskbar.size();
    x_.window().sync();
    EXPECT_EQ(x_.shell.taskbar.size(), calls) << "an unchanged state was shown again";

    x_.senders.at(1).succeed();
    x_.window().sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 400, 400})) << "while the batch waits for late files";
    // After its last file the batch stays open for a while, with the bar full; only once that wait
    // has passed does the button go blank.
    x_.clock += 10s;
    x_.window().sync();
    EXPECT_EQ(shown(), TaskbarProgress{});
}

TEST_F(TaskbarTest, AStopWhileTheUserIsAwayShowsTheErrorUntilTheWindowIsActivated) {
    x_.build();
    // Must come before the failure: whether a stop counts as unseen depends on the window being
    // inactive when the stop is noticed.
    x_.window().taskbar().activated(false);
    x_.pending(1);
    x_.sending(receiver("Phone"));
    x_.senders.last().fail("connection reset");
    x_.window().sync();
    EXPECT_EQ(shown().mode, Mode::error);
    // A second refresh without any change must not clear the error; only activation does.
    x_.window().sync();
    EXPECT_EQ(shown().mode, Mode::error) << "the error went before the user looked";
    // Activation updates the button by itself, with no sync() in between.
    x_.window().taskbar().activated(true);
    EXPECT_EQ(shown(), TaskbarProgress{});

    // Seen at once: the user is looking at the window.
    x_.pending(1);
    // The window is still active from the call above, so this second stop is seen at once and must
    // not turn the button to the error state.
    x_.sending(receiver("Phone"));
    x_.senders.last().fail("connection reset");
    x_.window().sync();
    EXPECT_NE(shown().mode, Mode::error);
}

TEST_F(TaskbarTest, FilesArrivingBehindTheUsersBackFlashOnceUntilTheWindowIsActivated) {
    x_.build();
    x_.receiving({.active = true, .status = i18n::msg("receive.waiting")});
    x_.window().taskbar().activated(false);
    x_.window().sync();
    // Losing the focus while receiving is merely switched on is no arrival.
    EXPECT_TRUE(x_.shell.flashes.empty());

    x_.receiverState->state.incoming = 1;
    x_.window().sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::indeterminate, 0, 0}));
    // The saved count rises in three separate refreshes while the window stays inactive; the flash
    // belongs to the absence, not to each file.
    for (std::uint64_t saved = 1; saved <= 3; ++saved) {
        x_.receiverState->state.saved = saved;
        x_.receiverState->state.progress = i18n::msg("receive.saved", "name", "file" + std::to_string(saved) + ".txt",
                                                  "size", i18n::Bytes{1});
        x_.window().sync();
    }
    // The flashes are recorded as window handles, so this checks the number and the target
    // together.
    EXPECT_EQ(x_.shell.flashes, std::vector<Handle>{x_.window().hwnd()}) << "many files, one flash";
    EXPECT_NE(x_.control(ReceivePanel::kReceiveProgress).text.find("file3.txt"), std::string::npos)
        << "the progress line keeps the last file's name";
    x_.receiverState->state.incoming = 0;
    x_.window().sync();
    EXPECT_EQ(shown(), TaskbarProgress{});

    // Looked at, then away again: the next arrival flashes again.
    x_.window().taskbar().activated(true);
    // Activation ends the first absence and allows a new flash; going away again is needed because
    // an active window doesn't flash.
    x_.window().taskbar().activated(false);
    // incoming is still 0 here, so the rise of the saved count from 3 to 4 is enough for a flash,
    // even when the file came in entirely between two refreshes.
    x_.receiverState->state.saved = 4;
    x_.window().sync();
    EXPECT_EQ(x_.shell.flashes.size(), 2u);

    // In front, nothing flashes.
    x_.window().taskbar().activated(true);
    // Another rise, but with the window active: the count of flashes stays at 2.
    x_.receiverState->state.saved = 5;
    x_.window().sync();
    EXPECT_EQ(x_.shell.flashes.size(), 2u);
}

}  // namespace
}  // namespace ambrix::app
