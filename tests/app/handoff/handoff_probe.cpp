// Helper of handoff_e2e.py: looks at the running program's window from
// outside, the way another process sees it, or plays a running instance that
// is slow to make its window. Writes its findings as UTF-8 "key=value" lines
// into RESULT; times are seconds since 1970 (the clock Python reads too).
//
//   handoff_probe wait-window RESULT TIMEOUT_MS
//       waits for a visible window of the program's class.
//   handoff_probe watch RESULT READY TIMEOUT_MS TEXT...
//       once the queue list exists writes READY, then waits until every TEXT
//       is part of some line of the list (a full path: a row of its file
//       name whose details line shows the path); reports when, and whether the window
//       is in front, minimised, visible, how many program windows and message
//       boxes exist, and the lines.
//   handoff_probe minimize RESULT
//       minimises the program's window.
//   handoff_probe list RESULT
//       how many windows of the program's class exist and how many of them
//       are visible, how many message boxes are visible, and the process of
//       the program's window.
//   handoff_probe close RESULT
//       posts WM_CLOSE to the program's window, as its close button would.
//   handoff_probe cover RESULT TIMEOUT_MS
//       shows a window of its own in front of everything and writes RESULT
//       once it is the foreground window; ends after TIMEOUT_MS.
//   handoff_probe hold RESULT READY DELAY_MS TIMEOUT_MS
//       creates the instance mutex (writes READY), makes a window of the
//       program's class only DELAY_MS later, answers copy-data messages with
//       the program's own receiveCopyData, and ends once a record was taken.
// Exit code 0 when the wait or the action succeeded.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "app/controls_win32.h"
#include "app/handoff_window_win32.h"
#include "desktop/handoff_win32.h"
#include "app/window.h"

namespace ambrix::app {

using namespace desktop;
namespace {

constexpr wchar_t kDialogClass[] = L"#32770";

double epochSeconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns from 1601; 1970 is 11644473600 s later.
    return static_cast<double>(ticks.QuadPart) / 1e7 - 11644473600.0;
}

void writeFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << text;
}

std::string line(const std::string& key, const std::string& value) { return key + "=" + value + "\n"; }
std::string number(double value) { return std::to_string(value); }

HWND programWindow() { return FindWindowW(u16(kWindowClass).c_str(), nullptr); }

// Top-level windows of `className`, counting only visible ones when asked.
int countWindows(const std::wstring& className, bool visibleOnly) {
    struct Count {
        std::wstring className;
        bool visibleOnly;
        int count = 0;
    } count{className, visibleOnly};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* c = reinterpret_cast<Count*>(param);
            wchar_t name[256]{};
            GetClassNameW(hwnd, name, 256);
            if (c->className == name && (!c->visibleOnly || IsWindowVisible(hwnd))) ++c->count;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.count;
}

// The lines of a list box in another process (nothing when it does not answer).
std::vector<std::wstring> listLines(HWND list) {
    std::vector<std::wstring> lines;
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 1000, &count)) return lines;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        DWORD_PTR length = 0;
        if (!SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 1000, &length)) break;
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        DWORD_PTR copied = 0;
        if (!SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 1000,
                                 &copied)) {
            break;
        }
        text.resize(static_cast<std::size_t>(copied));
        lines.push_back(text);
    }
    return lines;
}

// The text of the window's control `id`, read from outside.
std::wstring controlText(HWND hwnd, int id) {
    HWND control = GetDlgItem(hwnd, id);
    wchar_t text[4096] = {};
    DWORD_PTR copied = 0;
    if (control == nullptr ||
        !SendMessageTimeoutW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &copied)) {
        return {};
    }
    return std::wstring(text, static_cast<std::size_t>(copied));
}

// Selects row `index` of the file list as a user would (the window hears of
// it and shows the row's details); -1 selects none.
void selectRow(HWND hwnd, HWND list, int index) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, 1000, &ignored);
    SendMessageTimeoutW(hwnd, WM_COMMAND, MAKEWPARAM(SendPanel::kQueueList, LBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(list), SMTO_ABORTIFHUNG, 1000, &ignored);
}

