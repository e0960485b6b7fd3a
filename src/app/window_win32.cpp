#include "app/window_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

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

// The process-wide window record that wndProc works on.
Window* theWindow = nullptr;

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
    if (control == SendPanel::kDevicesList && code == LBN_SELCHANGE && handlingKeyboardInput) {
        code = notify::kLbnKeySelChange;
    } else if (control == IDOK && devicesList != 0 && GetFocus() == toHwnd(devicesList)) {
        control = SendPanel::kDevicesList;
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

// The messages the window handles itself; nothing for the others, which go to
// DefWindowProcW.
std::optional<LRESULT> handleMessage(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == taskbarButtonCreated() && message != 0) {
        window.taskbar().buttonCreated();
        return 0;
    }
    if (message == taskbarCreated() && message != 0) {
        window.tray().taskbarCreated();
        return 0;
    }
    switch (message) {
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
        case WM_DESTROY:
            // WM_QUIT must follow whatever shutdown meets, or the loop never ends.
            try {
                window.onDestroy();
            } catch (...) {
                PostQuitMessage(0);
            }
            return 0;
        case WM_CLOSE:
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
            if (auto result = handleMessage(*theWindow, message, wParam, lParam)) return *result;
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

// A length at 96 DPI in device pixels at `dpi`.
int scaled(int value, int dpi) { return (value * dpi + 48) / 96; }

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

// The outer size of the window around the client area at `dpi`.
Size outerSize(int dpi) {
    RECT rect{0, 0, scaled(kClientWidth, dpi), scaled(kClientHeight, dpi)};
    AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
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
    return screen;
}

int usableDpi(int reported) { return reported < 72 || reported > 384 ? 96 : reported; }

Rect chooseWorkArea(std::optional<Rect> reported, Size screen) {
    if (reported && reported->left < reported->right && reported->top < reported->bottom) return *reported;
    return {0, 0, screen.width, screen.height};
}

int fitDpi(int dpi, Size workArea, const std::function<Size(int dpi)>& outerSizeAt) {
    for (;;) {
        Size outer = outerSizeAt(dpi);
        if (outer.width <= workArea.width - kFitMargin && outer.height <= workArea.height - kFitMargin) return dpi;
        if (dpi <= kMinFitDpi) return dpi;
        --dpi;
    }
}

Point centreIn(Rect workArea, Size window) {
    int x = workArea.left + (workArea.width() - window.width) / 2;
    int y = workArea.top + (workArea.height() - window.height) / 2;
    return {std::max(x, workArea.left), std::max(y, workArea.top)};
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

Error create(Window& window, const Screen& screen) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The send progress bar's class.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    const int dpi = fitDpi(usableDpi(screen.reportedDpi), {screen.workArea.width(), screen.workArea.height()},
                           [](int dpi) { return outerSize(dpi); });
    Size outer = outerSize(dpi);

    WindowLook look;
    look.dpi = dpi;
    look.background = toHandle(CreateSolidBrush(kBackgroundRgb));
    look.fonts.font = makeFont(dpi, 15, FW_NORMAL);
    look.fonts.smallFont = makeFont(dpi, 13, FW_NORMAL);
    look.fonts.titleFont = makeFont(dpi, 25, FW_BOLD);
    look.fonts.headingFont = makeFont(dpi, 15, FW_BOLD);

    Icons icons = loadIcons(instance, dpi);
    look.headerIcon = toHandle(icons.header);

    if (Error error = registerWindowClass(instance, reinterpret_cast<HBRUSH>(look.background), icons)) return error;

    Point at = centreIn(screen.workArea, outer);
    HWND hwnd = CreateWindowExW(0, u16(kWindowClass).c_str(), u16(kProductCaption).c_str(), kWindowStyle, at.x,
                                at.y, outer.width, outer.height, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return i18n::wrapError("error.create_window", lastSystemError());

    look.hwnd = toHandle(hwnd);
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
