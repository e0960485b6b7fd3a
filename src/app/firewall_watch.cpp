#include "app/firewall_watch.h"

#include <utility>

#include "base/tasks.h"

namespace ambrix::app {

i18n::Message fixOutcome(const desktop::ElevatedRun& run) {
    using Ended = desktop::ElevatedRun::Ended;
    switch (run.ended) {
        case Ended::cancelled: return i18n::msg("firewall.cancelled");
        case Ended::notStarted: return i18n::msg("firewall.start_error", "error", run.error);
        case Ended::unfinished:
            return i18n::msg("firewall.unfinished", "seconds", static_cast<std::int64_t>(desktop::kElevatedWait.count()));
        case Ended::exited: break;
    }
    switch (run.exitCode) {
        case 0: return i18n::msg("firewall.allowed");
        case 1: return i18n::msg("firewall.change_failed");
        case 2: return i18n::msg("firewall.command_refused");
        default: return i18n::msg("firewall.command_code", "code", static_cast<std::uint64_t>(run.exitCode));
    }
}

FirewallWatch::FirewallWatch(Services services, std::shared_ptr<CoalescedWake> wake)
    : services_(std::move(services)), wake_(std::move(wake)) {}

Error FirewallWatch::run(std::function<void()> task) {
    return services_.runTask ? services_.runTask(std::move(task)) : startTask(std::move(task));
}

void FirewallWatch::follow(const std::vector<std::string>& adapters, bool includePublic) {
    if (!services_.check) return;
    if (!askedFor_ || askedFor_->first != adapters || askedFor_->second != includePublic) {
        askedFor_ = {adapters, includePublic};
        includePublic_ = includePublic;
        startCheck();
    }
    collect();
}

void FirewallWatch::stop() {
    // Every refresh while receiving is off: only the first one has anything to drop.
    if (!askedFor_ && !block_ && outcome_.key.empty() && !recheckAfterFix_) return;
    askedFor_.reset();
    block_.reset();
    outcome_ = {};
    recheckAfterFix_ = false;
    // Whatever is in flight now answers a check nobody waits for.
    slot_->lock()->wanted = ++checks_;
}

void FirewallWatch::startCheck() {
    const std::uint64_t serial = ++checks_;
    slot_->lock()->wanted = serial;
    Error started = run([slot = slot_, wake = wake_, check = services_.check, includePublic = includePublic_,
                         serial] {
        std::optional<FirewallBlock> answer = check(includePublic);
        {
            auto held = slot->lock();
            if (held->wanted != serial) return;  // superseded while it ran
            held->answered = serial;
            held->answer = std::move(answer);
        }
        if (wake) wake->raise();
    });
    // Out of threads: asked again at the next refresh.
    if (started) askedFor_.reset();
}

void FirewallWatch::collect() {
    std::optional<std::uint64_t> answered;
    std::optional<FirewallBlock> answer;
    std::optional<desktop::ElevatedRun> ended;
    {
        auto held = slot_->lock();
        if (held->answered == checks_) {
            answered = std::exchange(held->answered, std::nullopt);
            answer = std::exchange(held->answer, std::nullopt);
        }
        ended = std::exchange(held->fixEnded, std::nullopt);
    }
    if (answered) {
        block_ = std::move(answer);
        if (block_ && !elevation_ && services_.launcher) elevation_ = services_.launcher->elevation();
        if (std::exchange(recheckAfterFix_, false)) {
            outcome_ = block_ ? i18n::msg("firewall.still_blocked") : i18n::Message();
        }
    }
    if (ended) fixEnded(*ended);
}

void FirewallWatch::fixEnded(const desktop::ElevatedRun& ran) {
    fixRunning_ = false;
    outcome_ = fixOutcome(ran);
    if (ran.ended == desktop::ElevatedRun::Ended::exited && ran.exitCode == 0 && askedFor_) {
        recheckAfterFix_ = true;
        startCheck();
    }
}

void FirewallWatch::allow(std::uintptr_t owner) {
    if (!offersFix()) return;
    fixRunning_ = true;
    outcome_ = {};
    Error started = run([slot = slot_, wake = wake_, launcher = services_.launcher,
                         program = services_.executable,
                         arguments = desktop::allowFirewallArguments(includePublic_), owner] {
        desktop::ElevatedRun ran = launcher->run(program, arguments, owner);
        slot->lock()->fixEnded = std::move(ran);
        if (wake) wake->raise();
    });
    if (started) {
        fixRunning_ = false;
        outcome_ = i18n::msg("firewall.start_error", "error", started);
    }
}

i18n::Message FirewallWatch::note() const {
    if (!block_) return {};
    if (!outcome_.key.empty()) return outcome_;
    if (fixRunning_) return i18n::msg("firewall.allowing");
    if (elevation_ == desktop::Elevation::standardUser) return i18n::msg("firewall.not_admin");
    return {};
}

}  // namespace ambrix::app
