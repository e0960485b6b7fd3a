/*
 * Supplies the Win32 calls behind the single-instance hand-off and leaves the decisions to the
 * portable functions. acquireOrForward makes a request id, then handOff drives the
 * Win32InstanceSystem through its virtual methods; acquireIfFirst runs the portable function of
 * the same name on such an object. The class keeps no state between calls, so both entry points
 * build a short-lived one on the stack. readOwnMemory shares nothing with this path.
 */
#include "desktop/handoff_win32.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf.h"

namespace ambrix::desktop {
namespace {

Error lastSystemError() {
    long code = static_cast<long>(GetLastError());
    return systemError(code, systemErrorText(code));
}

class Win32InstanceSystem final : public InstanceSystem {
public:
    Result<Mutex> createInstanceMutex() override {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, toWide(kInstanceMutex).c_str());
        if (mutex == nullptr) return lastSystemError();
        // CreateMutexW also succeeds, with a valid handle, when the mutex exists already. Only the
        // last error tells the two cases apart, so it is read before another system call can
        // overwrite it.
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        return Mutex{.handle = reinterpret_cast<Handle>(mutex), .existed = existed};
    }

    void closeHandle(Handle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

    std::optional<std::uint64_t> deliver(std::string_view payload, unsigned deliveryMillis) override {
        HWND target = FindWindowW(toWide(kInstanceWindowClass).c_str(), nullptr);
        if (target == nullptr) return std::nullopt;
        // Only a process allowed by the one in front may take the foreground.
        DWORD process = 0;
        GetWindowThreadProcessId(target, &process);
        // This comes before the send, because the receiving window may try to come forward while
        // it handles the message.
        if (process != 0) AllowSetForegroundWindow(process);
        COPYDATASTRUCT data{};
        data.dwData = kRequestTag;
        data.cbData = static_cast<DWORD>(payload.size());
        data.lpData = const_cast<char*>(payload.data());
        DWORD_PTR answer = 0;
        // Zero means a timeout or a failed send, which the caller sees exactly like a window that
        // was not found. The window's own answer arrives separately in `answer`.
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
    Result<std::string> id = newRequestID();
    // Without an id nothing has been created or sent yet, so there is no mutex to close.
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

}  // namespace ambrix::desktop