// Whether `text` is listed: part of a row; or, for a full path (the rows
// name only the file), a row that starts with its file name and whose
// details line shows that path once the row is selected.
bool listed(HWND hwnd, HWND list, const std::vector<std::wstring>& lines, const std::wstring& text) {
    for (const std::wstring& l : lines) {
        if (l.find(text) != std::wstring::npos) return true;
    }
    const std::size_t slash = text.find_last_of(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::wstring start = text.substr(slash + 1) + L" \u00b7 ";
    bool found = false;
    for (std::size_t i = 0; i < lines.size() && !found; ++i) {
        if (lines[i].rfind(start, 0) != 0) continue;
        selectRow(hwnd, list, static_cast<int>(i));
        found = controlText(hwnd, SendPanel::kQueueDetails).rfind(text, 0) == 0;
    }
    selectRow(hwnd, list, -1);
    return found;
}

bool allFound(HWND hwnd, HWND list, const std::vector<std::wstring>& lines, const std::vector<std::wstring>& wanted) {
    for (const std::wstring& text : wanted) {
        if (!listed(hwnd, list, lines, text)) return false;
    }
    return true;
}

std::string windowState(HWND hwnd, const std::string& suffix) {
    return line("foreground" + suffix, GetForegroundWindow() == hwnd ? "1" : "0") +
           line("iconic" + suffix, IsIconic(hwnd) ? "1" : "0") +
           line("visible" + suffix, IsWindowVisible(hwnd) ? "1" : "0");
}

int waitWindow(const std::wstring& result, DWORD timeout) {
    ULONGLONG deadline = GetTickCount64() + timeout;
    for (;;) {
        HWND hwnd = programWindow();
        if (hwnd != nullptr && IsWindowVisible(hwnd)) {
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            writeFile(result, line("window_at", number(epochSeconds())) + line("pid", std::to_string(process)));
            return 0;
        }
        if (GetTickCount64() > deadline) {
            writeFile(result, line("error", "no window"));
            return 1;
        }
        Sleep(10);
    }
}

int watch(const std::wstring& result, const std::wstring& ready, DWORD timeout,
          const std::vector<std::wstring>& wanted) {
    ULONGLONG deadline = GetTickCount64() + timeout;
    bool readyWritten = false;
    std::vector<std::wstring> lines;
    for (;;) {
        HWND hwnd = programWindow();
        HWND list = hwnd != nullptr ? GetDlgItem(hwnd, SendPanel::kQueueList) : nullptr;
        if (list != nullptr) {
            if (!readyWritten) {
                writeFile(ready, "ready\n");
                readyWritten = true;
            }
            lines = listLines(list);
            if (allFound(hwnd, list, lines, wanted)) {
                std::string report = line("found_at", number(epochSeconds())) + windowState(hwnd, "");
                // What the window looks like once everything has settled.
                Sleep(300);
                report += windowState(hwnd, "_later");
                report += line("windows", std::to_string(countWindows(u16(kWindowClass), false)));
                report += line("dialogs", std::to_string(countWindows(kDialogClass, true)));
                for (const std::wstring& l : listLines(list)) report += line("line", fromU16(l));
                writeFile(result, report);
                return 0;
            }
        }
        if (GetTickCount64() > deadline) {
            std::string report = line("error", list == nullptr ? "no queue list" : "text not found");
            for (const std::wstring& l : lines) report += line("line", fromU16(l));
            writeFile(result, report);
            return 1;
        }
        Sleep(10);
    }
}

int minimize(const std::wstring& result) {
    HWND hwnd = programWindow();
    if (hwnd == nullptr) {
        writeFile(result, line("error", "no window"));
        return 1;
    }
    ShowWindow(hwnd, SW_MINIMIZE);
    ULONGLONG deadline = GetTickCount64() + 5000;
    while (!IsIconic(hwnd) && GetTickCount64() < deadline) Sleep(10);
    writeFile(result, windowState(hwnd, ""));
    return IsIconic(hwnd) ? 0 : 1;
}

int list(const std::wstring& result) {
    HWND hwnd = programWindow();
    DWORD process = 0;
    if (hwnd != nullptr) GetWindowThreadProcessId(hwnd, &process);
    writeFile(result, line("windows", std::to_string(countWindows(u16(kWindowClass), false))) +
                          line("visible", std::to_string(countWindows(u16(kWindowClass), true))) +
                          line("dialogs", std::to_string(countWindows(kDialogClass, true))) +
                          line("pid", std::to_string(process)));
    return 0;
}

int close(const std::wstring& result) {
    HWND hwnd = programWindow();
    if (hwnd == nullptr || !PostMessageW(hwnd, WM_CLOSE, 0, 0)) {
        writeFile(result, line("error", "no window"));
        return 1;
    }
    writeFile(result, line("posted", "1"));
    return 0;
}

LRESULT CALLBACK quitOnTimer(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int cover(const std::wstring& result, DWORD timeout) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = quitOnTimer;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"AmbrixHandoffCover";
    RegisterClassW(&windowClass);
    HWND hwnd = CreateWindowExW(0, windowClass.lpszClassName, L"cover", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                200, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        writeFile(result, line("error", "no window"));
        return 1;
    }
    SetForegroundWindow(hwnd);
    SetTimer(hwnd, 1, timeout, nullptr);
    bool reported = false;
    MSG message{};
    for (;;) {
        if (!reported && GetForegroundWindow() == hwnd) {
            writeFile(result, line("foreground", "1"));
            reported = true;
        }
        // Polling, so that the report follows the foreground change at once.
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) break;
            DispatchMessageW(&message);
        } else {
            Sleep(5);
        }
    }
    DestroyWindow(hwnd);
    return reported ? 0 : 1;
}

