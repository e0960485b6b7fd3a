// The single-instance hand-off with Win32: the launching side (the instance
// mutex, the running window found by its class, WM_COPYDATA with a send
// timeout) and the running window's side (reading the copy-data message
// safely, recording it in the inbox, the private message that empties it,
// bringing the window forward). The portable rules are in handoff.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/controls.h"
#include "app/handoff.h"

namespace ambrix::app {

// Becomes the running instance (kInstanceMutex did not exist: its handle,
// which the caller closes when the process ends) or hands `paths` to the
// window of the class "AmbrixNativeWindow" with WM_COPYDATA (tag kRequestTag,
// SMTO_BLOCK | SMTO_ABORTIFHUNG), retrying as handOff describes. Fails with
// the random source's or CreateMutexW's error, or with ipc.too_many,
// ipc.no_confirmation, ipc.busy or ipc.incompatible. Blocks for up to
// timing.deadline plus one delivery.
Acquired acquireOrForward(const std::vector<std::string>& paths, const ForwardTiming& timing = {});

// acquireIfFirst on kInstanceMutex (CreateMutexW): the handle, which the
// caller closes when the process ends, or 0 when an instance runs already.
Result<Handle> acquireIfFirst();

// Copies `length` bytes of this process's memory at `address` into `buffer`
// through ReadProcessMemory, so that a bad address fails instead of faulting.
// True only when exactly `length` bytes were copied; false for address 0, a
// null buffer or length 0.
bool readOwnMemory(std::uintptr_t address, void* buffer, std::size_t length);

// What the running window's side of the hand-off touches: the inbox, the
// window to post kInboxMessage to (0: none yet, the refresh timer empties the
// inbox) and whether the window is closing (everything is refused then).
struct InboxTarget {
    Inbox& inbox;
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
