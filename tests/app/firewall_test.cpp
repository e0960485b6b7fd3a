// Windows Firewall in the window: the check on a task (a superseded answer
// is never shown), "Allow…" with a fake launcher (its arguments, the outcome
// of each way a run ends, the check again after a run that ended with 0,
// nothing launched while nothing blocks), what a user who is no
// administrator is told, and the icon's notice once per blocked network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_controls.h"
#include "app/firewall_watch.h"
#include "app/window.h"
#include "desktop/elevated.h"

namespace ambrix::app {
namespace {

using desktop::ElevatedRun;
using desktop::Elevation;
using testing::FakeControl;
using testing::Harness;
using testing::kFirewallTestProgram;

// Records every run and answers as told.
class FakeLauncher final : public desktop::ElevatedLauncher {
public:
    // The rights are fixed by the test through user, so both the administrator's and the standard
    // user's wording can be reached on any machine.
    Elevation elevation() override { return user; }
    // Records the call, runs onRun, then copies answer out. Whatever onRun changes is therefore in
    // place before the caller learns how the run ended, as it would be after a real run.
    ElevatedRun run(std::string_view program, const std::vector<std::string>& arguments,
                    std::uintptr_t owner) override {
        programs.emplace_back(program);
        runs.push_back(arguments);
        owners.push_back(owner);
        if (onRun) onRun();
        return answer;
    }

    // An administrator by default, so the line under the status carries no hint unless a test
    // changes this before the window is built.
    Elevation user = Elevation::administrator;
    ElevatedRun answer;
    std::function<void()> onRun;  // what the run changes (the firewall's rules)
    std::vector<std::string> programs;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::uintptr_t> owners;
};

// Makes a block whose first string differs with the name, so "Home" and "Café" count as different
// networks. The sentence nests one message in another: the network's own phrase is an argument of
// the outer one.
FirewallBlock blockedOn(const std::string& name) {
    return {"firewall.private " + name,
            i18n::msg("receive.firewall_blocks", "network", i18n::msg("firewall.network_private", "name", name))};
}

// The English that blockedOn(name).sentence must render to, character for character. The last test
// in the file compares the two directly.
std::string blockedLine(const std::string& name) {
    return "Windows Firewall blocks phones from reaching this PC on \"" + name + "\" (private network).";
}

// The state of a receiver that is on and idle. Tests later change its addresses in place and call
// sync() to get a new firewall check.
netlan::ReceiverState ready(std::vector<std::string> addresses) {
    netlan::ReceiverState state;
    state.active = true;
    state.status = i18n::msg("receive.on", "name", "Desk #376740", "port", 33821);
    state.progress = i18n::msg("receive.waiting");
    state.port = 33821;
    state.addresses = std::move(addresses);
    return state;
}

constexpr const char* kWaiting = "Waiting for files…";
constexpr const char* kFindLine = "Phones can find this PC as \"Desk #376740\" at 192.168.1.23";

// The harness with a fake launcher and a fake check. The check reads answer when it runs, so
// changing answer shows nothing by itself: something must also cause a new check, such as another
// address list.
class FirewallTest : public ::testing::Test {
protected:
    // Installs the hooks but does not build the window, because several tests still replace the
    // check, the wake or the user's rights before startReceiving() builds it.
    void SetUp() override {
        h.launcher = &launcher;
        h.checkFirewall = [this](bool includePublic) {
            publicAsked.push_back(includePublic);
            return answer;
        };
    }
    // Builds, starts and syncs with one address. Unless holdTasks is set, the first check has
    // answered by the time this returns, so with the default answer the window already shows
    // "Home" as blocked.
    void startReceiving() {
        h.build();
        h.window().start({});
        h.receiving(ready({"192.168.1.23"}));
        h.window().sync();
    }
    std::string status() { return h.control(ReceivePanel::kReceiveStatus).text; }
    std::string note() { return h.control(ReceivePanel::kReceiveProgress).text; }
    const FakeControl& allow() { return h.control(ReceivePanel::kAllowButton); }
    std::uint32_t statusColour() { return h.window().textColour(h.handle(ReceivePanel::kReceiveStatus)); }
    // The command must be taken even when it starts nothing, as when no network blocks or a run is
    // already under way; callers check launcher.runs or heldTasks for what it did.
    void clickAllow() { ASSERT_TRUE(h.window().onCommand(ReceivePanel::kAllowButton, 0)); }

