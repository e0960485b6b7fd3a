// The notification-area icon of a real window under Wine: every call of
// Shell_NotifyIconW as the test seam records it, the icon's messages routed
// to the tray, closing to the notification area and back, the end of the
// session, and the menu read back while it is open. Needs a display (Xvfb).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/controls_win32.h"
#include "app/shell_win32.h"
#include "app/tray_win32.h"
#include "app/window.h"
#include "app/window_win32.h"
#include "app/win32/real_window.h"
#include "i18n/catalog.h"
#include "support/temp_folder.h"

namespace ambrix::app {
namespace {

// The icon's message as the shell sends it with version 4.
LRESULT trayEvent(HWND hwnd, UINT event, int x = 40, int y = 700) {
    return SendMessageW(hwnd, kTrayMessage, MAKEWPARAM(x, y), MAKELPARAM(event, kTrayIconId));
}

// The real window with its notification-area icon, started as start-up
// starts it, every Shell_NotifyIconW call recorded.
class TrayOnWine : public testing::RealWindow {
protected:
    TrayOnWine() {
        trayIcon = true;
        tray_testing::recordNotifyCalls([this](const tray_testing::NotifyCall& call) { calls.push_back(call); });
    }
    ~TrayOnWine() override { tray_testing::recordNotifyCalls({}); }

    void build() {
        RealWindow::build(testing::kScreen96);
        window().start({});
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> made;
        for (const tray_testing::NotifyCall& call : calls) made.push_back(call.operation);
        return made;
    }

    std::vector<tray_testing::NotifyCall> calls;
};

TEST_F(TrayOnWine, TheIconItsTipAndANoticeReachTheShellAndTheIconGoesWithTheWindow) {
    build();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "add");
    EXPECT_TRUE(calls[0].succeeded);
    EXPECT_EQ(calls[0].flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP), static_cast<std::uint32_t>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(calls[0].tip, "File sharing with Corvenna\nReceiving is off");
    EXPECT_EQ(calls[1].operation, "version");
    EXPECT_TRUE(window().tray().iconShown());

    window().tray().reportProblem(i18n::msg("tray.start_error", "error", makeError("no port")));
    ASSERT_EQ(calls.back().operation, "modify");
    EXPECT_TRUE(calls.back().succeeded);
    EXPECT_EQ(calls.back().title, "File sharing with Corvenna");
    EXPECT_EQ(calls.back().text, "Receiving did not start: no port");
    EXPECT_EQ(calls.back().infoFlags, static_cast<std::uint32_t>(NIIF_WARNING | 0x80)) << "quiet hours respected";

    // Explorer restarted: the icon comes back (taken over when the area kept it).
    calls.clear();
    SendMessageW(hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    std::vector<std::string> again = operations();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front(), "add");
    EXPECT_EQ(again.back(), "version");
    EXPECT_TRUE(calls[calls.size() - 2].succeeded) << "neither added nor taken over";

    calls.clear();
    DestroyWindow(hwnd());
    EXPECT_EQ(operations(), std::vector<std::string>{"delete"});
    EXPECT_TRUE(calls[0].succeeded);
}

TEST_F(TrayOnWine, ClosingWithTheOptionHidesTheWindowAndTheIconBringsItBack) {
    start.settings.keepRunningWhenClosed = true;
    build();
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    calls.clear();
    EXPECT_EQ(SendMessageW(hwnd(), WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(IsWindow(hwnd()));
    EXPECT_FALSE(IsWindowVisible(hwnd()));
    ASSERT_EQ(calls.size(), 1u) << "the notice of the first hide";
    EXPECT_EQ(calls[0].title, "Still running");
    EXPECT_EQ(calls[0].infoFlags & NIIF_USER, static_cast<std::uint32_t>(NIIF_USER)) << "with the program's icon";

    trayEvent(hwnd(), NIN_SELECT);
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    ShowWindow(hwnd(), SW_HIDE);
    trayEvent(hwnd(), NIN_KEYSELECT);
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    ShowWindow(hwnd(), SW_HIDE);
    trayEvent(hwnd(), NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(IsWindowVisible(hwnd())) << "the hide notice's click shows the window";

    // The session ends: no question, the window goes and the icon with it.
    calls.clear();
    SendMessageW(hwnd(), WM_ENDSESSION, TRUE, 0);
    EXPECT_FALSE(IsWindow(hwnd()));
    EXPECT_EQ(operations(), std::vector<std::string>{"delete"});
}

// What the open menu holds, read from inside its own modal loop, which a
// timer of this thread then ends.
struct OpenMenu {
    std::vector<std::wstring> lines;  // "-" for a separator, "[x] " before a checked item
    bool seen = false;
};
OpenMenu openMenu;

void CALLBACK readMenuAndEnd(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr) return;
    KillTimer(nullptr, timer);
    auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_SEPARATOR) {
            openMenu.lines.emplace_back(L"-");
            continue;
        }
        wchar_t text[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        openMenu.lines.push_back(std::wstring(state & MF_CHECKED ? L"[x] " : L"") +
                                 std::wstring(state & MF_GRAYED ? L"(off) " : L"") + text);
    }
    openMenu.seen = true;
    EndMenu();
}

TEST_F(TrayOnWine, TheContextMenuShowsTheItemsInGroupsWithTheirChecks) {
    start.settings.startWithWindows = true;
    build();
    openMenu = {};
    SetTimer(nullptr, 0, 100, readMenuAndEnd);
    trayEvent(hwnd(), WM_CONTEXTMENU, 200, 700);
    ASSERT_TRUE(openMenu.seen) << "no menu opened";
    EXPECT_EQ(openMenu.lines, (std::vector<std::wstring>{
                                  L"&Open", L"-", L"&Receive files", L"Open the receive &folder",
                                  L"(off) Recently re&ceived", L"-",
                                  L"[x] Start with &Windows",
                                  L"&Keep running in the notification area when the window is closed", L"-", L"&Quit"}));
    EXPECT_TRUE(IsWindow(hwnd())) << "closing the menu chose nothing";
}

}  // namespace
}  // namespace ambrix::app
