// Drives the program's real window from outside, as a user would, for the
// end-to-end scenario (window_e2e.py). Runs in the same Wine prefix (the same
// Windows logon) as the program it drives.
//
//   window_driver.exe OUTPUT COMMAND [ARGUMENTS...] [COMMAND [ARGUMENTS...]]...
//
// Commands run in order until one fails. Each writes one JSON line to OUTPUT
// (UTF-8): {"command": [...], "ok": true|false, "result": ..., "error": "..."}.
// The exit code is 0 when every command succeeded, else 1. Output goes to a
// file because Wine's helper processes may keep a pipe open.
//
// A CONTROL is a control id ("2009") or "#N", the N-th child of the window in
// creation order counting from 1 (labels share the id 0). SECONDS may have a
// fraction. Waits poll every 100 ms.
//
//   wait-window SECONDS           the main window exists and is visible
//   wait-gone SECONDS             the main window no longer exists
//   text CONTROL                  the control's text
//   lines CONTROL                 every row of a list or combo box
//   selected CONTROL              the selected row's index (-1: none)
//   enabled CONTROL               true or false
//   wait-text CONTROL REGEX SECONDS      until the text matches (search)
//   wait-row CONTROL REGEX SECONDS       until some row matches; its index
//   wait-enabled CONTROL SECONDS, wait-disabled CONTROL SECONDS
//   wait-progress CONTROL SECONDS        until a progress bar stands above 0;
//                                 its position and range
//   click CONTROL                 BM_CLICK; fails on a hidden or disabled button
//   select CONTROL INDEX          selects a row and notifies the window
//   select-row CONTROL REGEX SECONDS     waits for a matching row, selects it
//   settext CONTROL TEXT          WM_SETTEXT (an edit field sends EN_CHANGE)
//   boxes                         the program's open dialog boxes
//   wait-box REGEX SECONDS        until a box's caption or text matches; the box
//   box-settext ID TEXT           WM_SETTEXT into the edit field ID of an open
//                                 box (or the edit inside control ID, as in a
//                                 combo box), as a user's typing would
//   answer-box BUTTON             presses OK/CANCEL/YES/NO (or a number) in the
//                                 first box that has it; waits for it to close
//   shot FILE                     the window as it is on the screen, a BMP
//   dump                          every control: index, id, class, enabled, text
//   close                         posts WM_CLOSE to the window
//   now                           the wall clock, seconds since 1970 (UTC)

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/window_tree_win32.h"

namespace {

using ambrix::testsupport::childrenOf;
using ambrix::testsupport::classOf;
using ambrix::testsupport::descendantsOf;
using ambrix::testsupport::lower;

constexpr wchar_t kWindowClass[] = L"AmbrixNativeWindow";
constexpr wchar_t kDialogClass[] = L"#32770";
// The static control that holds a message box's text.
constexpr int kMessageBoxText = 0xFFFF;
// Longest wait for the program to answer one message.
constexpr UINT kAnswerMillis = 5000;
// How long a click or selection waits for its handler before going on: a
// handler that opens a modal box never returns while the box is open.
constexpr UINT kHandlerMillis = 1500;
constexpr auto kPoll = std::chrono::milliseconds(100);

// A failed command; the message names what was missing.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

[[noreturn]] void fail(const std::wstring& message) { throw Failure(utf8(message)); }

// --- JSON output -------------------------------------------------------------

std::string jsonUtf8(std::string_view in) {
    std::string out = "\"";
    for (unsigned char c : in) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jsonString(std::wstring_view text) { return jsonUtf8(utf8(text)); }

std::string jsonList(const std::vector<std::wstring>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

// --- Finding windows ------------------------------------------------------------

HWND mainWindow() { return FindWindowW(kWindowClass, nullptr); }

HWND requireMainWindow() {
    HWND window = mainWindow();
    if (window == nullptr) fail(L"the program's window does not exist");
    return window;
}

int parseInt(const std::wstring& text) {
    wchar_t* end = nullptr;
    long value = std::wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0') fail(L"not a number: " + text);
    return static_cast<int>(value);
}

double parseSeconds(const std::wstring& text) {
    wchar_t* end = nullptr;
    double value = std::wcstod(text.c_str(), &end);
    if (text.empty() || *end != L'\0' || value < 0) fail(L"not a number of seconds: " + text);
    return value;
}

HWND control(const std::wstring& name) {
    HWND window = requireMainWindow();
    if (!name.empty() && name[0] == L'#') {
        int position = parseInt(name.substr(1));
        std::vector<HWND> children = childrenOf(window);
        if (position < 1 || position > static_cast<int>(children.size())) fail(L"no child " + name);
        return children[static_cast<std::size_t>(position - 1)];
    }
    HWND child = GetDlgItem(window, parseInt(name));
    if (child == nullptr) fail(L"no control with id " + name);
    return child;
}

// --- Reading and writing across processes -----------------------------------------
// Every message goes through SendMessageTimeoutW: WM_GETTEXT and friends are
// copied between the processes by Wine, and a hung program fails the command
// instead of hanging the driver.

LRESULT ask(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT millis = kAnswerMillis) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, millis, &result) == 0) {
        fail(L"the program did not answer message " + std::to_wstring(message) + L" within " +
             std::to_wstring(millis) + L" ms");
    }
    return static_cast<LRESULT>(result);
}

