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
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "support/probe_result_win32.h"
#include "support/window_tree_win32.h"

namespace {

namespace support = ambrix::testsupport;

BOOL CALLBACK findBox(HWND hwnd, LPARAM param) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(hwnd) || support::classOf(hwnd) != L"#32770") {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
}

int box(const wchar_t* result, DWORD timeoutMillis) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
    HWND found = nullptr;
    while (found == nullptr && GetTickCount64() <= deadline) {
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
        if (found == nullptr) Sleep(50);
    }
    if (found == nullptr) {
        support::writeResult(result, "found=0\n");
        return 1;
    }
    support::writeResult(result, "found=1\n" + support::resultLine("caption", support::windowText(found)) +
                                     support::resultLine("text", support::staticTexts(found)));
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
        support::writeResult(result, "loaded=0\n");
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
        text += support::resultLine("target", buffer);
        buffer[0] = 0;
        link->GetArguments(buffer, MAX_PATH * 4);
        text += support::resultLine("arguments", buffer);
        buffer[0] = 0;
        link->GetWorkingDirectory(buffer, MAX_PATH * 4);
        text += support::resultLine("folder", buffer);
        buffer[0] = 0;
        int index = 0;
        link->GetIconLocation(buffer, MAX_PATH * 4, &index);
        text += support::resultLine("icon", buffer) + "icon_index=" + std::to_string(index) + "\n";
        int show = 0;
        link->GetShowCmd(&show);
        text += "show=" + std::to_string(show) + "\n";
        text += support::resultLine("app_id", appIdOf(link));
    }
    link->Release();
    support::writeResult(result, text);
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
