#include "app/window_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>

#include "app/controls_win32.h"
#include "app/handoff_window_win32.h"
#include "app/shell_win32.h"
#include "app/tray_win32.h"
#include "base/fs.h"
#include "i18n/message.h"

namespace ambrix::app {
namespace {

// A length at 96 DPI in device pixels at `dpi`.
int scaled(int value, int dpi) { return (value * dpi + 48) / 96; }

// The process-wide window record that wndProc works on.
Window* theWindow = nullptr;
// The DPI the top-level window is drawn at: set before it is made (its
// smallest size is asked for while it is being made) and when it moves to a
// screen of another DPI.
int windowDpi = 96;

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }
template <class T>
Handle toHandle(T* pointer) {
    return reinterpret_cast<Handle>(pointer);
}

Error lastSystemError() {
    long code = static_cast<long>(GetLastError());
    return systemError(code, systemErrorText(code));
}

// The control that had the focus when the window was last deactivated; null
// before, and once it is gone.
HWND focusToRestore = nullptr;

// The focus goes back where it was when the window is activated again, as in
// a dialog box; the first time to the window's most useful control.
void restoreFocus(const Window& window) {
    HWND target = focusToRestore;
    if (target == nullptr || !IsWindow(target) || GetParent(target) != toHwnd(window.hwnd())) {
        target = toHwnd(window.initialFocus());
    }
    if (target != nullptr) SetFocus(target);
}

// WM_NEXTDLGCTL, as a dialog box has it: the message loop's dialog keyboard
// interface sends it when an access key belongs to a label, to move the focus
// to the control the label names (the next one in Tab order). An edit field
// reached so gets its text selected.
void moveFocus(const Window& window, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = toHwnd(window.hwnd());
    HWND target = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                      : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0 ? TRUE : FALSE);
    if (target == nullptr || GetParent(target) != hwnd) return;
    SetFocus(target);
    if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
}

void rememberFocus(const Window& window) {
    HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) == toHwnd(window.hwnd())) focusToRestore = focus;
}

// Whether the message loop is handling keyboard input right now: a list box
// changes its selection inside that, so its notice tells arrows from clicks.
bool handlingKeyboardInput = false;

bool isKeyboardInput(UINT message) {
    return message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_CHAR || message == WM_KEYUP;
}

// WM_COMMAND as the portable commands see it: a keyboard selection in the
// receivers list, and Enter pressed in it (which IsDialogMessage turns into
// IDOK), get codes of their own.
std::pair<int, int> commandOf(const Window& window, WPARAM wParam) {
    int control = LOWORD(wParam);
    int code = HIWORD(wParam);
    const Handle devicesList = window.control(SendPanel::kDevicesList);
    const Handle receivedList = window.control(ReceivedPanel::kReceivedList);
    if (control == SendPanel::kDevicesList && code == LBN_SELCHANGE && handlingKeyboardInput) {
        code = notify::kLbnKeySelChange;
    } else if (control == IDOK && devicesList != 0 && GetFocus() == toHwnd(devicesList)) {
        control = SendPanel::kDevicesList;
        code = notify::kListEnter;
    } else if (control == IDOK && receivedList != 0 && GetFocus() == toHwnd(receivedList)) {
        control = ReceivedPanel::kReceivedList;
        code = notify::kListEnter;
    }
    return {control, code};
}

constexpr int kIconResource = 1;

LRESULT onLabelColour(const Window& window, HDC dc, Handle control) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, static_cast<COLORREF>(window.textColour(control)));
    return static_cast<LRESULT>(window.background());
}

// Sent by the taskbar when it made the window's button, also after Explorer
// restarted.
UINT taskbarButtonCreated() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

// Sent to every top-level window when Explorer made the notification area,
// also after it restarted.
UINT taskbarCreated() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

// The paths of a drop, in its order.
std::vector<std::string> droppedPaths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring path(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(std::min(copied, length));
        paths.push_back(fromU16(path));
    }
    return paths;
}

// The receivers list's row under the point of a drop (client coordinates of
// the window), if any.
std::optional<std::size_t> receiverRowAt(const Window& window, POINT point) {
    HWND list = toHwnd(window.control(SendPanel::kDevicesList));
    if (list == nullptr) return std::nullopt;
    MapWindowPoints(toHwnd(window.hwnd()), list, &point, 1);
    RECT client{};
    if (!GetClientRect(list, &client) || !PtInRect(&client, point)) return std::nullopt;
    const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    // The high word says the point lies below the last row.
    if (HIWORD(hit) != 0) return std::nullopt;
    return static_cast<std::size_t>(LOWORD(hit));
}

