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

namespace {

std::wstring wide(std::string_view text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string utf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// A line break inside a value would start a key of its own.
std::string line(const std::string& key, std::string value) {
    for (char& c : value) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return key + "=" + value + "\n";
}

void writeResult(const wchar_t* path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << text;
}

std::wstring windowText(HWND hwnd) {
    wchar_t text[1024]{};
    GetWindowTextW(hwnd, text, 1024);
    return text;
}

std::wstring className(HWND hwnd) {
    wchar_t name[256]{};
    GetClassNameW(hwnd, name, 256);
    return name;
}

struct Found {
    std::wstring caption;
    HWND box = nullptr;
    int programWindows = 0;
    std::wstring programClass;
};

BOOL CALLBACK lookAt(HWND hwnd, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    std::wstring name = className(hwnd);
    if (name == found->programClass) ++found->programWindows;
    if (name == L"#32770" && IsWindowVisible(hwnd) && windowText(hwnd) == found->caption) found->box = hwnd;
    return TRUE;
}

// The texts of the box's static controls (the icon's is empty), joined.
std::wstring boxText(HWND box) {
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (CompareStringOrdinal(className(child).c_str(), -1, L"Static", -1, TRUE) != CSTR_EQUAL) continue;
        std::wstring part = windowText(child);
        if (part.empty()) continue;
        if (!text.empty()) text += L" | ";
        text += part;
    }
    return text;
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
    writeResult(result, line("windows", std::to_string(found.programWindows)));
    return found.programWindows > 0 ? 0 : 1;
}

int versionBox(const wchar_t* result, DWORD timeoutMillis) {
    Found found = lookUntil(timeoutMillis, [](const Found& f) { return f.box != nullptr; });
    std::string text = line("found", found.box ? "1" : "0") + line("windows", std::to_string(found.programWindows));
    if (found.box) {
        text += line("caption", utf8(windowText(found.box))) + line("text", utf8(boxText(found.box)));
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
        writeResult(result, line("found", "0"));
        return 1;
    }
    writeResult(result, line("found", "1") + line("file", fourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS)) +
                            line("product", fourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS)) +
                            line("FileVersion", utf8(versionString(block, L"FileVersion"))) +
                            line("ProductVersion", utf8(versionString(block, L"ProductVersion"))));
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
