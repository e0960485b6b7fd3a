#include "app/dialogs_win32.h"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>

#include "app/controls_win32.h"
#include "app/dialog_files.h"
#include "base/fs.h"
#include "i18n/message.h"

namespace ambrix::app {
namespace {

// The record layout the dialog expects on 64-bit Windows.
static_assert(sizeof(OPENFILENAMEW) == 152);

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

// Ends the COM initialisation of this thread when the owner leaves scope, if
// there was one to end.
class ComScope {
public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // S_FALSE (already initialised the same way) counts: it too must be undone.
    bool initialised() const { return initialised_; }

private:
    bool initialised_;
};

// Frees the browser's item list with CoTaskMemFree; declared after the
// ComScope, so it runs before COM is uninitialised.
class ItemList {
public:
    explicit ItemList(PIDLIST_ABSOLUTE items) : items_(items) {}
    ~ItemList() {
        if (items_ != nullptr) CoTaskMemFree(items_);
    }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    PIDLIST_ABSOLUTE get() const { return items_; }

private:
    PIDLIST_ABSOLUTE items_;
};

int CALLBACK browseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data) {
    return folderBrowseProc(reinterpret_cast<Handle>(dialog), message, lParam, data);
}

// The text of a NUL-terminated buffer, in the plain form the rest of the
// program keeps paths in.
std::string bufferText(const std::wstring& buffer) {
    return fs::withoutExtendedPrefix(fromU16(std::wstring_view(buffer.data(), buffer.size())));
}

// SHGetPathFromIDListEx, which not every shell32 has; null when missing.
using PathFromItemsEx = BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, PWSTR, DWORD, int);
PathFromItemsEx pathFromItemsEx() {
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    if (shell == nullptr) return nullptr;
    return reinterpret_cast<PathFromItemsEx>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDListEx")));
}

// The file-system path of an item list; empty when it has none (or it does
// not fit the buffer).
std::string pathOf(PCIDLIST_ABSOLUTE items) {
    constexpr DWORD kLongPath = 32768;
    constexpr int kDefaultForm = 0;  // GPFIDL_DEFAULT
    if (PathFromItemsEx longForm = pathFromItemsEx()) {
        std::wstring buffer(kLongPath, L'\0');
        if (longForm(items, buffer.data(), kLongPath, kDefaultForm)) return bufferText(buffer);
    }
    std::wstring buffer(MAX_PATH, L'\0');
    if (SHGetPathFromIDListW(items, buffer.data())) return bufferText(buffer);
    return {};
}

}  // namespace

std::u16string fileDialogFilter(std::string_view name) {
    std::wstring text = u16(name);
    std::u16string filter(text.begin(), text.end());
    filter.push_back(u'\0');
    filter += u"*.*";
    filter.push_back(u'\0');
    filter.push_back(u'\0');
    return filter;
}

Error fileDialogFailure(unsigned long code) {
    if (code == 0) return {};
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", code);
    return i18n::newError("file.dialog_error", "code", std::string(hex));
}

Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) {
    std::u16string filter = fileDialogFilter(language.t("file.dialog_filter"));
    std::wstring title = u16(language.t("file.dialog_title"));
    std::vector<char16_t> buffer(kOpenFileBuffer, u'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = toHwnd(owner);
    dialog.lpstrFilter = reinterpret_cast<const wchar_t*>(filter.c_str());
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = reinterpret_cast<wchar_t*>(buffer.data());
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = kOpenFileFlags;
    if (GetOpenFileNameW(&dialog)) return parseDialogFiles(buffer);

    if (Error failure = fileDialogFailure(CommDlgExtendedError())) return failure;
    return std::vector<std::string>{};
}

Result<std::string> chooseFolder(Handle owner, std::string_view current, const i18n::Language& language) {
    ComScope com;
    std::wstring title = u16(language.t("folder.dialog_title"));
    std::wstring preselect = u16(current);
    std::wstring displayName(MAX_PATH, L'\0');

    BROWSEINFOW browse{};
    browse.hwndOwner = toHwnd(owner);
    browse.pidlRoot = nullptr;
    browse.pszDisplayName = displayName.data();
    browse.lpszTitle = title.c_str();
    browse.ulFlags = com.initialised() ? kFolderFlagsNewStyle : kFolderFlagsClassic;
    browse.lpfn = browseCallback;
    browse.lParam = reinterpret_cast<LPARAM>(preselect.c_str());
    browse.iImage = 0;
    ItemList items(SHBrowseForFolderW(&browse));
    if (items.get() == nullptr) return std::string();

    std::string path = pathOf(items.get());
    if (path.empty()) return i18n::newError("folder.dialog_error");
    return path;
}

int folderBrowseProc(Handle dialog, unsigned message, std::intptr_t, std::intptr_t data) {
    if (message == BFFM_INITIALIZED && data != 0) {
        SendMessageW(toHwnd(dialog), BFFM_SETSELECTIONW, TRUE, static_cast<LPARAM>(data));
    }
    return 0;
}

bool openInExplorer(Handle owner, std::string_view folder) {
    std::wstring path = u16(folder);
    HINSTANCE result = ShellExecuteW(toHwnd(owner), L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace ambrix::app