// Sends a message whose handler may open a modal box and so not return: true
// when it was handled within kHandlerMillis, false when it is still running.
bool deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SetLastError(0);
    if (SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, kHandlerMillis, &result) != 0) return true;
    if (GetLastError() == ERROR_TIMEOUT) return false;
    fail(L"message " + std::to_wstring(message) + L" could not be delivered");
}

std::wstring textOf(HWND hwnd) {
    LRESULT length = ask(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    LRESULT got = ask(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, std::min<LRESULT>(got, length))));
    return text;
}

bool isCombo(HWND hwnd) { return lower(classOf(hwnd)) == L"combobox"; }

std::vector<std::wstring> linesOf(HWND list) {
    bool combo = isCombo(list);
    LRESULT count = ask(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    std::vector<std::wstring> lines;
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = ask(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0) fail(L"row " + std::to_wstring(i) + L" vanished while reading");
        std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
        LRESULT got = ask(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                          reinterpret_cast<LPARAM>(line.data()));
        line.resize(static_cast<std::size_t>(std::max<LRESULT>(0, std::min<LRESULT>(got, length))));
        lines.push_back(line);
    }
    return lines;
}

int selectedOf(HWND list) {
    return static_cast<int>(ask(list, isCombo(list) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

// Chooses row `index` and tells the window, as a user's choice would: the
// selection messages themselves send no notification.
bool selectRow(HWND list, int index) {
    bool combo = isCombo(list);
    ask(list, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    int id = GetDlgCtrlID(list);
    WPARAM code = combo ? CBN_SELCHANGE : LBN_SELCHANGE;
    return deliver(GetParent(list), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(list));
}

// --- Waiting ---------------------------------------------------------------------

// Polls `probe` until it returns a value or `seconds` have passed; then fails
// with `what` and the last state `probe` left in `last`.
template <class T>
T waitFor(double seconds, const std::wstring& what, std::wstring& last, const std::function<std::optional<T>()>& probe) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (std::optional<T> value = probe()) return *value;
        if (std::chrono::steady_clock::now() >= deadline) {
            wchar_t shown[32];
            std::swprintf(shown, 32, L"%g", seconds);
            fail(what + L" within " + shown + L" s; last seen: " + last);
        }
        std::this_thread::sleep_for(kPoll);
    }
}

std::wregex pattern(const std::wstring& text) {
    try {
        return std::wregex(text, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        fail(L"bad regular expression: " + text);
    }
}

// --- Dialog boxes -------------------------------------------------------------------

DWORD processOf(HWND hwnd) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    return process;
}

// The visible top-level dialog boxes of the program (of any process but this
// one while the window does not exist, as before the program made it).
std::vector<HWND> openBoxes() {
    struct Search {
        DWORD program;
        std::vector<HWND> boxes;
    } search{0, {}};
    if (HWND window = mainWindow()) search.program = processOf(window);
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD process = processOf(hwnd);
            bool ours = search->program != 0 ? process == search->program : process != GetCurrentProcessId();
            if (ours && IsWindowVisible(hwnd) && classOf(hwnd) == kDialogClass) search->boxes.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.boxes;
}

std::wstring boxText(HWND box) {
    HWND text = GetDlgItem(box, kMessageBoxText);
    return text != nullptr ? textOf(text) : std::wstring();
}

bool isEdit(HWND hwnd) { return lower(classOf(hwnd)) == L"edit"; }

// The edit field with control id `id` somewhere in `box`, or the first edit
// field inside the control with that id (a combo box's own edit); null when
// there is none.
HWND editIn(HWND box, int id) {
    for (HWND window : descendantsOf(box)) {
        if (GetDlgCtrlID(window) != id) continue;
        if (isEdit(window)) return window;
        for (HWND inner : descendantsOf(window)) {
            if (isEdit(inner)) return inner;
        }
    }
    return nullptr;
}

std::string boxJson(HWND box) {
    std::vector<std::wstring> buttons;
    for (HWND child : childrenOf(box)) {
        if (lower(classOf(child)) == L"button") buttons.push_back(std::to_wstring(GetDlgCtrlID(child)) + L"=" + textOf(child));
    }
    return "{\"caption\": " + jsonString(textOf(box)) + ", \"text\": " + jsonString(boxText(box)) +
           ", \"buttons\": " + jsonList(buttons) + "}";
}

int buttonId(const std::wstring& name) {
    std::wstring upper = name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    if (upper == L"OK" || upper == L"IDOK") return IDOK;
    if (upper == L"CANCEL" || upper == L"IDCANCEL") return IDCANCEL;
    if (upper == L"YES" || upper == L"IDYES") return IDYES;
    if (upper == L"NO" || upper == L"IDNO") return IDNO;
    return parseInt(name);
}

// --- Screenshot ------------------------------------------------------------------

// The window's rectangle as the screen shows it, 32-bit top-down, opaque.
void saveShot(HWND window, const std::wstring& file) {
    RECT rect{};
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) fail(L"the window has no area");
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        fail(L"no bitmap for the screenshot");
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // GDI leaves the fourth byte mostly 0; viewers would read it as alpha.
    for (std::size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;

    BITMAPFILEHEADER fileHeader{};
    DWORD imageBytes = static_cast<DWORD>(count * 4);
    fileHeader.bfType = 0x4D42;
    fileHeader.bfOffBits = sizeof fileHeader + sizeof info.bmiHeader;
    fileHeader.bfSize = fileHeader.bfOffBits + imageBytes;
    FILE* out = _wfopen(file.c_str(), L"wb");
    bool written = out != nullptr && std::fwrite(&fileHeader, sizeof fileHeader, 1, out) == 1 &&
                   std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                   std::fwrite(pixels, 1, imageBytes, out) == imageBytes;
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) fail(L"BitBlt from the screen failed");
    if (!written) fail(L"cannot write " + file);
}

// --- Commands ---------------------------------------------------------------------

struct Command {
    const wchar_t* name;
    std::size_t arguments;
    // Returns the JSON of the result ("null" for none); throws Failure.
    std::function<std::string(const std::vector<std::wstring>&)> run;
};

std::string waitText(const std::vector<std::wstring>& a) {
    std::wregex wanted = pattern(a[1]);
    std::wstring last;
    return jsonString(waitFor<std::wstring>(parseSeconds(a[2]), L"control " + a[0] + L" did not show /" + a[1] + L"/",
                                            last, [&]() -> std::optional<std::wstring> {
                                                last = textOf(control(a[0]));
                                                if (std::regex_search(last, wanted)) return last;
                                                return std::nullopt;
                                            }));
}

// Waits for a row of list `name` that matches; returns its index and text.
std::pair<int, std::wstring> waitRow(const std::wstring& name, const std::wstring& regex, const std::wstring& seconds) {
    std::wregex wanted = pattern(regex);
    std::wstring last;
    return waitFor<std::pair<int, std::wstring>>(
        parseSeconds(seconds), L"list " + name + L" showed no row /" + regex + L"/", last,
        [&]() -> std::optional<std::pair<int, std::wstring>> {
            std::vector<std::wstring> lines = linesOf(control(name));
            last.clear();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (std::regex_search(lines[i], wanted)) return std::pair{static_cast<int>(i), lines[i]};
                last += (i ? L" | " : L"") + lines[i];
            }
            if (lines.empty()) last = L"(no rows)";
            return std::nullopt;
        });
}

