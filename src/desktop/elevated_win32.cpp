// The elevated run through ShellExecuteExW "runas": Windows shows its prompt
// (a confirmation for an administrator, an administrator's sign-in for anyone
// else) and starts the program with a full token; the process handle it hands
// back gives the exit code. The shell wants COM on the calling thread, which
// is a task's of its own, so it is initialised for the run.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "base/utf.h"
#include "desktop/elevated.h"

namespace ambrix::desktop {
namespace {

Error lastError(const char* operation) {
    const long code = static_cast<long>(GetLastError());
    return systemError(code, std::string(operation) + ": " + systemErrorText(code));
}

// A member of the built-in Administrators group, by the token's own word.
bool inAdministrators() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
        return true;  // cannot tell: nothing to say
    }
    BOOL member = TRUE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = TRUE;
    FreeSid(administrators);
    return member != FALSE;
}

class SystemElevatedLauncher final : public ElevatedLauncher {
public:
    Elevation elevation() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Elevation::administrator;
        TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
        DWORD size = 0;
        const bool read = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) != FALSE;
        CloseHandle(token);
        // A split token (full now, or limited until the prompt) belongs to an
        // administrator; the limited half reads as no member, so it is not asked.
        if (read && type != TokenElevationTypeDefault) return Elevation::administrator;
        // One token: the prompt is off, or the user is no administrator.
        return inAdministrators() ? Elevation::administrator : Elevation::standardUser;
    }

    ElevatedRun run(std::string_view program, const std::vector<std::string>& arguments,
                    std::uintptr_t owner) override {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ElevatedRun ran = start(program, arguments, owner);
        if (SUCCEEDED(com)) CoUninitialize();
        return ran;
    }

private:
    static ElevatedRun start(std::string_view program, const std::vector<std::string>& arguments,
                             std::uintptr_t owner) {
        const std::wstring file = toWide(program);
        const std::wstring parameters = toWide(commandLineOf(arguments));
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.hwnd = reinterpret_cast<HWND>(owner);
        info.lpVerb = L"runas";
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_HIDE;
        if (!ShellExecuteExW(&info)) {
            if (GetLastError() == ERROR_CANCELLED) return {ElevatedRun::Ended::cancelled, 0, {}};
            return {ElevatedRun::Ended::notStarted, 0, lastError("start as administrator")};
        }
        if (info.hProcess == nullptr) {
            return {ElevatedRun::Ended::notStarted, 0, makeError("start as administrator: no process to wait for")};
        }
        const DWORD waited =
            WaitForSingleObject(info.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kElevatedWait).count()));
        ElevatedRun ran;
        DWORD code = 0;
        if (waited == WAIT_TIMEOUT) {
            ran.ended = ElevatedRun::Ended::unfinished;
        } else if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(info.hProcess, &code)) {
            ran = {ElevatedRun::Ended::notStarted, 0, lastError("wait for the command")};
        } else {
            ran.exitCode = static_cast<std::uint32_t>(code);
        }
        CloseHandle(info.hProcess);
        return ran;
    }
};

}  // namespace

ElevatedLauncher& systemElevatedLauncher() {
    static SystemElevatedLauncher launcher;
    return launcher;
}

}  // namespace ambrix::desktop
