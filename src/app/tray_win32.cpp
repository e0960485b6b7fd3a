/*
 * Puts the program's icon in the notification area, with its tooltip, notices and menu, and hands
 * the icon's messages back to the tray. Each Shell_NotifyIconW request starts from the same window
 * and icon id, gets its flags and texts from the method that makes it, and goes through one helper
 * that can also report it to a test recorder. The icon must be added before its tooltip or a
 * notice can be changed, because those requests modify an existing icon. Events come the other
 * way: the window passes the icon's message on, and its low word picks the TrayPanel method to
 * call.
 */
#include "app/tray_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "app/controls_win32.h"
#include "app/shell_win32.h"

namespace ambrix::app {
namespace {

// Newer than some headers.
#ifndef NIIF_RESPECT_QUIET_TIME
constexpr DWORD NIIF_RESPECT_QUIET_TIME = 0x00000080;
#endif
#ifndef NIF_SHOWTIP
constexpr UINT NIF_SHOWTIP = 0x00000080;
#endif

constexpr int kIconResource = 1;

// The recorder lives in a function-local static and is returned by reference, so that
// recordNotifyCalls can replace it. It starts empty, and call() tests it before building a record.
std::function<void(const tray_testing::NotifyCall&)>& recorder() {
    static std::function<void(const tray_testing::NotifyCall&)> record;
    return record;
}

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

// `text` into a fixed buffer of the structure, cut so that it fits with its
// NUL and no surrogate pair is split.
template <std::size_t N>
void copyInto(wchar_t (&target)[N], std::string_view text) {
    std::wstring wide = u16(text);
    std::size_t length = std::min(wide.size(), N - 1);
    // With szTip's 128 units at most 127 are kept. If unit 127 is the first half of a surrogate
    // pair, 126 are kept, since half a pair is no character. A text that fits whole is left as it
    // is.
    if (length > 0 && length < wide.size() && IS_HIGH_SURROGATE(wide[length - 1])) --length;
    std::wmemcpy(target, wide.data(), length);
    target[length] = L'\0';
}

const char* operationName(DWORD operation) {
    switch (operation) {
        case NIM_ADD: return "add";
        case NIM_MODIFY: return "modify";
        case NIM_DELETE: return "delete";
        case NIM_SETVERSION: return "version";
        default: return "other";
    }
}

// The texts in the record are read back from the structure, so a test sees them as cut by
// copyInto. The flags decide which fields are meaningful; the others stay empty in the record.
bool call(DWORD operation, NOTIFYICONDATAW& data) {
    const bool succeeded = Shell_NotifyIconW(operation, &data) != FALSE;
    if (const auto& record = recorder()) {
        tray_testing::NotifyCall made;
        made.operation = operationName(operation);
        made.flags = data.uFlags;
        if (data.uFlags & NIF_TIP) made.tip = fromU16(data.szTip);
        if (data.uFlags & NIF_INFO) {
            made.title = fromU16(data.szInfoTitle);
            made.text = fromU16(data.szInfo);
            made.infoFlags = data.dwInfoFlags;
        }
        made.succeeded = succeeded;
        record(made);
    }
    return succeeded;
}

// The program's icon at the system's size for `metric` (SM_CXSMICON or
// SM_CXICON), shared with every other user of the image.
HICON programIcon(int widthMetric, int heightMetric) {
    // LR_SHARED leaves the icon's lifetime to the system, so callers must not destroy the handle.
    // When the resource can't be loaded, the stock application icon takes its place.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                               LR_SHARED));
    return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

// The window and uID together name the icon, so adding, changing and deleting must all use this
// same pair. The rest is zeroed, and uFlags later says which fields count.
NOTIFYICONDATAW iconOf(Handle window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = toHwnd(window);
    data.uID = kTrayIconId;
    return data;
}

class Win32NotificationArea final : public NotificationArea {
public:
    bool addIcon(Handle window, std::string_view tip) override {
        NOTIFYICONDATAW data = iconOf(window);
        // Under version 4 the standard tooltip stays hidden unless NIF_SHOWTIP is given, which is
        // why setTip repeats the flag.
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = programIcon(SM_CXSMICON, SM_CYSMICON);
        copyInto(data.szTip, tip);
        // An icon left from before (the area restarted under it) is taken over.
        if (!call(NIM_ADD, data) && !call(NIM_MODIFY, data)) return false;
        // The version has to be set again after every add. It decides how wParam and lParam are
        // packed, and onTrayMessage reads them the version 4 way.
        data.uVersion = NOTIFYICON_VERSION_4;
        call(NIM_SETVERSION, data);
        return true;
    }

    bool setTip(Handle window, std::string_view tip) override {
        NOTIFYICONDATAW data = iconOf(window);
        data.uFlags = NIF_TIP | NIF_SHOWTIP;
        copyInto(data.szTip, tip);
        return call(NIM_MODIFY, data);
    }

    void removeIcon(Handle window) override {
        NOTIFYICONDATAW data = iconOf(window);
        call(NIM_DELETE, data);
    }

    bool notify(Handle window, const Notice& notice) override {
        NOTIFYICONDATAW data = iconOf(window);
        // With NIF_INFO alone, the icon, its tooltip and its callback message stay as they were.
        data.uFlags = NIF_INFO;
        copyInto(data.szInfoTitle, notice.title);
        // An empty text would take the notice down instead.
        copyInto(data.szInfo, notice.text.empty() ? std::string_view(" ") : std::string_view(notice.text));
        data.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
        if (notice.kind == Notice::Kind::info) {
            // NIIF_USER takes the picture from hBalloonIcon, and NIIF_LARGE_ICON expects it in the
            // large size, hence SM_CXICON here and not the small metric used for the tray.
            data.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
            data.hBalloonIcon = programIcon(SM_CXICON, SM_CYICON);
        } else {
            data.dwInfoFlags |= NIIF_WARNING;
        }
        return call(NIM_MODIFY, data);
    }

    int chooseFromMenu(Handle window, const std::vector<TrayMenuItem>& items, int x, int y) override {
        HMENU menu = CreatePopupMenu();
        if (menu == nullptr) return 0;
        for (const TrayMenuItem& item : items) {
            // A group that would open the menu gets no separator, so no line stands at the very
            // top.
            if (item.startsGroup && GetMenuItemCount(menu) > 0) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            const UINT state = (item.checked ? MF_CHECKED : MF_UNCHECKED) | (item.enabled ? MF_ENABLED : MF_GRAYED);
            HMENU files = nullptr;
            // If the submenu can't be created, the item falls through and is added as a plain one
            // with its own id.
            if (!item.submenu.empty() && (files = CreatePopupMenu()) != nullptr) {
                for (const TrayMenuItem& file : item.submenu) {
                    AppendMenuW(files, MF_STRING, static_cast<UINT_PTR>(file.id), u16(file.text).c_str());
                }
                // The submenu goes with the menu.
                AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(files), u16(item.text).c_str());
                continue;
            }
            AppendMenuW(menu, MF_STRING | state, static_cast<UINT_PTR>(item.id), u16(item.text).c_str());
        }
        // The first item becomes the default and is drawn bold; FALSE means that it is found by
        // id, not by position.
        if (!items.empty()) SetMenuDefaultItem(menu, static_cast<UINT>(items.front().id), FALSE);
        HWND hwnd = toHwnd(window);
        // Without the foreground the menu would not close when the user
        // clicks elsewhere; the message after it lets the menu go for good.
        SetForegroundWindow(hwnd);
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // TPM_RETURNCMD makes the call block and return the chosen id instead of posting a
        // command. 0 means that nothing was chosen, so no item may use 0 as its id.
        const int chosen = static_cast<int>(TrackPopupMenuEx(
            menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, hwnd, nullptr));
        PostMessageW(hwnd, WM_NULL, 0, 0);
        DestroyMenu(menu);
        return chosen;
    }

    void hideWindow(Handle window) override { ShowWindow(toHwnd(window), SW_HIDE); }

    bool showInFolder(std::string_view file) override { return showFileInFolder(file); }
};

}  // namespace

NotificationArea& win32NotificationArea() {
    static Win32NotificationArea area;
    return area;
}

void onTrayMessage(TrayPanel& tray, std::uintptr_t wParam, std::intptr_t lParam) {
    // The high word holds the icon's id and has to be cut off first: 0x0001007B is icon 1 with
    // event 0x007B, WM_CONTEXTMENU. The GET_X and GET_Y macros keep the sign, so a point left of
    // the main screen, such as 0xFFF6, is read as -10.
    switch (LOWORD(static_cast<LPARAM>(lParam))) {
        case NIN_SELECT:
        case NIN_KEYSELECT: tray.open(); break;
        case WM_CONTEXTMENU:
            tray.showMenu(GET_X_LPARAM(static_cast<WPARAM>(wParam)), GET_Y_LPARAM(static_cast<WPARAM>(wParam)));
            break;
        case NIN_BALLOONUSERCLICK: tray.noticeClicked(); break;
        default: break;
    }
}

namespace tray_testing {

void recordNotifyCalls(std::function<void(const NotifyCall&)> record) { recorder() = std::move(record); }

}  // namespace tray_testing

}  // namespace ambrix::app