void onDrop(Window& window, HDROP drop) {
    POINT point{};
    const bool inClient = DragQueryPoint(drop, &point) != FALSE;
    std::vector<std::string> paths = droppedPaths(drop);
    DragFinish(drop);
    window.dropFiles(paths, inClient ? receiverRowAt(window, point) : std::nullopt);
}

// The outer size of `hwnd` at its smallest client area: with the frame it
// really has once it has one (some systems draw it at another DPI than the
// window's), else as computed.
Size smallestOuterSize(HWND hwnd) {
    const Size least{scaled(kMinClientWidth, windowDpi), scaled(kMinClientHeight, windowDpi)};
    RECT outer{}, client{};
    if (hwnd == nullptr || IsIconic(hwnd) || !GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client) ||
        client.right <= 0 || client.bottom <= 0) {
        return outerSizeAround(least, windowDpi);
    }
    return {least.width + (outer.right - outer.left) - client.right,
            least.height + (outer.bottom - outer.top) - client.bottom};
}

// Where the window is, as the settings keep it: its normal rectangle in
// screen pixels (GetWindowPlacement gives it relative to the work area of
// the window's monitor), and whether it is maximised (or minimised from
// maximised).
std::optional<config::WindowPlace> placeOf(HWND hwnd) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd, &placement)) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return std::nullopt;
    const RECT& normal = placement.rcNormalPosition;
    const int dx = info.rcWork.left - info.rcMonitor.left;
    const int dy = info.rcWork.top - info.rcMonitor.top;
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                           (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
    return config::WindowPlace{normal.left + dx, normal.top + dy, normal.right - normal.left,
                               normal.bottom - normal.top, maximized};
}

void rememberPlace(Window& window) {
    if (window.closed()) return;
    if (std::optional<config::WindowPlace> place = placeOf(toHwnd(window.hwnd()))) window.rememberPlace(*place);
}

// The window reached a screen of another DPI (defined with the fonts below).
void onDpiChanged(Window& window, int dpi, const RECT& suggested);

// The received list's context menu (WM_CONTEXTMENU): the row under the mouse
// is selected first; from the keyboard (the point -1, -1) the menu opens at
// the selected row. Returns false for any other control's menu.
bool onContextMenu(Window& window, HWND control, LPARAM lParam) {
    HWND list = toHwnd(window.control(ReceivedPanel::kReceivedList));
    if (list == nullptr || control != list) return false;
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (at.x == -1 && at.y == -1) {
        RECT row{};
        const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (selected < 0 || SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(selected),
                                         reinterpret_cast<LPARAM>(&row)) == LB_ERR) {
            GetClientRect(list, &row);
        }
        at = {row.left, row.bottom};
        ClientToScreen(list, &at);
    } else {
        POINT inList = at;
        ScreenToClient(list, &inList);
        const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(inList.x, inList.y));
        // The high word says the point lies below the last row.
        if (HIWORD(hit) == 0) SendMessageW(list, LB_SETCURSEL, LOWORD(hit), 0);
    }
    const std::vector<MenuChoice> choices = window.received().menu();
    if (choices.empty()) return true;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return true;
    for (const MenuChoice& choice : choices) {
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(choice.id), u16(choice.text).c_str());
    }
    SetMenuDefaultItem(menu, static_cast<UINT>(choices.front().id), FALSE);
    const int chosen = static_cast<int>(TrackPopupMenuEx(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON |
                                                                   TPM_RETURNCMD | TPM_NONOTIFY,
                                                         at.x, at.y, toHwnd(window.hwnd()), nullptr));
    DestroyMenu(menu);
    // The menu runs a modal loop: the window may have closed meanwhile.
    if (chosen != 0 && !window.closed()) window.received().choose(chosen);
    return true;
}

