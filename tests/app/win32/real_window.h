// The real window under Wine, as the window tests build it: a Window record on
// the real controls and shell, with discovery, the receiver and the settings
// faked, and the helpers that read it back through Windows itself. Needs a
// display (Xvfb).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/controls_win32.h"
#include "app/fake_controls.h"
#include "app/shell_win32.h"
#include "app/tray_win32.h"
#include "app/window.h"
#include "app/window_win32.h"
#include "i18n/catalog.h"
#include "sendqueue/manager.h"
#include "support/temp_folder.h"
#include "support/window_tree_win32.h"

namespace ambrix::i18n::shipped {
extern const unsigned char kShippedLanguageDe[];
extern const std::size_t kShippedLanguageDeSize;
}  // namespace ambrix::i18n::shipped

namespace ambrix::app::testing {

inline HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }
inline Handle toHandle(HWND hwnd) { return reinterpret_cast<Handle>(hwnd); }
inline Handle thisModule() { return reinterpret_cast<Handle>(GetModuleHandleW(nullptr)); }

using testsupport::childrenOf;
using testsupport::classOf;
using testsupport::lower;
using testsupport::ownWindowText;

// A child's rectangle in its parent's client coordinates.
inline Rect rectInParent(HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

inline Size clientSize(HWND hwnd) {
    RECT rect{};
    GetClientRect(hwnd, &rect);
    return {rect.right, rect.bottom};
}

inline Size outerSize(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// What the frame adds to the client area, as the window has it now.
inline Size frameSize(HWND hwnd) {
    const Size outer = outerSize(hwnd), client = clientSize(hwnd);
    return {outer.width - client.width, outer.height - client.height};
}

// Gives the window a client area of `client`, with the frame it has.
inline void setClientSize(HWND hwnd, Size client, Point at = {0, 0}) {
    const Size frame = frameSize(hwnd);
    SetWindowPos(hwnd, nullptr, at.x, at.y, client.width + frame.width, client.height + frame.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

inline LOGFONTW fontInfo(Handle font) {
    LOGFONTW info{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof info, &info);
    return info;
}

// Dispatches whatever waits in this thread's queue; true when WM_QUIT was
// among it, with its exit code in `quitCode`.
inline bool drainMessages(WPARAM* quitCode = nullptr) {
    bool quit = false;
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            if (quitCode != nullptr) *quitCode = message.wParam;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

// Discovery that fails with an exception in every call but refresh, counting
// its closes in `state`.
class FailingDiscovery final : public Discovery {
public:
    explicit FailingDiscovery(std::shared_ptr<DiscoveryState> state) : state_(std::move(state)) {}
    netlan::ScanSnapshot snapshot() const override { throw std::runtime_error("snapshot failed"); }
    void refresh() override {}
    void close() override {
        ++state_->closes;
        throw std::runtime_error("close failed");
    }

private:
    std::shared_ptr<DiscoveryState> state_;
};

inline const Screen kScreen96{96, {0, 0, 1280, 1024}};

// The whole screen as the system has it (under Xvfb the work area), at `dpi`.
inline Screen wholeScreenAt(int dpi) {
    return {dpi, {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
}

// Whether the whole screen holds the window at `dpi` at the size it opens
// with, with its margin: Windows keeps a new window within the screen's size
// whatever it asks for, so a 144-DPI window needs a real screen this large
// (scripts/test gives the window tests one).
inline bool screenHolds(int dpi) {
    const Size outer = preferredOuterSize(dpi);
    return outer.width <= GetSystemMetrics(SM_CXSCREEN) - kFitMargin &&
           outer.height <= GetSystemMetrics(SM_CYSCREEN) - kFitMargin;
}

// The laptop screens the window must fit at full text size: 1366 × 768 at
// 100 % beside a 40-pixel taskbar, and 1920 × 1080 at 150 % beside a 72-pixel
// one.
inline const Screen kLaptop96{96, {0, 0, 1366, 728}};
inline const Screen kFullHd144{144, {0, 0, 1920, 1008}};

// A real window as start-up makes it, on the real controls and shell, with
// discovery, the receiver and the settings file faked, and its window once
// `build` has run. The class is unregistered afterwards so that every test
// builds afresh.
class RealWindow : public ::testing::Test {
protected:
    RealWindow() : controls(thisModule()) {
        start.settings = {.instanceId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                          .deviceId = "123456",
                          .deviceName = "Test PC",
                          .language = "en",
                          .receiveFolder = ""};
        start.defaultReceiveFolder = receiveRoot.text() + "\\Ambrix";
        start.catalog = i18n::Catalog::load("");
        start.language = start.catalog->select("en");
        discovery->snapshot.status = i18n::msg("scan.on");
    }
    ~RealWindow() override {
        if (window_ && window_->hwnd() != 0 && IsWindow(hwnd())) DestroyWindow(hwnd());
        drainMessages();
        UnregisterClassW(L"AmbrixNativeWindow", GetModuleHandleW(nullptr));
        setProcessWindow(nullptr);
    }

    // The window record, made now if it was not yet.
    Window& window() {
        if (!window_) make();
        return *window_;
    }
    void build(const Screen& screen) {
        Error error = create(window(), screen);
        ASSERT_FALSE(error) << error.text();
        ASSERT_TRUE(IsWindow(hwnd()));
    }
    HWND hwnd() { return toHwnd(window().hwnd()); }
    // The window's control `id`.
    HWND control(int id) { return toHwnd(window().control(id)); }
    // build, after taking down the window and record a previous build made.
    void rebuild(const Screen& screen) {
        if (window_) {
            if (IsWindow(hwnd())) DestroyWindow(hwnd());
            drainMessages();
            UnregisterClassW(L"AmbrixNativeWindow", GetModuleHandleW(nullptr));
            setProcessWindow(nullptr);
            window_.reset();
        }
        build(screen);
    }
    // Starts discovery, showing what `discovery` holds.
    void discover(std::vector<netlan::Device> devices = {}) {
        discovery->snapshot.devices = std::move(devices);
        window().send().startDiscovery();
    }
    // Switches receiving on through the receive button's command.
    void receive() {
        window().receive().toggleReceiver();
        ASSERT_TRUE(receiverState) << "the receiver did not start";
    }
    sendqueue::Manager& queue() {
        window();
        return *queue_;
    }
    std::string selectedKey() { return chosenReceiverKey(window()); }

    // Every child against the window's layout, scaled to its DPI and placed
    // for its client size.
    void expectLayout() {
        std::vector<HWND> children = childrenOf(hwnd());
        const std::vector<ControlRow> rows = window().layout();
        const Size client = clientSize(hwnd());
        const int extraWidth = client.width - window().px(kMinClientWidth);
        const int extraHeight = client.height - window().px(kMinClientHeight);
        ASSERT_EQ(children.size(), rows.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "control #" << i + 1);
            const ControlRow& expected = rows[i];
            HWND child = children[i];
            std::wstring className = lower(classOf(child));
            EXPECT_EQ(className, lower(u16(expected.className)));
            EXPECT_EQ(GetDlgCtrlID(child), expected.id);

            // Enabling is state, not layout; a list box's scroll bits say
            // which bars show now; a combo box moves WS_VSCROLL to its list.
            DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & ~WS_DISABLED;
            DWORD want = expected.style | WS_CHILD | WS_VISIBLE;
            // "Allow…" shows only while the firewall blocks: showing it is state too.
            if (expected.id == ReceivePanel::kAllowButton) {
                style &= ~WS_VISIBLE;
                want &= ~WS_VISIBLE;
            }
            if (className == L"listbox") {
                style &= ~(WS_VSCROLL | WS_HSCROLL);
                want &= ~(WS_VSCROLL | WS_HSCROLL);
            }
            if (className == L"combobox") want &= ~WS_VSCROLL;
            EXPECT_EQ(style, want) << std::hex << style << " want " << want;

            bool etched = expected.style == SS_ETCHEDHORZ;
            DWORD exStyle = static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE));
            EXPECT_EQ(exStyle, expected.exStyle | (etched ? WS_EX_STATICEDGE : 0)) << std::hex << exStyle;

            // Wine makes an etched line 2 high at every DPI and gives it the
            // static edge's pixel on either side, but only when it creates
            // it; moved, it has the size given. A combo box reports its
            // closed height, not its list's.
            Rect rect = rectInParent(child);
            const Placement at = placeRow(expected, window().dpi(), extraWidth, extraHeight);
            EXPECT_EQ(rect.left, at.x);
            EXPECT_EQ(rect.top, at.y);
            if (etched) {
                EXPECT_TRUE(rect.width() == at.width || rect.width() == at.width + 2) << rect.width();
                EXPECT_TRUE(rect.height() == 2 || rect.height() == at.height) << rect.height();
            } else if (className != L"combobox") {
                EXPECT_EQ(rect.width(), at.width);
                EXPECT_EQ(rect.height(), at.height);
            } else {
                EXPECT_EQ(rect.width(), at.width);
            }
        }
    }

    // Paints the shown window at once, everything included.
    void paint() {
        ShowWindow(hwnd(), SW_SHOWNORMAL);
        UpdateWindow(hwnd());
        RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        drainMessages();
    }

    // The painted client area, 32-bit top-down BGRA.
    std::vector<std::uint32_t> capture(Size size) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), size.width, -size.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC screen = GetDC(hwnd());
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, size.width, size.height, screen, 0, 0, SRCCOPY);
        GdiFlush();
        std::vector<std::uint32_t> pixels(static_cast<std::uint32_t*>(bits),
                                          static_cast<std::uint32_t*>(bits) + size.width * size.height);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(hwnd(), screen);
        return pixels;
    }

    testsupport::TempFolder receiveRoot{"ambrix-real-window-"};
    Win32Controls controls;
    // What the window starts with; a test changes it before the window is made.
    WindowStart start;
    std::shared_ptr<DiscoveryState> discovery = std::make_shared<DiscoveryState>();
    // Discovery fails in every call from the next start of discovery on.
    bool discoveryFails = false;
    std::shared_ptr<ReceivingState> receiverState;
    // The send queue's transfers: real ones unless a test sets this before
    // the window is made; then each is a fake the test ends by hand.
    std::optional<FakeSenders> fakeSenders;
    // The steady clock the window reads: the system's unless a test sets it.
    std::optional<SteadyClock::time_point> clock;
    // Whether the window gets the real notification-area icon (none unless a
    // test sets this before the window is made).
    bool trayIcon = false;
    // What the firewall says while receiving (unset: never asked) and the
    // fix's launcher (null: none); both run at once on the GUI thread here.
    std::function<std::optional<FirewallBlock>(bool includePublic)> checkFirewall;
    desktop::ElevatedLauncher* launcher = nullptr;

private:
    void make() {
        WindowServices services{.controls = controls, .shell = win32Shell()};
        services.saveSettings = [](const config::Config&) { return Error{}; };
        services.receiving.startReceiver = [this](const ReceiverSettings&, const storage::PreparedFolder&)
            -> Result<std::unique_ptr<Receiving>> {
            receiverState = std::make_shared<ReceivingState>();
            receiverState->state = {.active = true, .status = i18n::msg("receive.off"),
                                    .progress = i18n::msg("receive.initial")};
            return std::unique_ptr<Receiving>(std::make_unique<FakeReceiving>(receiverState));
        };
        services.clock = [this] { return clock ? *clock : SteadyClock::now(); };
        if (checkFirewall) {
            services.receiving.firewall.check = [this](bool includePublic) { return checkFirewall(includePublic); };
        }
        services.receiving.firewall.launcher = launcher;
        services.receiving.firewall.executable = "C:\\Apps\\File sharing with Corvenna.exe";
        services.receiving.firewall.runTask = [](std::function<void()> task) {
            task();
            return Error();
        };
        if (trayIcon) services.tray.area = &win32NotificationArea();
        auto manager = fakeSenders ? std::make_unique<sendqueue::Manager>([factory = fakeSenders->factory()] {
            return std::make_unique<sendqueue::Queue>(factory);
        })
                                   : std::make_unique<sendqueue::Manager>();
        queue_ = manager.get();
        services.sending.queue = std::move(manager);
        services.sending.startDiscovery = [this]() -> std::unique_ptr<Discovery> {
            if (discoveryFails) return std::make_unique<FailingDiscovery>(discovery);
            return std::make_unique<FakeDiscovery>(discovery);
        };
        window_ = std::make_unique<Window>(std::move(services), start);
        setProcessWindow(window_.get());
    }

    std::unique_ptr<Window> window_;
    sendqueue::Manager* queue_ = nullptr;
};

// Saves 32-bit top-down pixels as a BMP file, opaque; false when it cannot be
// written.
inline bool saveBitmap(const std::wstring& file, std::vector<std::uint32_t> pixels, Size size) {
    BITMAPFILEHEADER fileHeader{};
    BITMAPINFOHEADER header{sizeof header, size.width, -size.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // GDI leaves the fourth byte mostly 0; viewers would read it as alpha.
    for (std::uint32_t& pixel : pixels) pixel |= 0xFF000000u;
    DWORD imageBytes = static_cast<DWORD>(pixels.size() * 4);
    fileHeader.bfType = 0x4D42;
    fileHeader.bfOffBits = sizeof fileHeader + sizeof header;
    fileHeader.bfSize = fileHeader.bfOffBits + imageBytes;
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(pixels.data()), imageBytes);
    return out.good();
}

// The built-in languages and the German sample the package ships, loaded
// from a language folder of their own as the program loads them.
class WithGerman {
public:
    WithGerman() {
        std::ofstream(folder_.path() / "de.json", std::ios::binary)
            .write(reinterpret_cast<const char*>(i18n::shipped::kShippedLanguageDe),
                   static_cast<std::streamsize>(i18n::shipped::kShippedLanguageDeSize));
        catalog = i18n::Catalog::load(folder_.text());
    }
    // English, Russian and German, in the list's order.
    std::shared_ptr<const i18n::Catalog> catalog;

private:
    testsupport::TempFolder folder_{"ambrix-window-languages-"};
};

// Answers the first message box of this process with `button` from another
// thread, as a user would, and keeps its text.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int button) {
        thread_ = std::thread([this, button] {
            for (int tries = 0; tries < 500; ++tries) {
                // The box exists before its texts and buttons: answer it once it shows.
                HWND box = FindWindowW(L"#32770", nullptr);
                if (box != nullptr && IsWindowVisible(box)) {
                    text_ = dialogText(box);
                    PostMessageW(box, WM_COMMAND, button, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
    ~BoxAnswerer() { join(); }
    const std::wstring& text() {
        join();
        return text_;
    }

private:
    static std::wstring dialogText(HWND box) {
        std::wstring all;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            all += ownWindowText(child);
            all += L"\n";
        }
        return all;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::thread thread_;
    std::wstring text_;
};

// The width a push button's caption takes in the button's own font.
inline int captionWidth(HWND button, const std::wstring& caption) {
    HDC dc = GetDC(button);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
    RECT box{};
    // As the button draws it: one line, "&" marking the access key.
    DrawTextW(dc, caption.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    return box.right;
}

// `count` receivers, "Phone A" (key-0) onwards.
inline std::vector<netlan::Device> phones(int count) {
    std::vector<netlan::Device> devices;
    for (int i = 0; i < count; ++i) {
        netlan::Device device;
        device.key = "key-" + std::to_string(i);
        device.id = "id-" + std::to_string(i);
        device.name = std::string("Phone ") + static_cast<char>('A' + i);
        device.ip = "198.51.100." + std::to_string(20 + i);
        device.port = 1;
        device.localIp = "198.51.100.1";
        device.interfaceName = "eth";
        devices.push_back(device);
    }
    return devices;
}

}  // namespace ambrix::app::testing