// --- hold: a running instance that is slow to make its window ---

struct Held {
    Inbox inbox;
    HWND window = nullptr;
    std::vector<std::uint32_t> answers;
    double receivedAt = 0;
};
Held held;

LRESULT CALLBACK holdProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        std::uint32_t answer = receiveCopyData({.inbox = held.inbox, .window = reinterpret_cast<Handle>(held.window)},
                                               static_cast<std::uintptr_t>(lParam));
        held.answers.push_back(answer);
        if (held.receivedAt == 0) held.receivedAt = epochSeconds();
        return static_cast<LRESULT>(answer);
    }
    if (message == kInboxMessage || message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int hold(const std::wstring& result, const std::wstring& ready, DWORD delay, DWORD timeout) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u16(kInstanceMutex).c_str());
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        writeFile(result, line("error", "the instance mutex exists already"));
        return 1;
    }
    writeFile(ready, line("mutex_at", number(epochSeconds())));
    // "Starting": the mutex exists, the window does not yet.
    Sleep(delay);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::wstring className = u16(kWindowClass);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = holdProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className.c_str();
    RegisterClassW(&windowClass);
    HWND hwnd = CreateWindowExW(0, className.c_str(), L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                instance, nullptr);
    if (hwnd == nullptr) {
        writeFile(result, line("error", "no window: " + std::to_string(GetLastError())));
        return 1;
    }
    held.window = hwnd;
    std::string report = line("window_at", number(epochSeconds()));
    SetTimer(hwnd, 1, timeout, nullptr);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);

    report += line("received_at", number(held.receivedAt));
    for (std::uint32_t answer : held.answers) report += line("answer", std::to_string(answer));
    report += line("focus", held.inbox.takeFocus() ? "1" : "0");
    for (const std::string& path : held.inbox.takePaths()) report += line("path", path);
    writeFile(result, report);
    DestroyWindow(hwnd);
    CloseHandle(mutex);
    return held.answers.empty() ? 1 : 0;
}

int run(const std::vector<std::wstring>& args) {
    auto millis = [&args](std::size_t i) { return static_cast<DWORD>(std::stoul(args.at(i))); };
    const std::wstring& command = args.at(0);
    if (command == L"wait-window") return waitWindow(args.at(1), millis(2));
    if (command == L"watch") return watch(args.at(1), args.at(2), millis(3), {args.begin() + 4, args.end()});
    if (command == L"minimize") return minimize(args.at(1));
    if (command == L"list") return list(args.at(1));
    if (command == L"close") return close(args.at(1));
    if (command == L"cover") return cover(args.at(1), millis(2));
    if (command == L"hold") return hold(args.at(1), args.at(2), millis(3), millis(4));
    return 2;
}

}  // namespace
}  // namespace ambrix::app

int main() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.emplace_back(wide[i]);
    if (wide != nullptr) LocalFree(wide);
    try {
        return args.empty() ? 2 : ambrix::app::run(args);
    } catch (const std::exception&) {
        return 2;
    }
}