std::string waitEnabled(const std::wstring& name, bool enabled, const std::wstring& seconds) {
    std::wstring last = enabled ? L"disabled" : L"enabled";
    waitFor<bool>(parseSeconds(seconds), L"control " + name + (enabled ? L" was not enabled" : L" was not disabled"),
                  last, [&]() -> std::optional<bool> {
                      if (static_cast<bool>(IsWindowEnabled(control(name))) == enabled) return true;
                      return std::nullopt;
                  });
    return "null";
}

std::string rowJson(const std::pair<int, std::wstring>& row, std::optional<bool> handled = std::nullopt) {
    std::string out = "{\"index\": " + std::to_string(row.first) + ", \"text\": " + jsonString(row.second);
    if (handled) out += std::string(", \"handled\": ") + (*handled ? "true" : "false");
    return out + "}";
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {L"wait-window", 1,
         [](const auto& a) {
             std::wstring last = L"no window";
             waitFor<bool>(parseSeconds(a[0]), L"the program's window did not appear", last,
                           []() -> std::optional<bool> {
                               HWND window = mainWindow();
                               if (window != nullptr && IsWindowVisible(window)) return true;
                               return std::nullopt;
                           });
             return std::string("null");
         }},
        {L"wait-gone", 1,
         [](const auto& a) {
             std::wstring last = L"window still there";
             waitFor<bool>(parseSeconds(a[0]), L"the program's window did not go away", last,
                           []() -> std::optional<bool> {
                               if (mainWindow() == nullptr) return true;
                               return std::nullopt;
                           });
             return std::string("null");
         }},
        {L"now", 0,
         [](const auto&) {
             // Wall-clock seconds since 1970, so the scenario can time what
             // happened between two commands of this driver against its own clock.
             FILETIME now{};
             GetSystemTimePreciseAsFileTime(&now);
             std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
             constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
             char text[32];
             std::snprintf(text, sizeof text, "%.6f", static_cast<double>(ticks - kTicksFrom1601To1970) / 1e7);
             return std::string(text);
         }},
        {L"text", 1, [](const auto& a) { return jsonString(textOf(control(a[0]))); }},
        {L"lines", 1, [](const auto& a) { return jsonList(linesOf(control(a[0]))); }},
        {L"selected", 1, [](const auto& a) { return std::to_string(selectedOf(control(a[0]))); }},
        {L"enabled", 1, [](const auto& a) { return std::string(IsWindowEnabled(control(a[0])) ? "true" : "false"); }},
        {L"wait-text", 3, waitText},
        {L"wait-row", 3, [](const auto& a) { return rowJson(waitRow(a[0], a[1], a[2])); }},
        {L"wait-enabled", 2, [](const auto& a) { return waitEnabled(a[0], true, a[1]); }},
        {L"wait-progress", 2,
         [](const auto& a) {
             std::wstring last = L"at 0";
             LRESULT position = waitFor<LRESULT>(parseSeconds(a[1]), L"progress bar " + a[0] + L" did not move", last,
                                                 [&]() -> std::optional<LRESULT> {
                                                     LRESULT at = ask(control(a[0]), PBM_GETPOS, 0, 0);
                                                     last = L"at " + std::to_wstring(at);
                                                     if (at > 0) return at;
                                                     return std::nullopt;
                                                 });
             LRESULT range = ask(control(a[0]), PBM_GETRANGE, FALSE, 0);
             return "{\"position\": " + std::to_string(position) + ", \"range\": " + std::to_string(range) + "}";
         }},
        {L"wait-disabled", 2, [](const auto& a) { return waitEnabled(a[0], false, a[1]); }},
        {L"click", 1,
         [](const auto& a) {
             HWND button = control(a[0]);
             if (!IsWindowVisible(button)) fail(L"control " + a[0] + L" is hidden");
             // Wine clicks a disabled button too; a user cannot.
             if (!IsWindowEnabled(button)) fail(L"control " + a[0] + L" is disabled");
             bool handled = deliver(button, BM_CLICK, 0, 0);
             return std::string("{\"handled\": ") + (handled ? "true" : "false") + "}";
         }},
        {L"select", 2,
         [](const auto& a) {
             HWND list = control(a[0]);
             if (!IsWindowEnabled(list)) fail(L"control " + a[0] + L" is disabled");
             int index = parseInt(a[1]);
             bool handled = selectRow(list, index);
             return std::string("{\"handled\": ") + (handled ? "true" : "false") + "}";
         }},
        {L"select-row", 3,
         [](const auto& a) {
             std::pair<int, std::wstring> row = waitRow(a[0], a[1], a[2]);
             HWND list = control(a[0]);
             if (!IsWindowEnabled(list)) fail(L"control " + a[0] + L" is disabled");
             return rowJson(row, selectRow(list, row.first));
         }},
        {L"settext", 2,
         [](const auto& a) {
             HWND edit = control(a[0]);
             if (!ask(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[1].c_str()))) fail(L"WM_SETTEXT refused");
             return jsonString(textOf(edit));
         }},
        {L"boxes", 0,
         [](const auto&) {
             std::string out = "[";
             std::vector<HWND> boxes = openBoxes();
             for (std::size_t i = 0; i < boxes.size(); ++i) out += (i ? ", " : "") + boxJson(boxes[i]);
             return out + "]";
         }},
        {L"wait-box", 2,
         [](const auto& a) {
             std::wregex wanted = pattern(a[0]);
             std::wstring last = L"no box";
             HWND box = waitFor<HWND>(parseSeconds(a[1]), L"no box showed /" + a[0] + L"/", last,
                                      [&]() -> std::optional<HWND> {
                                          last = L"no box";
                                          for (HWND box : openBoxes()) {
                                              std::wstring caption = textOf(box), text = boxText(box);
                                              if (std::regex_search(caption, wanted) || std::regex_search(text, wanted)) {
                                                  return box;
                                              }
                                              last = caption + L": " + text;
                                          }
                                          return std::nullopt;
                                      });
             return boxJson(box);
         }},
        {L"box-settext", 2,
         [](const auto& a) {
             int id = parseInt(a[0]);
             for (HWND box : openBoxes()) {
                 if (HWND field = editIn(box, id)) {
                     if (!ask(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[1].c_str()))) fail(L"WM_SETTEXT refused");
                     return boxJson(box);
                 }
             }
             fail(L"no open box has an edit field with the id " + a[0]);
         }},
        {L"answer-box", 1,
         [](const auto& a) {
             int id = buttonId(a[0]);
             for (HWND box : openBoxes()) {
                 HWND button = GetDlgItem(box, id);
                 if (button == nullptr) continue;
                 std::string shown = boxJson(box);
                 // Posted: the box's own loop takes it, whatever the program does next.
                 if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button))) {
                     fail(L"cannot post to the box");
                 }
                 std::wstring last = L"box still open";
                 waitFor<bool>(10, L"the box did not close", last, [box]() -> std::optional<bool> {
                     if (!IsWindow(box) || !IsWindowVisible(box)) return true;
                     return std::nullopt;
                 });
                 return shown;
             }
             fail(L"no open box has the button " + a[0]);
         }},
        {L"shot", 1,
         [](const auto& a) {
             HWND window = requireMainWindow();
             // Whatever the program still has to paint, it paints first.
             RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
             ask(window, WM_NULL, 0, 0);
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             saveShot(window, a[0]);
             return jsonString(a[0]);
         }},
        {L"dump", 0,
         [](const auto&) {
             std::string out = "[";
             std::vector<HWND> children = childrenOf(requireMainWindow());
             for (std::size_t i = 0; i < children.size(); ++i) {
                 HWND child = children[i];
                 std::wstring className = lower(classOf(child));
                 out += (i ? ", " : "");
                 out += "{\"index\": " + std::to_string(i + 1) + ", \"id\": " + std::to_string(GetDlgCtrlID(child)) +
                        ", \"class\": " + jsonString(className) +
                        ", \"enabled\": " + (IsWindowEnabled(child) ? "true" : "false") +
                        ", \"text\": " + jsonString(textOf(child));
                 if (className == L"listbox" || className == L"combobox") {
                     out += ", \"lines\": " + jsonList(linesOf(child)) +
                            ", \"selected\": " + std::to_string(selectedOf(child));
                 }
                 out += "}";
             }
             return out + "]";
         }},
        {L"close", 0,
         [](const auto&) {
             if (!PostMessageW(requireMainWindow(), WM_CLOSE, 0, 0)) fail(L"cannot post WM_CLOSE");
             return std::string("null");
         }},
    };
    return table;
}