// The messages the window handles itself; nothing for the others, which go to
// DefWindowProcW.
std::optional<LRESULT> handleMessage(Window& window, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == taskbarButtonCreated() && message != 0) {
        window.taskbar().buttonCreated();
        return 0;
    }
    if (message == taskbarCreated() && message != 0) {
        window.tray().taskbarCreated();
        return 0;
    }
    switch (message) {
        case WM_CONTEXTMENU:
            if (!onContextMenu(window, reinterpret_cast<HWND>(wParam), lParam)) return std::nullopt;
            return 0;
        case WM_DROPFILES:
            onDrop(window, reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_ACTIVATE:
            window.taskbar().activated(LOWORD(wParam) != WA_INACTIVE);
            window.tray().activated(LOWORD(wParam) != WA_INACTIVE);
            if (LOWORD(wParam) == WA_INACTIVE) rememberFocus(window);
            // The default handling gives the window the focus, which
            // WM_SETFOCUS hands on to a control.
            return std::nullopt;
        case WM_SETFOCUS:
            restoreFocus(window);
            return 0;
        case WM_NEXTDLGCTL:
            moveFocus(window, wParam, lParam);
            return 0;
        case WM_GETMINMAXINFO: {
            // Also while the window is being made, before the record knows it.
            const Size least = smallestOuterSize(hwnd);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {least.width, least.height};
            return 0;
        }
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) window.resize(LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_DPICHANGED:
            onDpiChanged(window, LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_DESTROY:
            // WM_QUIT must follow whatever shutdown meets, or the loop never ends.
            try {
                rememberPlace(window);
                window.onDestroy();
            } catch (...) {
                PostQuitMessage(0);
            }
            return 0;
        case WM_CLOSE:
            // Kept now too: closing may only hide the window.
            rememberPlace(window);
            window.closeRequested();
            return 0;
        case WM_ENDSESSION:
            // Windows ends the process once this returns: stop everything in order.
            if (wParam != FALSE) window.endSession();
            return 0;
        case kTrayMessage:
            onTrayMessage(window.tray(), static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam));
            return 0;
        case WM_COPYDATA:
            return static_cast<LRESULT>(receiveCopyData({.inbox = window.inbox(), .window = window.hwnd(), .closing = window.closed()},
                                                        static_cast<std::uintptr_t>(lParam)));
        case WM_COMMAND: {
            auto [control, code] = commandOf(window, wParam);
            if (!window.onCommand(control, code)) return std::nullopt;
            return 0;
        }
        case WM_TIMER:
            if (!window.onTimer(static_cast<int>(wParam))) return std::nullopt;
            return 0;
        case desktop::kInboxMessage:
            window.processInbox();
            return 0;
        case kWakeMessage:
            window.onWake();
            return 0;
        case WM_CTLCOLORSTATIC:
            return onLabelColour(window, reinterpret_cast<HDC>(wParam), static_cast<Handle>(lParam));
        default:
            return std::nullopt;
    }
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (theWindow != nullptr) {
        // No exception may unwind into Windows: a failing handler just leaves
        // its message unanswered.
        try {
            if (auto result = handleMessage(*theWindow, hwnd, message, wParam, lParam)) return *result;
        } catch (...) {
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Icon group 1 at `size` pixels, shared with every other user of the image.
HICON loadIcon(HINSTANCE instance, int size) {
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, LR_SHARED));
}

struct Icons {
    HICON large = nullptr, small = nullptr, header = nullptr;
};


Icons loadIcons(HINSTANCE instance, int dpi) {
    Icons icons;
    icons.large = loadIcon(instance, scaled(32, dpi));
    if (icons.large == nullptr) icons.large = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    if (icons.large == nullptr) icons.large = LoadIconW(nullptr, IDI_APPLICATION);
    icons.small = loadIcon(instance, scaled(16, dpi));
    icons.header = loadIcon(instance, scaled(36, dpi));
    if (icons.header == nullptr) icons.header = icons.large;
    return icons;
}

Error registerWindowClass(HINSTANCE instance, HBRUSH background, const Icons& icons) {
    std::wstring className = u16(kWindowClass);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = wndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icons.large;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = className.c_str();
    windowClass.hIconSm = icons.small != nullptr ? icons.small : icons.large;
    if (RegisterClassExW(&windowClass) == 0) return i18n::wrapError("error.register_window", lastSystemError());
    return {};
}

}  // namespace

namespace {

// A user32 or shcore function of newer Windows versions, looked up by name;
// null where the system lacks it.
template <class Function>
Function systemFunction(const wchar_t* module, const char* name) {
    HMODULE loaded = GetModuleHandleW(module);
    if (loaded == nullptr) loaded = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(loaded, name)));
}

