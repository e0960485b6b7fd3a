// The window's taskbar button: the progress of the running batches, the
// error colour of a batch that stopped while the user was away (until the
// window is activated), a bar without an end while a file comes in; and a
// flash when files arrive while the window is not in front. GUI thread only.
#pragma once

#include "app/frame.h"
#include "sendqueue/queue.h"

namespace ambrix::app {

// What the refresh found for the taskbar button.
struct TaskbarFacts {
    sendqueue::ByteProgress sending;  // of all running batches
    bool batchStopped = false;        // a batch stopped since the last refresh
    int incoming = 0;                 // files being received now
    bool filesArrived = false;        // files were saved since the last refresh
};

// What the button shows for `facts`, with an unseen stop first: the error
// colour (at the bytes of the running batches, else full); else the bytes
// sent of those queued; else a bar without an end while files come in; else
// nothing.
TaskbarProgress taskbarProgressFor(const TaskbarFacts& facts, bool stopUnseen);

class TaskbarPanel {
public:
    explicit TaskbarPanel(Frame& frame) : frame_(frame) {}
    TaskbarPanel(const TaskbarPanel&) = delete;
    TaskbarPanel& operator=(const TaskbarPanel&) = delete;

    // The window was activated or deactivated (WM_ACTIVATE). Activated, the
    // user looks at it: an unseen stop counts as seen, and the flash ends.
    void activated(bool active);
    // The taskbar made (again) the window's button: the next refresh shows
    // its state afresh.
    void buttonCreated();
    // After the other parts' refresh: updates the button when what it shows
    // changed, and flashes it once when files arrived while the window was
    // not active (again only after the window was activated).
    void refresh(const TaskbarFacts& facts);
    // What the button shows now.
    const TaskbarProgress& shown() const { return shown_; }

private:
    Frame& frame_;
    bool active_ = false;
    bool stopUnseen_ = false;
    bool flashing_ = false;
    bool shownValid_ = false;
    TaskbarProgress shown_;
};

}  // namespace ambrix::app
