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
namespace {

using namespace testing;
using Mode = TaskbarProgress::Mode;

TEST(TaskbarProgressFor, AnUnseenStopComesFirstThenSendingThenReceiving) {
    struct Case {
        TaskbarFacts facts;
        bool stopUnseen;
        TaskbarProgress expected;
    };
    // Sending hides receiving, and an unseen stop overrides both but keeps the batch's byte
    // counts. With no bytes to show, the error is given as 1 of 1, a full bar.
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

class TaskbarTest : public ::testing::Test {
protected:
    // A file of `size` bytes in the test's folder.
    std::string sized(const std::string& name, std::size_t size) {
        const std::string path = folder_.text() + "/" + name;
        // The temporary stream closes at the end of the statement, so the file has its full size
        // on disk before the path is handed to the queue.
        std::ofstream(pathFromUtf8(path)) << std::string(size, 'x');
        return path;
    }
    // The latest state given to the fake shell. It needs at least one earlier call, as back() on
    // an empty vector is undefined.
    const TaskbarProgress& shown() const { return x.shell.taskbar.back(); }

    // Declared before the harness, so it is destroyed after it and the files outlast the window
    // that queued them.
    testsupport::TempFolder folder_{"ambrix-taskbar-"};
    Harness x;
};

TEST_F(TaskbarTest, ShowsTheBytesOfTheRunningBatchAndNothingWhenIdle) {
    x.build();
    ASSERT_FALSE(x.shell.taskbar.empty());
    EXPECT_EQ(shown(), TaskbarProgress{});
    ASSERT_EQ(x.window.send.queue->AddPending({sized("a.bin", 100), sized("b.bin", 300)}, x.clock).Added, 2);
    x.sending(receiver("Phone"));
    x.senders.last().sent = 40;
    x.window.sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 40, 400}));

    x.senders.last().succeed();
    x.window.sync();
    // The refresh above started the second file, so last() is now b.bin: 100 finished bytes plus
    // 150 make the 250 expected below.
    x.senders.last().sent = 150;
    x.window.sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 250, 400}));

    // Counts the calls rather than comparing states, because a repeated identical call would leave
    // shown() the same.
    const std::size_t calls = x.shell.taskbar.size();
    x.window.sync();
    EXPECT_EQ(x.shell.taskbar.size(), calls) << "an unchanged state was shown again";

    x.senders.last().succeed();
    x.window.sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::normal, 400, 400})) << "while the batch waits for late files";
    x.clock += 10s;
    x.window.sync();
    EXPECT_EQ(shown(), TaskbarProgress{});
}

TEST_F(TaskbarTest, AStopWhileTheUserIsAwayShowsTheErrorUntilTheWindowIsActivated) {
    x.build();
    // Must come before the failure: the stop counts as unseen only if the window is inactive when
    // the refresh notices it.
    x.window.taskbar.activated(false);
    x.pending(1);
    x.sending(receiver("Phone"));
    x.senders.last().fail("connection reset");
    x.window.sync();
    EXPECT_EQ(shown().mode, Mode::error);
    x.window.sync();
    EXPECT_EQ(shown().mode, Mode::error) << "the error went before the user looked";
    // No sync follows, so activation itself has to clear the error from the button.
    x.window.taskbar.activated(true);
    EXPECT_EQ(shown(), TaskbarProgress{});

    // Seen at once: the user is looking at the window.
    x.pending(1);
    x.sending(receiver("Phone"));
    x.senders.last().fail("connection reset");
    x.window.sync();
    EXPECT_NE(shown().mode, Mode::error);
}

TEST_F(TaskbarTest, FilesArrivingBehindTheUsersBackFlashOnceUntilTheWindowIsActivated) {
    x.build();
    x.receiving({.Active = true, .Status = i18n::M("receive.waiting")});
    x.window.taskbar.activated(false);
    // A refresh with the receiver running but nothing saved, showing that being away is not enough
    // to flash.
    x.window.sync();
    EXPECT_TRUE(x.shell.flashes.empty());

    x.receiverState->state.Incoming = 1;
    x.window.sync();
    EXPECT_EQ(shown(), (TaskbarProgress{Mode::indeterminate, 0, 0}));
    // Saved is a running total, and each round raises it by one and refreshes, so three separate
    // arrivals are noticed during one absence.
    for (std::uint64_t saved = 1; saved <= 3; ++saved) {
        x.receiverState->state.Saved = saved;
        x.receiverState->state.Progress = i18n::M("receive.saved", "name", "file" + std::to_string(saved) + ".txt",
                                                  "size", i18n::Bytes{1});
        x.window.sync();
    }
    // Compares the whole list, which checks both the number of flashes and that the flash went to
    // this window's handle.
    EXPECT_EQ(x.shell.flashes, std::vector<Handle>{x.window.hwnd}) << "many files, one flash";
    EXPECT_NE(x.control(x.window.receive.receiveProgress).text.find("file3.txt"), std::string::npos)
        << "the progress line keeps the last file's name";
    x.receiverState->state.Incoming = 0;
    x.window.sync();
    EXPECT_EQ(shown(), TaskbarProgress{});

    // Looked at, then away again: the next arrival flashes again.
    x.window.taskbar.activated(true);
    // Coming back and leaving again allows one more flash, so the rise from 3 to 4 brings the
    // count to 2.
    x.window.taskbar.activated(false);
    x.receiverState->state.Saved = 4;
    x.window.sync();
    EXPECT_EQ(x.shell.flashes.size(), 2u);

    // In front, nothing flashes.
    x.window.taskbar.activated(true);
    // The total rises again, so only the window being active can keep the count at 2.
    x.receiverState->state.Saved = 5;
    x.window.sync();
    EXPECT_EQ(x.shell.flashes.size(), 2u);
}

}  // namespace
}  // namespace ambrix::app
