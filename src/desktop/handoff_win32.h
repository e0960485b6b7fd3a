// The single-instance hand-off with Win32, the launching side: the instance
// mutex, the running window found by its class, WM_COPYDATA with a send
// timeout; and the safe reads of this process's memory that the running
// window's side (app/handoff_window_win32.h) uses. The portable rules are in
// handoff.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "desktop/handoff.h"

namespace ambrix::desktop {

// Becomes the running instance (kInstanceMutex did not exist: its handle,
// which the caller closes when the process ends) or hands `paths` to the
// window of the class kInstanceWindowClass with WM_COPYDATA (tag kRequestTag,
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

}  // namespace ambrix::desktop