    Harness h;
    FakeLauncher launcher;
    // Blocked from the start unless a test resets it; an empty optional means that nothing blocks.
    std::optional<FirewallBlock> answer = blockedOn("Home");
    // One entry for each check that ran, holding the flag it was given, so the size also counts
    // the checks.
    std::vector<bool> publicAsked;
};

TEST_F(FirewallTest, AllowIsOfferedOnlyWhileTheFirewallBlocks) {
    // The fixture starts out blocked, so the unblocked case has to be set before the first check.
    answer.reset();
    h.build();
    EXPECT_FALSE(allow().shown) << "receiving is off";
    EXPECT_EQ(h.ui.at(h.handle(ReceivePanel::kAllowButton)).text, "Allow…");
    h.window().start({});
    h.receiving(ready({"192.168.1.23"}));
    h.window().sync();
    EXPECT_EQ(status(), kFindLine);
    // Kept to compare with the colour of the blocked line further down.
    const std::uint32_t reachableColour = statusColour();
    EXPECT_FALSE(allow().shown);
    // The command is sent although the button is hidden: the window itself has to refuse, not
    // merely the control's visibility.
    clickAllow();
    EXPECT_TRUE(launcher.runs.empty()) << "nothing blocks: nothing is started";

    // Blocked after a change of adapters.
    answer = blockedOn("Home");
    // The changed list is what makes sync() check again; without it the new answer would not be
    // asked for.
    h.receiverState->state.addresses = {"192.168.1.23", "10.0.0.5"};
    h.window().sync();
    EXPECT_EQ(status(), blockedLine("Home"));
    EXPECT_TRUE(allow().shown);
    EXPECT_TRUE(allow().enabled);
    EXPECT_EQ(note(), kWaiting) << "an administrator needs no word beside the button";
    EXPECT_NE(statusColour(), reachableColour) << "a warning, not the colour of all being well";
    EXPECT_EQ(statusColour(), rgb(150, 62, 0));

    // Receiving off: gone with the line.
    h.window().receive().toggleReceiver();
    // No sync() comes between the switch and these checks, so switching off has to update the
    // button and the line by itself.
    EXPECT_FALSE(allow().shown);
    EXPECT_EQ(status(), "Receiving is off");
}

TEST_F(FirewallTest, AllowStartsTheFixWithPublicNetworksOnlyWhenTheUserReceivesThere) {
    for (bool onPublic : {false, true}) {
        SCOPED_TRACE(onPublic ? "receiving on public networks too" : "not on public networks");
        // A new harness for each value, because the setting is part of what the window is built
        // from.
        Harness x;
        FakeLauncher ran;
        x.launcher = &ran;
        std::vector<bool> asked;
        x.checkFirewall = [&](bool includePublic) {
            asked.push_back(includePublic);
            return std::optional<FirewallBlock>(blockedOn("Home"));
        };
        // Has to be set before build(), so that the very first check already carries it, which
        // asked.front() verifies below.
        x.start.settings.receiveOnPublicNetworks = onPublic;
        x.build();
        x.receiving(ready({"192.168.1.23"}));
        x.window().sync();
        ASSERT_TRUE(x.window().onCommand(ReceivePanel::kAllowButton, 0));
        ASSERT_EQ(ran.runs.size(), 1u);
        // Compares with the function that makes the arguments; the literal strings for the public
        // case are pinned in the next test.
        EXPECT_EQ(ran.runs[0], desktop::allowFirewallArguments(onPublic));
        EXPECT_EQ(ran.programs[0], kFirewallTestProgram);
        EXPECT_EQ(ran.owners[0], x.window().hwnd()) << "the prompt belongs to the window";
        EXPECT_EQ(asked.front(), onPublic);
    }
}

// Switching "Receive on public networks too" asks again: a public network
// that blocks counts only while the program receives there.
TEST_F(FirewallTest, SwitchingPublicNetworksChecksAgainForThem) {
    startReceiving();
    ASSERT_FALSE(publicAsked.empty());
    EXPECT_FALSE(publicAsked.back());
    const std::size_t asked = publicAsked.size();
    ASSERT_TRUE(h.window().onCommand(TrustPanel::kPublicButton, 0));
    // Counted before any sync(): the click itself must start the check. With one check so far the
    // size goes from 1 to 2, and the sync() below must leave it at 2.
    ASSERT_EQ(publicAsked.size(), asked + 1);
    EXPECT_TRUE(publicAsked.back());
    h.window().sync();
    EXPECT_EQ(publicAsked.size(), asked + 1) << "asked once per change";
    clickAllow();
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0], (std::vector<std::string>{"--allow-firewall", "--public"}));
}

