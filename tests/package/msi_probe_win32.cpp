// Helper of msi_e2e.py: reads what Windows Installer and the Start-menu
// shortcut show, from outside, the way Windows itself reads them. Writes its
// findings as UTF-8 "key=value" lines into RESULT.
//
//   msi_probe box RESULT TIMEOUT_MS
//       waits for a visible dialog box (class #32770) of any other process;
//       writes its caption and the texts of its static controls, then presses
//       its OK button.
//   msi_probe shortcut RESULT LINK
//       loads the shortcut LINK through the shell; writes its target,
//       arguments, working folder, icon, show command and the application
//       identity it carries (System.AppUserModel.ID; empty when it has none).
// Exit code 0 when the box was found or the shortcut loaded.

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string line(std::string_view key, std::wstring_view value) {
    return std::string(key) + "=" + utf8(value) + "\n";
}

void writeResult(const wchar_t* path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::wstring windowText(HWND hwnd) {
    wchar_t text[2048]{};
    GetWindowTextW(hwnd, text, 2048);
    return text;
}

std::wstring className(HWND hwnd) {
    wchar_t name[256]{};
    GetClassNameW(hwnd, name, 256);
    return name;
}

BOOL CALLBACK findBox(HWND hwnd, LPARAM param) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(hwnd) || className(hwnd) != L"#32770") return TRUE;
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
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

int box(const wchar_t* result, DWORD timeoutMillis) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
    HWND found = nullptr;
    while (found == nullptr && GetTickCount64() <= deadline) {
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
        if (found == nullptr) Sleep(50);
    }
    if (found == nullptr) {
        writeResult(result, "found=0\n");
        return 1;
    }
    writeResult(result, "found=1\n" + line("caption", windowText(found)) + line("text", boxText(found)));
    PostMessageW(found, WM_COMMAND, IDOK, 0);
    return 0;
}

// The application identity of the shortcut's property store; empty when it
// has none or the shell keeps no property store for shortcuts.
std::wstring appIdOf(IShellLinkW* link) {
    IPropertyStore* store = nullptr;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) return L"";
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring id;
    if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
        id = value.pwszVal;
    }
    PropVariantClear(&value);
    store->Release();
    return id;
}

int shortcut(const wchar_t* result, const wchar_t* path) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        writeResult(result, "loaded=0\n");
        return 1;
    }
    IPersistFile* file = nullptr;
    bool loaded = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                  SUCCEEDED(file->Load(path, STGM_READ));
    if (file) file->Release();
    std::string text = std::string("loaded=") + (loaded ? "1" : "0") + "\n";
    if (loaded) {
        wchar_t buffer[MAX_PATH * 4]{};
        link->GetPath(buffer, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
        text += line("target", buffer);
        buffer[0] = 0;
        link->GetArguments(buffer, MAX_PATH * 4);
        text += line("arguments", buffer);
        buffer[0] = 0;
        link->GetWorkingDirectory(buffer, MAX_PATH * 4);
        text += line("folder", buffer);
        buffer[0] = 0;
        int index = 0;
        link->GetIconLocation(buffer, MAX_PATH * 4, &index);
        text += line("icon", buffer) + "icon_index=" + std::to_string(index) + "\n";
        int show = 0;
        link->GetShowCmd(&show);
        text += "show=" + std::to_string(show) + "\n";
        text += line("app_id", appIdOf(link));
    }
    link->Release();
    writeResult(result, text);
    return loaded ? 0 : 1;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = 2;
    if (argv && argc == 4 && std::wstring_view(argv[1]) == L"box") {
        code = box(argv[2], std::wcstoul(argv[3], nullptr, 10));
    } else if (argv && argc == 4 && std::wstring_view(argv[1]) == L"shortcut") {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        code = shortcut(argv[2], argv[3]);
        CoUninitialize();
    } else {
        std::fputws(L"usage: msi_probe box RESULT TIMEOUT_MS | shortcut RESULT LINK\n", stderr);
    }
    if (argv) LocalFree(argv);
    return code;
}