const Command* findCommand(const std::wstring& name) {
    for (const Command& command : commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; wide != nullptr && i < count; ++i) out.emplace_back(wide[i]);
    if (wide != nullptr) LocalFree(wide);
    return out;
}

int run() {
    std::vector<std::wstring> args = arguments();
    if (args.empty()) return 2;
    FILE* out = _wfopen(args[0].c_str(), L"wb");
    if (out == nullptr) return 2;
    // One line per command; `error` is UTF-8.
    auto report = [out](const std::vector<std::wstring>& words, const std::string& result, const std::string& error) {
        bool ok = error.empty();
        std::string line = "{\"command\": " + jsonList(words) + ", \"ok\": " + (ok ? "true" : "false") +
                           ", \"result\": " + (ok ? result : "null") + ", \"error\": " + jsonUtf8(error) + "}\n";
        std::fputs(line.c_str(), out);
        std::fflush(out);
    };

    int code = 0;
    for (std::size_t at = 1; at < args.size() && code == 0;) {
        const Command* command = findCommand(args[at]);
        std::size_t take = command != nullptr ? command->arguments : 0;
        auto first = args.begin() + static_cast<std::ptrdiff_t>(at);
        auto last = args.begin() + static_cast<std::ptrdiff_t>(std::min(args.size(), at + 1 + take));
        std::vector<std::wstring> words(first, last);
        at += 1 + take;
        std::string error;
        std::string result;
        if (command == nullptr) {
            error = "unknown command " + utf8(words[0]);
        } else if (words.size() != take + 1) {
            error = "command " + utf8(words[0]) + " needs " + std::to_string(take) + " argument(s)";
        } else {
            try {
                result = command->run(std::vector<std::wstring>(words.begin() + 1, words.end()));
            } catch (const std::exception& failure) {
                error = failure.what();
                if (error.empty()) error = "failed";
            }
        }
        report(words, result, error);
        if (!error.empty()) code = 1;
    }
    std::fclose(out);
    return code;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (...) {
        return 2;
    }
}
