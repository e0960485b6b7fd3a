// The send status and the progress bar at a glance: with no batch row
// selected, all running batches together (files, bytes, rate, time left);
// with a batch row selected, that batch; and the counting behind them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/send_progress.h"
#include "app/window.h"
#include "base/path.h"
#include "fake_controls.h"
#include "support/temp_folder.h"

namespace ambrix::app {

using namespace std::chrono_literals;
namespace {

using namespace testing;

// Each test gets a fresh window on fake controls. The helpers make real files, queue them and
// click rows; the tests then read the text and bar position the fakes hold.
class SendStatusTest : public ::testing::Test {
protected:
    void SetUp() override { h_.build(); }

    // Files of these sizes in the test's folder.
    std::vector<std::string> sized(const std::vector<std::size_t>& sizes) {
        // made_ keeps counting across calls, so names never repeat within a test: sizes {100, 300,
        // 600} give file-0 to file-2, and the next call starts at file-3. Each stream is a
        // temporary, closed before the next file is made, so the full size is on disk when the
        // paths are queued.
        std::vector<std::string> paths;
        for (std::size_t size : sizes) {
            paths.push_back(folder_.text() + "/file-" + std::to_string(made_++) + ".bin");
            std::ofstream(pathFromUtf8(paths.back())) << std::string(size, 'x');
        }
        return paths;
    }
    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    void queue(const std::vector<std::size_t>& sizes) { ASSERT_EQ(h_.queue().addPending(sized(sizes), h_.clock).added, static_cast<int>(sizes.size())); }
    // The user clicks the queue row of `path` (none for an empty path).
    void pick(const std::string& path) {
        // The fake's selection and the notification are two separate calls: the window is told of
        // the new selection only by the command that follows.
        h_.ui.userSelect(h_.handle(SendPanel::kQueueList), path.empty() ? -1 : h_.rowOf(path));
        h_.window().onCommand(SendPanel::kQueueList, notify::kLbnSelChange);
    }
    // The listed path of the file called `name`.
    std::string rowNamed(const std::string& name) {
        for (const sendqueue::Entry& row : h_.window().send().rowsShown()) {
            if (sendqueue::fileName(row.path) == name) return row.path;
        }
        // ASSERT macros need a void function, so the failure is recorded here and an empty path
        // returned, which pick() treats as "no row".
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    // Returns an empty path without a failure when the batch has no row; pick() would then clear
    // the selection, and the step's expected status would not match.
    std::string firstRowOf(std::uint64_t batch) {
        for (const sendqueue::Entry& row : h_.window().send().rowsShown()) {
            if (row.batchId == batch) return row.path;
        }
        return {};
    }

    // Declared before h_ and so destroyed after it: the folder outlives the harness whose queue
    // names its files.
    testsupport::TempFolder folder_{"ambrix-send-status-"};
    int made_ = 0;
    Harness h_;
};

// One user's afternoon, step by step: what the status says and where the bar
// stands after each.
TEST_F(SendStatusTest, StatusAndBarFollowTheQueueStateByState) {
    const netlan::Device a = receiver("A", 1), b = receiver("B", 2);
    // Set when the third step runs. The lambdas capture by reference, so the later step that looks
    // up this batch's row sees the assigned value.
    std::uint64_t batchA = 0;
    // The fourth file made, the only one of the second batch.
    const std::string stoppedFile = "file-3.bin";
    const std::string measuring = "\nMeasuring the speed…\nUnassigned: 0. Select a file for details.";
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string status;
        int bar;
    };
    // The steps build on each other: each starts from the queue, clock and selection the previous
    // one left, so they can't be reordered or run alone. The time left is the remaining bytes over
    // the rate: 750 B at 125 B/s is 6 s. The bar is the done share in thousandths: 250 of 1000 B
    // is 250, and 1000 of 2000 B is 500.
    const Step steps[] = {
        {"nothing listed", [] {}, "Add files and select a receiver to send them.", 0},
        {"files wait for a receiver", [&] { queue({100, 300, 600}); }, "Files are ready. Select a receiver to send them.", 0},
        {"the batch starts, its three small files in flight at once",
         [&] {
             batchA = h_.sending(a);
             // Senders are numbered in the order of the files, so at(0) to at(2) below stand for
             // the files of 100, 300 and 600 bytes.
             ASSERT_EQ(h_.senders.count(), 3u);
             h_.senders.at(0).sent = 50;
         },
         "Batches sending: 1. Files sent: 0 of 3 (50 B of 1000 B)." + measuring, 50},
        {"a second later the first file is confirmed",
         [&] {
             h_.clock += 1s;
             h_.senders.at(0).succeed();
         },
         "Batches sending: 1. Files sent: 1 of 3 (100 B of 1000 B).\n100 B/s, about 9 s left\nUnassigned: 0. Select a "
         "file for details.",
         100},
        {"two seconds in, the second file half sent",
         [&] {
             h_.clock += 1s;
             // The confirmed 100 bytes and these 150 in flight make the 250 shown; the file still
             // doesn't count as sent.
             h_.senders.at(1).sent = 150;
         },
         "Batches sending: 1. Files sent: 1 of 3 (250 B of 1000 B).\n125 B/s, about 6 s left\nUnassigned: 0. Select a "
         "file for details.",
         250},
        {"files wait beside it", [&] { queue({1000}); },
         "Batches sending: 1. Files sent: 1 of 3 (250 B of 1000 B).\n125 B/s, about 6 s left\nUnassigned: 1. Select a "
         "file for details.",
         250},
        {"they go to a second receiver: both batches count",
         [&] {
             h_.sending(b);
             // 250 bytes of the first batch and these 750 make 1000 of 2000, so the bar moves to
             // 500 and 1000 B at 250 B/s leave 4 s.
             h_.senders.last().sent = 750;
         },
         "Batches sending: 2. Files sent: 1 of 4 (1000 B of 2.0 KiB).\n250 B/s, about 4 s left\nUnassigned: 0. Select a "
         "file for details.",
         500},
        {"the second receiver's batch stops: only the running one counts",
         [&] { h_.senders.last().fail("refused"); },
         "Batches sending: 1. Files sent: 1 of 3 (250 B of 1000 B).\n250 B/s, about 3 s left\nUnassigned: 0. Select a "
         "file for details.",
         250},
        {"the running batch's row selected: its own details", [&] { pick(firstRowOf(batchA)); },
         "A via eth1 (192.0.2.1):\nFile 2/3: Connecting to A…", 250},
        {"the stopped batch's row selected: why it stopped and what to do", [&] { pick(rowNamed(stoppedFile)); },
         "B via eth2 (192.0.2.1):\nStopped on “" + stoppedFile +
             "” after 0 saved.\nSending failed: refused\n\nUnsent files remain in the list. A file saved without "
             "confirmation may be duplicated on retry.",
         250},
        {"nothing selected, the last files sent",
         [&] {
             // With the selection cleared, the status is again the sum of the running batches. The
             // refresh between the two successes lets the window see the second file end before
             // the third does.
             pick("");
             h_.senders.at(1).succeed();  // the first batch's second file
             h_.window().sync();
             h_.senders.at(2).succeed();  // and its third
         },
         "Batches sending: 1. Files sent: 3 of 3 (1000 B of 1000 B).\n437 B/s, about 0 s left\nUnassigned: 0. Select a "
         "file for details.",
         1000},
        {"the batch has finished", [&] { h_.clock += 2s; },
         "Stopped files: 1. Select a stopped batch and receiver to retry.", 0},
    };
    // The checks are EXPECTs, so a wrong step doesn't stop the later ones; the trace names the
    // step that failed.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        h_.window().sync();
        EXPECT_EQ(h_.control(SendPanel::kSendStatus).text, step.status);
        EXPECT_EQ(h_.control(SendPanel::kSendProgress).position, step.bar);
        EXPECT_EQ(h_.control(SendPanel::kSendProgress).range, kProgressRange);
    }
}

TEST(SendRate, IsWhatMovedOverTheLastSecondsOnceASecondHasPassed) {
    // An hour past the epoch, so the first sample's time can't be confused with a default
    // time_point.
    const SteadyClock::time_point t0 = SteadyClock::time_point{} + std::chrono::hours(1);
    struct Step {
        const char* what;
        SteadyClock::duration at;
        sendqueue::ByteProgress bytes;
        std::optional<double> rate;
    };
    // Only growth counts as moved. At 2 s the sum falls from 200 to 50, which adds nothing: 200
    // bytes over 2 s is 100. At 3 s 100 more make 300 over 3 s. At 7 s 450 more make 750, and the
    // span now starts at 2 s, where 200 had moved: 550 over 5 s is 110. A total of zero drops the
    // history, so the sample at 9 s is a first one again and has no rate.
    const Step steps[] = {
        {"first sample", 0s, {0, 1000}, std::nullopt},
        {"half a second", 500ms, {100, 1000}, std::nullopt},
        {"one second", 1s, {200, 1000}, 200.0},
        {"a batch ends: its bytes leave the sum", 2s, {50, 500}, 100.0},
        {"moving on", 3s, {150, 500}, 100.0},
        {"the span is the last five seconds", 7s, {600, 1000}, (750.0 - 200) / 5},
        {"nothing runs: measured afresh", 8s, {0, 0}, std::nullopt},
        {"the next batch", 9s, {10, 100}, std::nullopt},
    };
    // One object takes all samples in order, since each rate depends on the earlier ones.
    SendRate rate;
    for (const Step& step : steps) {
        rate.sample(t0 + step.at, step.bytes);
        // Fatal on a mismatch, because the next line dereferences the optional.
        ASSERT_EQ(rate.bytesPerSecond().has_value(), step.rate.has_value()) << step.what;
        if (step.rate) EXPECT_NEAR(*rate.bytesPerSecond(), *step.rate, 1e-9) << step.what;
    }
}

TEST(SendProgressTexts, DurationsBarAndTheWholeInEveryBuiltInLanguage) {
    const i18n::Language& en = i18n::builtinEnglish();
    struct Duration {
        std::int64_t seconds;
        std::string text;
    };
    // Negative times show as 0 s. From one hour on the seconds are dropped, and hours don't turn
    // into days: 90061 s is 25 h, 1 min and 1 s, shown as "25 h 1 min".
    for (const Duration& d : {Duration{-3, "0 s"}, Duration{0, "0 s"}, Duration{59, "59 s"}, Duration{60, "1 min 0 s"},
                              Duration{3599, "59 min 59 s"}, Duration{3600, "1 h 0 min"}, Duration{90061, "25 h 1 min"}}) {
        EXPECT_EQ(en.render(durationText(std::chrono::seconds(d.seconds))), d.text) << d.seconds;
    }
    struct Bar {
        sendqueue::ByteProgress bytes;
        int position;
    };
    // A total of zero gives 0 rather than a division, fractions are cut off (1 of 3 is 333), and
    // more done than total stays at 1000. The last case is one byte short of a very large total:
    // it must stay at 999, so the bar is full only when everything is sent.
    for (const Bar& bar : {Bar{{0, 0}, 0}, Bar{{0, 10}, 0}, Bar{{1, 3}, 333}, Bar{{10, 10}, 1000}, Bar{{12, 10}, 1000},
                           Bar{{10'737'418'240ull * 1000 - 1, 10'737'418'240ull * 1000}, 999}}) {
        EXPECT_EQ(barPosition(bar.bytes), bar.position) << bar.bytes.done << "/" << bar.bytes.total;
    }
    // Shifting by 20 makes MiB: 7 of the 10 MiB remain, and at 1 MiB per second that is 7 s.
    const OverallProgress whole{.batches = 2, .pending = 4, .filesDone = 3, .filesTotal = 10,
                                .bytes = {3 << 20, 10 << 20}, .bytesPerSecond = 1 << 20};
    EXPECT_EQ(en.render(overallStatus(whole)),
              "Batches sending: 2. Files sent: 3 of 10 (3.0 MiB of 10.0 MiB).\n1.0 MiB/s, about 7 s left\nUnassigned: 4. "
              "Select a file for details.");
    auto catalog = i18n::Catalog::load("");
    // The same value is rendered in another language: the status is a message until render(), so
    // the units and number words come from the catalog too.
    EXPECT_EQ(catalog->select("ru")->render(overallStatus(whole)),
              "Активных пакетов: 2. Отправлено файлов: 3 из 10 (3.0 МиБ из 10.0 МиБ).\n1.0 МиБ/с, осталось около 7 с\nНе "
              "назначено: 4. Выберите файл, чтобы увидеть подробности.");
}

}  // namespace
}  // namespace ambrix::app