// The DPI Windows gives `monitor` for a per-monitor aware program; `fallback`
// where the system cannot tell.
int monitorDpi(HMONITOR monitor, int fallback) {
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto getDpi = systemFunction<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (getDpi == nullptr || getDpi(monitor, kEffectiveDpi, &x, &y) != S_OK) return fallback;
    return static_cast<int>(x);
}

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info)) return TRUE;
    auto& monitors = *reinterpret_cast<std::vector<std::pair<Monitor, bool>>*>(list);
    const RECT& area = info.rcMonitor;
    const RECT& work = info.rcWork;
    monitors.push_back({{{area.left, area.top, area.right, area.bottom}, {work.left, work.top, work.right, work.bottom},
                         monitorDpi(handle, 0)},
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

}  // namespace

Screen measureScreen() {
    Screen screen;
    if (HDC dc = GetDC(nullptr)) {
        screen.reportedDpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
    }
    RECT area{};
    std::optional<Rect> reported;
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        reported = Rect{area.left, area.top, area.right, area.bottom};
    }
    screen.workArea = chooseWorkArea(reported, {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    std::vector<std::pair<Monitor, bool>> found;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&found));
    // The primary first; a monitor whose DPI the system does not tell has the
    // screen's.
    std::stable_partition(found.begin(), found.end(), [](const auto& monitor) { return monitor.second; });
    for (auto& [monitor, primary] : found) {
        if (monitor.dpi == 0) monitor.dpi = screen.reportedDpi;
        screen.monitors.push_back(monitor);
    }
    return screen;
}

std::vector<Monitor> monitorsOf(const Screen& screen) {
    std::vector<Monitor> monitors = screen.monitors;
    if (monitors.empty()) monitors.push_back({screen.workArea, screen.workArea, screen.reportedDpi});
    for (Monitor& monitor : monitors) monitor.dpi = usableDpi(monitor.dpi);
    return monitors;
}

int usableDpi(int reported) { return reported < 72 || reported > 384 ? 96 : reported; }

Rect chooseWorkArea(std::optional<Rect> reported, Size screen) {
    if (reported && reported->left < reported->right && reported->top < reported->bottom) return *reported;
    return {0, 0, screen.width, screen.height};
}

namespace {

// Whether this thread's windows are drawn at their monitor's DPI (their frame
// too); otherwise the frame has the system's size whatever the window's DPI.
bool perMonitorAware() {
    using GetContext = HANDLE(WINAPI*)();
    using GetAwareness = int(WINAPI*)(HANDLE);
    static const auto getContext = systemFunction<GetContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
    static const auto getAwareness =
        systemFunction<GetAwareness>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    constexpr int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
    return getContext != nullptr && getAwareness != nullptr && getAwareness(getContext()) == kPerMonitorAware;
}

}  // namespace

