/*
 * Turns the facts of each refresh into a bar and a flash on the taskbar button, calling the Shell
 * only when the wanted bar differs from the one last shown.
 */
#include "app/taskbar_panel.h"

namespace ambrix::app {

TaskbarProgress taskbarProgressFor(const TaskbarFacts& facts, bool stopUnseen) {
    using Mode = TaskbarProgress::Mode;
    const bool sending = facts.sending.total > 0;
    if (stopUnseen) {
        if (sending) return {Mode::error, facts.sending.done, facts.sending.total};
        // One of one gives a full bar, since the error colour needs some length to be seen.
        return {Mode::error, 1, 1};
    }
    if (sending) return {Mode::normal, facts.sending.done, facts.sending.total};
    if (facts.incoming > 0) return {Mode::indeterminate, 0, 0};
    return {};
}

void TaskbarPanel::activated(bool active) {
    active_ = active;
    if (!active) return;
    flashing_ = false;
    if (stopUnseen_) {
        stopUnseen_ = false;
        frame_.sync();
    }
}

void TaskbarPanel::buttonCreated() {
    shownValid_ = false;
    frame_.sync();
}

void TaskbarPanel::refresh(const TaskbarFacts& facts) {
    // Kept until activated clears it, because batchStopped is true for one refresh only.
    if (facts.batchStopped && !active_) stopUnseen_ = true;
    const TaskbarProgress wanted = taskbarProgressFor(facts, stopUnseen_);
    if (!shownValid_ || wanted != shown_) {
        frame_.shell().showTaskbarProgress(frame_.hwnd(), wanted);
        shown_ = wanted;
        shownValid_ = true;
    }
    if (facts.filesArrived && !active_ && !flashing_) {
        frame_.shell().flashUntilActive(frame_.hwnd());
        flashing_ = true;
    }
}

}  // namespace ambrix::app
