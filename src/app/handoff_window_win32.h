// The running window's side of the single-instance hand-off with Win32:
// reading a copy-data message safely, recording it in the window's inbox, the
// private message that empties it, bringing the window forward. The launching
// side is desktop/handoff_win32.h; the rules are in desktop/handoff.h.
#pragma once

#include <cstdint>

#include "app/controls.h"
#include "desktop/handoff.h"

namespace ambrix::app {

// What the running window's side of the hand-off touches: the inbox, the
// window to post kInboxMessage to (0: none yet, the refresh timer empties the
// inbox) and whether the window is closing (everything is refused then).
struct InboxTarget {
    desktop::Inbox& inbox;
    Handle window = 0;
    bool closing = false;
};

// WM_COPYDATA: the answer for the window procedure to return, given the
// message's lParam (the address of the COPYDATASTRUCT). kAnswerRefused once the
// window is closing, for lParam 0 or an unreadable descriptor; otherwise what
// processCopyData answers for the descriptor's fields.
std::uint32_t receiveCopyData(const InboxTarget& target, std::uintptr_t descriptorAddress);

// Validates and records one hand-off request while the launching process
// waits: kAnswerRefused once closing, for another tag than kRequestTag, a size
// of 0 or above kMaxForwardBytes, payload address 0, an unreadable payload or
// one that is not a record; else the inbox's answer (Inbox::record).
// A newly recorded request posts kInboxMessage to the window (when there is
// one): the paths reach the file list from the message loop, never inside
// this message.
std::uint32_t processCopyData(const InboxTarget& target, std::uintptr_t tag, std::uint32_t size,
                              std::uintptr_t payloadAddress);

// Restores the window when minimised, else shows it, then makes it the
// foreground window. Nothing for window 0. For Shell::bringToFront.
void bringWindowForward(Handle window);

}  // namespace ambrix::app
