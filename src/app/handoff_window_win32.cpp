/*
 * Takes a hand-off request from a copy-data message into the inbox through two guarded reads:
 * receiveCopyData copies the descriptor, then processCopyData copies and decodes the payload it
 * points to. A check or read that fails returns kAnswerRefused before the inbox is touched.
 * Bringing the window forward is separate and shares no state with this path.
 */
#include "app/handoff_window_win32.h"

#include <windows.h>

#include <optional>
#include <string>

#include "app/window.h"
#include "desktop/handoff_win32.h"

namespace ambrix::app {
namespace {

// A second launch finds this window by the class the hand-off names.
static_assert(kWindowClass == desktop::kInstanceWindowClass);

// The descriptor layout of a 64-bit process: Tag at 0, Size at 8, Payload at 16.
static_assert(sizeof(void*) != 8 || sizeof(COPYDATASTRUCT) == 24);

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

}  // namespace

std::uint32_t receiveCopyData(const InboxTarget& target, std::uintptr_t descriptorAddress) {
    if (target.closing || descriptorAddress == 0) return desktop::kAnswerRefused;
    // The fields are taken from this local copy, so the size that is checked is also the size that
    // is read.
    COPYDATASTRUCT descriptor{};
    if (!desktop::readOwnMemory(descriptorAddress, &descriptor, sizeof descriptor)) return desktop::kAnswerRefused;
    return processCopyData(target, descriptor.dwData, descriptor.cbData,
                           reinterpret_cast<std::uintptr_t>(descriptor.lpData));
}

std::uint32_t processCopyData(const InboxTarget& target, std::uintptr_t tag, std::uint32_t size,
                              std::uintptr_t payloadAddress) {
    // The size is bounded before the payload string is allocated, so a sender cannot force a
    // larger allocation.
    if (target.closing || tag != desktop::kRequestTag || size == 0 || size > desktop::kMaxForwardBytes ||
        payloadAddress == 0) {
        return desktop::kAnswerRefused;
    }
    std::string payload(size, '\0');
    if (!desktop::readOwnMemory(payloadAddress, payload.data(), payload.size())) return desktop::kAnswerRefused;
    std::optional<desktop::ForwardRequest> request = desktop::decodeForwardRequest(payload);
    if (!request) return desktop::kAnswerRefused;
    // Asked before record, since afterwards a repeated id could not be told from a new one. A
    // repeat answered with kAnswerRecorded posts nothing.
    const bool seenBefore = target.inbox.remembers(request->id);
    const std::uint32_t answer = target.inbox.record(*request);
    const bool recorded = answer == desktop::kAnswerRecorded && !seenBefore;
    // The refresh timer empties the inbox too, should the post fail.
    if (recorded && target.window != 0) PostMessageW(toHwnd(target.window), desktop::kInboxMessage, 0, 0);
    return answer;
}

void bringWindowForward(Handle window) {
    if (window == 0) return;
    HWND hwnd = toHwnd(window);
    // SW_RESTORE would also shrink a maximised window to its normal size, so it is kept for a
    // minimised one.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
}

}  // namespace ambrix::app
