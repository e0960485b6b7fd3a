#include "app/handoff_win32.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/controls_win32.h"
#include "app/window.h"
#include "base/error.h"

namespace ambrix::app {
namespace {

// The descriptor layout of a 64-bit process: Tag at 0, Size at 8, Payload at 16.
static_assert(sizeof(void*) != 8 || sizeof(COPYDATASTRUCT) == 24);

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

Error lastSystemError() {
    // Taken before the text is built, since looking the text up may itself change the thread's
    // last error.
    long code = static_cast<long>(GetLastError());
    return systemError(code, systemErrorText(code));
}

class Win32InstanceSystem final : public InstanceSystem {
public:
    Result<Mutex> createInstanceMutex() override {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u16(kInstanceMutex).c_str());
        if (mutex == nullptr) return lastSystemError();
        // CreateMutexW also succeeds when the name is taken, returning a handle to the existing
        // mutex. Only the last error tells the two cases apart, so no other call may be added in
        // between.
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        return Mutex{.handle = reinterpret_cast<Handle>(mutex), .existed = existed};
    }

    void closeHandle(Handle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

    // An empty result means that no window was found or that the send failed or timed out. A
    // window that answers 0 still gives the value 0, so the two stay distinct.
    std::optional<std::uint64_t> deliver(std::string_view payload, unsigned deliveryMillis) override {
        HWND target = FindWindowW(u16(kWindowClass).c_str(), nullptr);
        if (target == nullptr) return std::nullopt;
        // Only a process allowed by the one in front may take the foreground.
        DWORD process = 0;
        GetWindowThreadProcessId(target, &process);
        if (process != 0) AllowSetForegroundWindow(process);
        COPYDATASTRUCT data{};
        data.dwData = kRequestTag;
        data.cbData = static_cast<DWORD>(payload.size());
        // The field is not const, though the bytes are only read. They must stay alive until the
        // send returns, which holds because the send waits.
        data.lpData = const_cast<char*>(payload.data());
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                                deliveryMillis, &answer) == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(answer);
    }

    SteadyClock::time_point now() override { return SteadyClock::now(); }

    void pause(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }
};

}  // namespace

Acquired acquireOrForward(const std::vector<std::string>& paths, const ForwardTiming& timing) {
    // One id serves the whole launch. It is made first, so a failure here leaves no mutex to
    // close.
    Result<std::string> id = newRequestID();
    if (!id) return {.mutex = 0, .forwarded = false, .error = id.error()};
    Win32InstanceSystem system;
    return handOff(paths, *id, system, timing);
}

Result<Handle> acquireIfFirst() {
    Win32InstanceSystem system;
    return acquireIfFirst(system);
}

bool readOwnMemory(std::uintptr_t address, void* buffer, std::size_t length) {
    if (address == 0 || buffer == nullptr || length == 0) return false;
    SIZE_T copied = 0;
    BOOL ok = ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), buffer, length, &copied);
    return ok != FALSE && copied == length;
}

std::uint32_t receiveCopyData(const InboxTarget& target, std::uintptr_t descriptorAddress) {
    if (target.closing || descriptorAddress == 0) return kAnswerRefused;
    COPYDATASTRUCT descriptor{};
    if (!readOwnMemory(descriptorAddress, &descriptor, sizeof descriptor)) return kAnswerRefused;
    return processCopyData(target, descriptor.dwData, descriptor.cbData,
                           reinterpret_cast<std::uintptr_t>(descriptor.lpData));
}

std::uint32_t processCopyData(const InboxTarget& target, std::uintptr_t tag, std::uint32_t size,
                              std::uintptr_t payloadAddress) {
    if (target.closing || tag != kRequestTag || size == 0 || size > kMaxForwardBytes || payloadAddress == 0) {
        return kAnswerRefused;
    }
    std::string payload(size, '\0');
    if (!readOwnMemory(payloadAddress, payload.data(), payload.size())) return kAnswerRefused;
    std::optional<ForwardRequest> request = decodeForwardRequest(payload);
    if (!request) return kAnswerRefused;
    const bool seenBefore = target.inbox.remembers(request->id);
    const std::uint32_t answer = target.inbox.record(*request);
    const bool recorded = answer == kAnswerRecorded && !seenBefore;
    // The refresh timer empties the inbox too, should the post fail.
    if (recorded && target.window != 0) PostMessageW(toHwnd(target.window), kInboxMessage, 0, 0);
    return answer;
}

void bringWindowForward(Handle window) {
    if (window == 0) return;
    HWND hwnd = toHwnd(window);
    // SW_RESTORE would take a maximised window back to its normal size, so it is kept for a
    // minimised one, which SW_SHOW would leave minimised.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
}

}  // namespace ambrix::app