// Each way a run can end, in the words beside the button, and whether the
// firewall is checked again.
TEST_F(FirewallTest, EachWayTheFixEndsIsToldAndOnlySuccessChecksAgain) {
    // One row per ending. exitCode matters where ended is exited; the other endings carry 0, which
    // must not be taken for success.
    struct Case {
        const char* ending;
        ElevatedRun::Ended ended;
        std::uint32_t exitCode;
        bool allowedMeanwhile;  // the run changed the rules
        std::string line;       // the receive line afterwards
        std::string told;       // the line under it afterwards
        bool checkedAgain;
    };
    using Ended = ElevatedRun::Ended;
    // Exit code 0 alone does not clear the warning: the second row ends with 0 while the check
    // still reports "Home". The code 3221225477 is above 2147483647, the largest signed 32-bit
    // value, so it has to be kept and printed as unsigned.
    const Case cases[] = {
        {"done", Ended::exited, 0, true, kFindLine, kWaiting, true},
        {"done, but still blocked", Ended::exited, 0, false, blockedLine("Home"),
         "The rules were added, but Windows Firewall still blocks phones: a policy of this PC or another firewall "
         "may decide.",
         true},
        {"the prompt cancelled", Ended::cancelled, 0, false, blockedLine("Home"),
         "The prompt was cancelled: phones still cannot reach this PC, and nothing was changed.", false},
        {"the firewall could not be changed", Ended::exited, 1, false, blockedLine("Home"),
         "Windows Firewall could not be read or changed (code 1): phones still cannot reach this PC.", false},
        {"arguments refused", Ended::exited, 2, false, blockedLine("Home"),
         "The command did not accept its arguments (code 2): nothing was changed.", false},
        {"another code", Ended::exited, 3221225477u, false, blockedLine("Home"),
         "The command ended with code 3221225477: phones may still not reach this PC.", false},
        {"not started", Ended::notStarted, 0, false, blockedLine("Home"),
         "The program could not be started as administrator: start as administrator: Access is denied.", false},
        {"not ended in time", Ended::unfinished, 0, false, blockedLine("Home"),
         "The command has not ended after 120 s: phones may still not reach this PC.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        Harness x;
        FakeLauncher ran;
        ran.answer = {c.ended, c.exitCode, {}};
        // The error text brings its own full stop, and the expected line ends with just one.
        if (c.ended == Ended::notStarted) ran.answer.error = makeError("start as administrator: Access is denied.");
        std::optional<FirewallBlock> said = blockedOn("Home");
        // Clears the block during the run, so the check that follows a successful run finds the
        // network open.
        ran.onRun = [&] {
            if (c.allowedMeanwhile) said.reset();
        };
        x.launcher = &ran;
        x.checkFirewall = [&](bool) { return said; };
        x.build();
        x.receiving(ready({"192.168.1.23"}));
        x.window().sync();
        // Taken after the first check has answered, so the difference below comes from the click
        // alone.
        const int checks = x.firewallChecks;
        ASSERT_TRUE(x.window().onCommand(ReceivePanel::kAllowButton, 0));
        x.window().sync();
        // The second sync() shows that the outcome stays beside the button and that no further
        // check is started by repeated updates.
        x.window().sync();
        EXPECT_EQ(ran.runs.size(), 1u);
        EXPECT_EQ(x.firewallChecks, checks + (c.checkedAgain ? 1 : 0));
        EXPECT_EQ(x.control(ReceivePanel::kReceiveStatus).text, c.line);
        EXPECT_EQ(x.control(ReceivePanel::kReceiveProgress).text, c.told);
        // Derived from the expected line: the "done" row ends with kFindLine and loses the button,
        // while the other rows keep it, enabled.
        const bool blocked = c.line != kFindLine;
        EXPECT_EQ(x.control(ReceivePanel::kAllowButton).shown, blocked);
        EXPECT_EQ(x.control(ReceivePanel::kAllowButton).enabled, blocked) << "another try is offered";
    }
}

TEST_F(FirewallTest, WhileTheFixRunsTheButtonWaitsAndTheCheckAfterItIsTold) {
    startReceiving();
    // Set after startReceiving(), so the first check has already answered and the click's run is
    // the one task held.
    h.holdTasks = true;
    answer.reset();  // what the firewall will say once the fix ran
    launcher.answer = {ElevatedRun::Ended::exited, 0, {}};
    clickAllow();
    EXPECT_TRUE(launcher.runs.empty()) << "the run waits for its task";
    EXPECT_TRUE(allow().shown);
    EXPECT_FALSE(allow().enabled);
    EXPECT_EQ(note(), "Waiting for the Windows prompt and the change to the firewall…");
    // The second click comes while the first run is still held; a second entry in heldTasks would
    // mean a second prompt.
    clickAllow();
    EXPECT_EQ(h.heldTasks.size(), 1u) << "one run at a time";

    h.runHeldTasks();  // the run ends
    h.window().sync();
    EXPECT_EQ(note(), "Allowed. Checking Windows Firewall again…");
    // answer has been empty since before the click, yet the old block stays on show until the held
    // check has actually run.
    EXPECT_EQ(status(), blockedLine("Home")) << "until the check answers";
    ASSERT_EQ(h.heldTasks.size(), 1u) << "checked again";
    h.runHeldTasks();
    h.window().sync();
    EXPECT_EQ(status(), kFindLine);
    EXPECT_FALSE(allow().shown);
}

TEST_F(FirewallTest, AnAnswerOvertakenByAChangeOfAdaptersIsNeverShown) {
    // Set before startReceiving(), so even the first check stays unanswered until the test runs
    // it.
    h.holdTasks = true;
    std::size_t asked = 0, old = 0;
    h.checkFirewall = [&](bool) {
        // The checks started before the change see the old network.
        return ++asked <= old ? std::optional<FirewallBlock>(blockedOn("Old network")) : std::nullopt;
    };
    int posted = 0;
    // Counts the posts without delivering them; the test calls onWake() itself where a message
    // loop would. It is set before the window is built.
    h.wake = std::make_shared<CoalescedWake>([&] {
        ++posted;
        return true;
    });
    startReceiving();
    ASSERT_GE(h.heldTasks.size(), 1u);
    EXPECT_EQ(status(), kFindLine) << "nothing to say before the answer";
    // Takes the old checks out, so that heldTasks afterwards counts just those started by the
    // change of address.
    std::vector<std::function<void()>> first = std::move(h.heldTasks);
    h.heldTasks.clear();
    // Set once the number of first checks is known and before any of them has run.
    old = first.size();
    h.receiverState->state.addresses = {"10.0.0.5"};
    h.window().sync();
    ASSERT_EQ(h.heldTasks.size(), 1u) << "the new adapters are checked at once";

    for (auto& task : first) task();  // the old checks end late
    h.window().sync();
    EXPECT_EQ(posted, 0) << "a superseded answer wakes nobody";
    EXPECT_NE(status(), blockedLine("Old network"));
    h.runHeldTasks();
    EXPECT_EQ(posted, 1) << "the answer comes in through the wake";
    // Stands for the posted message arriving; this is what brings the answer into the window.
    h.window().onWake();
    EXPECT_EQ(status(), "Phones can find this PC as \"Desk #376740\" at 10.0.0.5");

    // Stopped while a check is in flight: its answer shows in no later run.
    h.checkFirewall = [](bool) { return std::optional<FirewallBlock>(blockedOn("Late")); };
    h.receiverState->state.addresses = {"10.0.0.6"};
    h.window().sync();
    ASSERT_EQ(h.heldTasks.size(), 1u);
    // Switched off before the held check runs, so its answer arrives for a run that is over.
    h.window().receive().toggleReceiver();
    h.runHeldTasks();
    h.receiverState.reset();
    h.checkFirewall = [](bool) { return std::optional<FirewallBlock>(); };
    // The same address as the stale check had, so comparing addresses would not tell the two runs
    // apart. Tasks are still held and the new check does not answer here, so "Late" could come
    // only from the old one.
    h.receiving(ready({"10.0.0.6"}));
    h.window().sync();
    h.window().sync();
    EXPECT_NE(status(), blockedLine("Late"));
}

TEST_F(FirewallTest, AUserWhoIsNoAdministratorIsToldWhatToAskOfOne) {
    // Set before the window is built and the first block is reported.
    launcher.user = Elevation::standardUser;
    startReceiving();
    EXPECT_EQ(status(), blockedLine("Home"));
    EXPECT_EQ(note(),
              "Only an administrator of this PC can allow it: ask one to click \"Allow…\" and sign in at the prompt.");
    EXPECT_TRUE(allow().enabled) << "the prompt asks the administrator to sign in";
    // A file coming in is told instead, and the hint returns after it.
    h.receiverState->state.incoming = 1;
    // The same text that ready() sets, so what changes the note here is the incoming count: with 1
    // the receiver's own progress is shown, with 0 the hint comes back.
    h.receiverState->state.progress = i18n::msg("receive.waiting");
    h.window().sync();
    EXPECT_EQ(note(), kWaiting);
    h.receiverState->state.incoming = 0;
    h.window().sync();
    EXPECT_EQ(note(),
              "Only an administrator of this PC can allow it: ask one to click \"Allow…\" and sign in at the prompt.");
}

TEST_F(FirewallTest, TheIconTellsOfEachBlockedNetworkOnceWhileTheWindowIsNotInView) {
    startReceiving();
    // The window has not been brought into view yet, so the first blocked check already raises a
    // notice.
    ASSERT_EQ(h.area.notices.size(), 1u);
    EXPECT_EQ(h.area.notices[0].kind, Notice::Kind::warning);
    EXPECT_EQ(h.area.notices[0].title, "Phones cannot reach this PC");
    EXPECT_EQ(h.area.notices[0].text, blockedLine("Home"));
    h.window().sync();
    EXPECT_EQ(h.area.notices.size(), 1u) << "once per network";
    h.window().tray().noticeClicked();
    EXPECT_EQ(h.shell.fronts, std::vector<Handle>{h.window().hwnd()});

    // Another network: told too. Back on the first: not again in this run.
    answer = blockedOn("Café");
    h.receiverState->state.addresses = {"10.0.0.5"};
    h.window().sync();
    ASSERT_EQ(h.area.notices.size(), 2u);
    EXPECT_EQ(h.area.notices[1].text, blockedLine("Café"));
    // Back to the first network after another one was told of: remembering just the latest network
    // would raise a third notice here.
    answer = blockedOn("Home");
    h.receiverState->state.addresses = {"192.168.1.23"};
    h.window().sync();
    EXPECT_EQ(h.area.notices.size(), 2u);

    // While the user looks at the window, the line says it; no notice.
    h.window().tray().activated(true);
    answer = blockedOn("Office");
    h.receiverState->state.addresses = {"172.16.0.9"};
    h.window().sync();
    EXPECT_EQ(status(), blockedLine("Office"));
    EXPECT_EQ(h.area.notices.size(), 2u);
}

// On the program's own tasks (no test runner): the check runs on another
// thread and its answer comes in through the wake.
TEST(FirewallWatchTest, TheCheckRunsOnATaskOfItsOwnAndRaisesTheWake) {
    // A promise can be set once; a second post of the wake would throw from set_value().
    std::promise<void> woken;
    auto wake = std::make_shared<CoalescedWake>([&woken] {
        woken.set_value();
        return true;
    });
    // Atomic because the check writes it on its own thread while the test reads it here.
    std::atomic<bool> onOtherThread{false};
    const std::thread::id gui = std::this_thread::get_id();
    FirewallWatch::Services services;
    services.check = [&onOtherThread, gui](bool) {
        onOtherThread = std::this_thread::get_id() != gui;
        return std::optional<FirewallBlock>(blockedOn("Home"));
    };
    FirewallWatch watch(services, wake);
    watch.follow({"192.168.1.23"}, false);
    // The limit turns a wake that does not come into a failed test instead of a hang.
    ASSERT_EQ(woken.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(onOtherThread);
    EXPECT_TRUE(wake->take());
    // Followed again with the same addresses and flag, as a sync() after the wake would do; the
    // finished answer must be kept, not treated as superseded.
    watch.follow({"192.168.1.23"}, false);
    ASSERT_TRUE(watch.block());
    EXPECT_EQ(i18n::builtinEnglish().render(watch.block()->sentence), blockedLine("Home"));
}

}  // namespace
}  // namespace ambrix::app
