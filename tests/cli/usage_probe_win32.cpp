// Helper of usage_e2e.py: reads what the window program shows for --version
// from outside, the way another process sees it, and the version resource of
// a program file. Writes its findings as UTF-8 "key=value" lines into RESULT.
//
//   usage_probe version-box RESULT TIMEOUT_MS
//       waits for a visible message box with the product caption; writes its
//       caption and text, and how many windows of the program's own class
//       exist; then presses its OK button.
//   usage_probe wait-window RESULT TIMEOUT_MS
//       waits for a window of the program's own class; writes how many exist.
//   usage_probe version-resource RESULT PROGRAM
//       writes the fixed file and product versions ("1.0.0.0") and the
//       FileVersion and ProductVersion strings of PROGRAM's version resource.
// Exit code 0 when the box or window was found or the resource read.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/window.h"
#include "support/probe_result_win32.h"
#include "support/window_tree_win32.h"

namespace {

using ambrix::testsupport::classOf;
using ambrix::testsupport::resultLine;
using ambrix::testsupport::staticTexts;
using ambrix::testsupport::windowText;
using ambrix::testsupport::writeResult;

std::wstring wide(std::string_view text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

struct Found {
    std::wstring caption;
    HWND box = nullptr;
    int programWindows = 0;
    std::wstring programClass;
};

BOOL CALLBACK lookAt(HWND hwnd, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    std::wstring name = classOf(hwnd);
    if (name == found->programClass) ++found->programWindows;
    if (name == L"#32770" && IsWindowVisible(hwnd) && windowText(hwnd) == found->caption) found->box = hwnd;
    return TRUE;
}

// Looks at the top-level windows every 20 ms until `done` holds or the time is up.
template <typename Done>
Found lookUntil(DWORD timeoutMillis, Done done) {
    Found found{.caption = wide(ambrix::app::kProductCaption),
                .box = nullptr,
                .programWindows = 0,
                .programClass = wide(ambrix::app::kWindowClass)};
    const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
    for (;;) {
        found.box = nullptr;
        found.programWindows = 0;
        EnumWindows(lookAt, reinterpret_cast<LPARAM>(&found));
        if (done(found) || GetTickCount64() > deadline) return found;
        Sleep(20);
    }
}

int waitWindow(const wchar_t* result, DWORD timeoutMillis) {
    Found found = lookUntil(timeoutMillis, [](const Found& f) { return f.programWindows > 0; });
    writeResult(result, resultLine("windows", std::to_string(found.programWindows)));
    return found.programWindows > 0 ? 0 : 1;
}

int versionBox(const wchar_t* result, DWORD timeoutMillis) {
    Found found = lookUntil(timeoutMillis, [](const Found& f) { return f.box != nullptr; });
    std::string text =
        resultLine("found", found.box ? "1" : "0") + resultLine("windows", std::to_string(found.programWindows));
    if (found.box) {
        text += resultLine("caption", windowText(found.box)) + resultLine("text", staticTexts(found.box));
    }
    writeResult(result, text);
    if (!found.box) return 1;
    PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    return 0;
}

std::string fourNumbers(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
}

// One string of the U.S. English, Unicode table; empty when absent.
std::wstring versionString(const std::vector<std::byte>& block, const wchar_t* name) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

int versionResource(const wchar_t* result, const wchar_t* program) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    std::vector<std::byte> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(program, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        writeResult(result, resultLine("found", "0"));
        return 1;
    }
    writeResult(result, resultLine("found", "1") +
                            resultLine("file", fourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS)) +
                            resultLine("product", fourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS)) +
                            resultLine("FileVersion", versionString(block, L"FileVersion")) +
                            resultLine("ProductVersion", versionString(block, L"ProductVersion")));
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 4 && std::wstring_view(argv[1]) == L"version-box") {
        return versionBox(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (argv && argc == 4 && std::wstring_view(argv[1]) == L"wait-window") {
        return waitWindow(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (argv && argc == 4 && std::wstring_view(argv[1]) == L"version-resource") {
        return versionResource(argv[2], argv[3]);
    }
    return 2;
}
