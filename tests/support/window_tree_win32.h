// Reading windows of this or another process for Windows tests: class names,
// texts, the tree of child windows and the texts of a message box.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cwctype>
#include <string>
#include <vector>

namespace ambrix::testsupport {

inline std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

inline std::wstring classOf(HWND hwnd) {
    wchar_t name[256]{};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The text of a window of this process (GetWindowTextW does not ask another
// process's window for its text).
inline std::wstring ownWindowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The text of a window of any process, up to 2047 units: another process's
// window answers with its caption, which is a static control's text.
inline std::wstring windowText(HWND hwnd) {
    wchar_t text[2048]{};
    GetWindowTextW(hwnd, text, 2048);
    return text;
}

// The direct children of `parent`, in creation order.
inline std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// Every window below `parent`, depth first.
inline std::vector<HWND> descendantsOf(HWND parent) {
    std::vector<HWND> all;
    for (HWND child : childrenOf(parent)) {
        all.push_back(child);
        std::vector<HWND> below = descendantsOf(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// The texts of a message box's static controls (the icon's is empty), in
// creation order, joined by " | ".
inline std::wstring staticTexts(HWND box) {
    std::wstring text;
    for (HWND child : childrenOf(box)) {
        if (lower(classOf(child)) != L"static") continue;
        std::wstring part = windowText(child);
        if (part.empty()) continue;
        if (!text.empty()) text += L" | ";
        text += part;
    }
    return text;
}

}  // namespace ambrix::testsupport