Size outerSizeAround(Size client, int dpi) {
    using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = systemFunction<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT rect{0, 0, client.width, client.height};
    if (adjustForDpi == nullptr || !perMonitorAware() ||
        !adjustForDpi(&rect, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi))) {
        rect = {0, 0, client.width, client.height};
        AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

Size minimumOuterSize(int dpi) {
    return outerSizeAround({scaled(kMinClientWidth, dpi), scaled(kMinClientHeight, dpi)}, dpi);
}

Size preferredOuterSize(int dpi) {
    return outerSizeAround({scaled(kMinClientWidth, dpi), scaled(kOpenClientHeight, dpi)}, dpi);
}

Handle makeFont(int dpi, int size, int weight) {
    HFONT font = CreateFontW(-scaled(size, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             L"Segoe UI");
    return toHandle(font);
}

namespace {

// Files dropped from Explorer arrive as WM_DROPFILES, also when this program
// runs elevated and Explorer does not (the filter lets exactly those messages
// through), and the taskbar may tell about the window's button and its
// notification area.
void acceptDrops(HWND hwnd) {
    DragAcceptFiles(hwnd, TRUE);
    constexpr UINT kCopyGlobalData = 0x0049;  // carries the drop's data across the privilege boundary
    for (UINT message : {static_cast<UINT>(WM_DROPFILES), kCopyGlobalData, taskbarButtonCreated(), taskbarCreated()}) {
        if (message != 0) ChangeWindowMessageFilterEx(hwnd, message, MSGFLT_ALLOW, nullptr);
    }
}

}  // namespace

Error create(Window& window) { return create(window, measureScreen()); }

namespace {

// The fonts of the window at `dpi`.
Fonts makeFonts(int dpi) {
    return {makeFont(dpi, 15, FW_NORMAL), makeFont(dpi, 13, FW_NORMAL), makeFont(dpi, 25, FW_BOLD),
            makeFont(dpi, 15, FW_BOLD)};
}

// The window reached a screen of another DPI: new fonts and icon for that DPI,
// then the rectangle Windows suggests, and the controls placed for it.
void onDpiChanged(Window& window, int dpi, const RECT& suggested) {
    if (window.closed() || dpi < 48 || dpi > 960) return;
    windowDpi = dpi;
    HWND hwnd = toHwnd(window.hwnd());
    const Icons icons = loadIcons(GetModuleHandleW(nullptr), dpi);
    window.rescale(dpi, makeFonts(dpi), toHandle(icons.header));
    SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Without a change of size there is no WM_SIZE.
    RECT client{};
    GetClientRect(hwnd, &client);
    window.resize(client.right, client.bottom);
}

}  // namespace

Error create(Window& window, const Screen& screen) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The send progress bar's class.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    const std::vector<Monitor> monitors = monitorsOf(screen);
    const Opening opening = chooseOpening(window.settings().window, monitors, minimumOuterSize, preferredOuterSize);
    const int dpi = opening.dpi;
    windowDpi = dpi;

    WindowLook look;
    look.dpi = dpi;
    look.maximized = opening.maximized;
    look.background = toHandle(CreateSolidBrush(kBackgroundRgb));
    look.fonts = makeFonts(dpi);

    Icons icons = loadIcons(instance, dpi);
    look.headerIcon = toHandle(icons.header);

    if (Error error = registerWindowClass(instance, reinterpret_cast<HBRUSH>(look.background), icons)) return error;

    const Rect& at = opening.rect;
    HWND hwnd = CreateWindowExW(0, u16(kWindowClass).c_str(), u16(kProductCaption).c_str(), kWindowStyle, at.left,
                                at.top, at.width(), at.height(), nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return i18n::wrapError("error.create_window", lastSystemError());

    look.hwnd = toHandle(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    // A frame other than the computed one (drawn at another DPI) would give
    // another client area than meant: the outer size makes up the difference.
    const Size frame = outerSizeAround({0, 0}, dpi);
    const Size meant{at.width() - frame.width, at.height() - frame.height};
    if (client.right != meant.width || client.bottom != meant.height) {
        SetWindowPos(hwnd, nullptr, 0, 0, at.width() + meant.width - client.right,
                     at.height() + meant.height - client.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
        GetClientRect(hwnd, &client);
    }
    look.clientWidth = client.right;
    look.clientHeight = client.bottom;
    acceptDrops(hwnd);
    window.build(look);
    return {};
}

void setProcessWindow(Window* window) {
    theWindow = window;
    focusToRestore = nullptr;
}
Window* processWindow() { return theWindow; }

std::shared_ptr<CoalescedWake> windowWake(std::shared_ptr<std::atomic<Handle>> target) {
    return std::make_shared<CoalescedWake>([target = std::move(target)] {
        Handle window = target->load();
        return window != 0 && PostMessageW(toHwnd(window), kWakeMessage, 0, 0) != FALSE;
    });
}

void runMessageLoop(Handle window) {
    MSG message{};
    for (;;) {
        // -1 (a failed call) ends the loop like WM_QUIT: retrying would spin.
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return;
        handlingKeyboardInput = isKeyboardInput(message.message);
        if (!IsDialogMessageW(toHwnd(window), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        handlingKeyboardInput = false;
    }
}

std::string downloadsDirectoryFrom(std::string_view knownFolder, std::string_view home) {
    if (!knownFolder.empty()) return std::string(knownFolder);
    // "." joined with "Downloads" is the plain relative "Downloads".
    if (home.empty()) return "Downloads";
    return fs::join(home, "Downloads");
}

namespace {

// FOLDERID_Downloads through SHGetKnownFolderPath, looked up by name so that a
// system without it falls back instead of failing to start; empty when unknown.
std::string knownDownloadsFolder() {
    using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return {};
    auto getPath = reinterpret_cast<GetKnownFolderPath>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
    std::string folder;
    PWSTR path = nullptr;
    if (getPath != nullptr && getPath(FOLDERID_Downloads, 0, nullptr, &path) == S_OK && path != nullptr) {
        folder = fromU16(std::wstring_view(path, wcsnlen(path, 32768)));
    }
    if (path != nullptr) CoTaskMemFree(path);
    FreeLibrary(shell);
    return folder;
}

std::string homeFolder() {
    std::array<wchar_t, 32768> buffer{};
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    return fromU16(std::wstring_view(buffer.data(), length));
}

}  // namespace

std::string downloadsDirectory() { return downloadsDirectoryFrom(knownDownloadsFolder(), homeFolder()); }

}  // namespace ambrix::app
