// The receive area's view of Windows Firewall: the check of what it says
// about phones reaching this PC, run on a task of its own (it reads the
// firewall's policy and the system's network list, which may take a while)
// and handed back through the window's wake; and the fix, "Allow…", which
// starts this program elevated with "--allow-firewall" on another task,
// waits for it and checks again. Only the newest check counts: one still in
// flight when the adapters change again is superseded, and its answer is
// dropped. The GUI thread owns the watch; tasks only fill a guarded slot,
// never while a check or a run is in progress. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reachable.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/notify.h"
#include "desktop/elevated.h"
#include "i18n/message.h"

namespace ambrix::app {

class FirewallWatch {
public:
    struct Services {
        // What the firewall says, receiving on public networks too or not
        // (firewallBlock); called on a task. Unset: never asked (no firewall).
        std::function<std::optional<FirewallBlock>(bool includePublic)> check;
        // Starts the fix elevated; null: no fix is offered.
        desktop::ElevatedLauncher* launcher = nullptr;
        // The program the launcher starts with "--allow-firewall".
        std::string executable;
        // How the check and the run get their task (startTask); tests run
        // them when they choose.
        std::function<Error(std::function<void()>)> runTask;
    };

    // `wake` (may be null) is raised when a task has finished.
    FirewallWatch(Services services, std::shared_ptr<CoalescedWake> wake);

    // While receiving, every refresh: the adapters the receiver listens on
    // and the user's choice of public networks. A check starts when they
    // differ from those of the last one; the answer shows from the refresh
    // after it came. Then the finished tasks are taken.
    void follow(const std::vector<std::string>& adapters, bool includePublic);
    // Receiving stopped: forgets the answer and the outcome; late answers of
    // the tasks still running are dropped.
    void stop();

    // What the firewall blocks, as the newest check answered; nothing before
    // the first answer.
    const std::optional<FirewallBlock>& block() const { return block_; }
    // Whether the "Allow…" button is offered: the firewall blocks, a launcher
    // exists and no run is waited for.
    bool offersFix() const { return block_ && services_.launcher != nullptr && !fixRunning_; }
    bool fixRunning() const { return fixRunning_; }
    // The line beside the button while the firewall blocks: the outcome of the
    // last fix (also while it runs), else, for a user who is no
    // administrator, what to ask of one; empty otherwise.
    i18n::Message note() const;

    // "Allow…": starts the fix with the prompt owned by `owner`, unless no
    // fix is offered. Exit code 0 checks again; the outcome shows in note().
    void allow(std::uintptr_t owner);

private:
    // What tasks hand back, under its own lock.
    struct Slot {
        std::uint64_t wanted = 0;  // the check whose answer counts
        std::optional<std::uint64_t> answered;
        std::optional<FirewallBlock> answer;
        std::optional<desktop::ElevatedRun> fixEnded;
    };
    void startCheck();
    // Takes what the tasks left in the slot.
    void collect();
    void fixEnded(const desktop::ElevatedRun& run);
    Error run(std::function<void()> task);

    const Services services_;
    const std::shared_ptr<CoalescedWake> wake_;
    std::shared_ptr<Guarded<Slot>> slot_ = std::make_shared<Guarded<Slot>>();
    std::optional<std::pair<std::vector<std::string>, bool>> askedFor_;
    bool includePublic_ = false;
    std::uint64_t checks_ = 0;  // the serial of the newest check
    std::optional<FirewallBlock> block_;
    bool fixRunning_ = false;
    bool recheckAfterFix_ = false;  // the newest check follows a fix that ended with 0
    i18n::Message outcome_;
    std::optional<desktop::Elevation> elevation_;  // asked once, when first blocked
};

// The words for how a fix ended: firewall.allowed (exit code 0),
// firewall.cancelled, firewall.change_failed (1), firewall.command_refused
// (2), firewall.command_code {code} (any other), firewall.start_error
// {error}, firewall.unfinished {seconds}.
i18n::Message fixOutcome(const desktop::ElevatedRun& run);

}  // namespace ambrix::app
