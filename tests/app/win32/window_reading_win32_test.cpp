// What a user reads on the real window under Wine, in English, Russian and the
// German sample, at 96 and 144 DPI: every status text the window can show
// fits its area, measured as the label draws it; every access key reaches its
// control; a screen reader finds each input's name; the keyboard starts in
// the most useful control; batches that stop together are told in one box;
// and the window sending and stopped, painted in each language (saved as
// BMPs when AMBRIX_WINDOW_SHOTS names a folder).
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/plain_text.h"
#include "app/reachable.h"
#include "app/send_progress.h"
#include "app/win32/real_window.h"
#include "base/path.h"

namespace ambrix::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The box `text` takes in `control` as a static control draws it: its font,
// its width, words wrapped, "&" an access key unless the label has
// SS_NOPREFIX.
SIZE drawnSize(HWND control, const std::wstring& text) {
    RECT client{};
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT box{0, 0, client.right, 0};
    UINT flags = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT;
    if (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) flags |= DT_NOPREFIX;
    DrawTextW(dc, text.c_str(), -1, &box, flags);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {box.right, box.bottom};
}

// Everything a status line may hold, with arguments as long as they get in
// use: a receiver's and a file's name of some length, a second adapter, the
// largest counts and sizes, and the system's own texts of the failures users
// meet most (each said plainly before it).
struct StatusText {
    int control;
    i18n::Message text;
};

std::vector<StatusText> statusTexts() {
    const std::string file = "Holiday photos 2024 (edited).jpg";
    const std::string receiver = "Pixel 8 Pro #482913";
    const std::string adapter = "Ethernet 2";
    const std::string local = "192.168.178.25";
    const std::string place = adapter + " (" + local + ")";
    auto system = [](long code, const char* operation) {
        return systemError(code, std::string(operation) + ": " + systemErrorText(code));
    };
    const Error reset = system(WSAECONNRESET, "wsasend");
    const Error refused = system(WSAECONNREFUSED, "connect");
    const Error timedOut = system(WSAETIMEDOUT, "connect");
    const Error unreachable = system(WSAEHOSTUNREACH, "connect");
    const Error inUse = system(WSAEADDRINUSE, "bind");
    const Error refusedBind = system(WSAEACCES, "bind");
    const Error notFound = operationError("open", "C:\\Users\\Anna\\Pictures\\" + file, ERROR_FILE_NOT_FOUND);
    const Error denied = operationError("open", "C:\\Users\\Anna\\Pictures\\" + file, ERROR_ACCESS_DENIED);
    const Error diskFull = operationError("write", "D:\\Received\\" + file, ERROR_DISK_FULL);
    const i18n::Bytes big{9'876'543'210};

    std::vector<StatusText> texts;
    auto add = [&texts](int control, i18n::Message text) { texts.push_back({control, std::move(text)}); };

    for (i18n::Message status : {
             i18n::msg("receive.off"), i18n::msg("receive.starting"),
             i18n::msg("receive.tcp_start_error", "error", placeError(place, inUse)),
             i18n::msg("receive.tcp_starting_discovery"), i18n::msg("receive.tcp_error", "error", reset),
             i18n::msg("receive.advertise_error", "error", placeError(place, unreachable)),
             i18n::msg("receive.advertise_unavailable", "error", placeError(place + " UDP", refusedBind)),
             i18n::msg("receive.advertise_limited", "port", 49731),
             i18n::msg("receive.route_partial", "working", 3, "failed", 1, "error", placeError(place, inUse)),
             i18n::msg("receive.on", "name", "Büro-PC im Erdgeschoss #123456", "port", 49731),
             i18n::msg("receive.phones_find", "name", "Büro-PC im Erdgeschoss #123456", "addresses",
                       addressList({"192.168.178.125", "172.16.100.200", "10.100.200.250"})),
             i18n::msg("receive.firewall_blocks", "network", i18n::msg("firewall.public")),
             i18n::msg("receive.firewall_blocks", "network", i18n::msg("firewall.domain")),
             // The longest network name shown, in wide letters.
             i18n::msg("receive.firewall_blocks", "network",
                       i18n::msg("firewall.network_public", "name", std::string(kShownNetworkName - 1, 'W') + "…")),
             i18n::msg("receive.firewall_blocks", "network",
                       i18n::msg("firewall.network_domain", "name", "Büro-Netzwerk Erdgeschoss Ost 5 GHz")),
         }) {
        add(ReceivePanel::kReceiveStatus, status);
    }
    for (i18n::Message note : {
             i18n::msg("firewall.not_admin"), i18n::msg("firewall.allowing"), i18n::msg("firewall.allowed"),
             i18n::msg("firewall.still_blocked"), i18n::msg("firewall.cancelled"), i18n::msg("firewall.change_failed"),
             i18n::msg("firewall.command_refused"), i18n::msg("firewall.command_code", "code", 3221225477u),
             i18n::msg("firewall.start_error", "error", system(ERROR_ACCESS_DENIED, "start as administrator")),
             i18n::msg("firewall.unfinished", "seconds", 120),
         }) {
        add(ReceivePanel::kReceiveProgress, note);
    }
    for (i18n::Message progress : {
             i18n::msg("receive.initial"), i18n::msg("receive.waiting"),
             i18n::msg("receive.progress", "name", file, "size", big),
             i18n::msg("receive.saved", "name", file, "size", big),
             i18n::msg("receive.saved_inert", "name", "Holiday photos 2024 (edited).url.txt", "size", big,
                       "extension", ".txt"),
             i18n::msg("receive.file_error", "error", i18n::wrapError("error.file_save", diskFull)),
             i18n::msg("receive.file_error", "error", i18n::wrapError("error.file_create", denied)),
             i18n::msg("receive.file_error", "error", i18n::newError("error.hash")),
             i18n::msg("receive.file_error", "error", i18n::newError("error.sender_too_slow", "size", i18n::Bytes{65536})),
             i18n::msg("receive.file_error", "error", reset),
             i18n::msg("receive.ack_failed"),
         }) {
        add(ReceivePanel::kReceiveProgress, progress);
    }
    for (const char* note : {"folder.hint", "folder.applied", "folder.unsaved"}) add(ReceivePanel::kFolderNote, i18n::msg(note));
    for (const char* key : {"context.off", "context.on", "context.other", "context.status_error"}) {
        add(MenuPanel::kMenuStatus, i18n::msg(key));
    }

    auto batch = [&](i18n::Message status) {
        return i18n::msg("queue.batch_status", "name", receiver, "interface", adapter, "local", local, "status",
                         std::move(status));
    };
    auto stopped = [&](Error error) {
        return batch(i18n::msg("queue.stopped", "name", file, "completed", 999, "status",
                               i18n::msg("send.error", "error", std::move(error))));
    };
    for (i18n::Message status : {
             i18n::msg("send.initial"), i18n::msg("queue.ready"), i18n::msg("send.receiver_gone"),
             i18n::msg("queue.parallel_limit", "count", 64), i18n::msg("queue.stopped_summary", "count", 1000),
             overallStatus({.batches = 64, .pending = 1000, .filesDone = 999, .filesTotal = 1000,
                            .bytes = {9'876'543'210, 9'999'999'999}, .bytesPerSecond = 1234.5}),
             overallStatus({.batches = 64, .pending = 1000, .filesDone = 999, .filesTotal = 1000,
                            .bytes = {9'876'543'210, 9'999'999'999}}),
             batch(i18n::msg("queue.preparing", "count", 1000, "name", receiver)),
             batch(i18n::msg("queue.sending", "number", 999, "total", 1000, "status",
                             i18n::msg("send.progress_known", "name", file, "done", big, "total", big, "percent", 99))),
             batch(i18n::msg("queue.sending", "number", 999, "total", 1000, "status",
                             i18n::msg("send.connecting", "name", receiver))),
             batch(i18n::msg("queue.sending", "number", 999, "total", 1000, "status", i18n::msg("send.waiting"))),
             batch(i18n::msg("queue.finishing", "count", 1000)), batch(i18n::msg("queue.finished", "count", 1000)),
             batch(i18n::msg("queue.cancelled", "completed", 999, "remaining", 1000)),
             stopped(reset), stopped(refused), stopped(timedOut), stopped(unreachable), stopped(notFound),
             stopped(denied), stopped(i18n::newError("error.remote", "message",
                                                     "Could not save the file: There is not enough space on the disk.")),
             stopped(i18n::wrapError("error.file_changed", makeError("the file grew from 1048576 to 2097152 bytes"))),
         }) {
        add(SendPanel::kSendStatus, status);
    }
    add(Window::kSubtitle, i18n::msg("app.subtitle"));
    add(Window::kFooter, i18n::msg("footer"));
    add(Window::kIdText, i18n::msg("device.id_label", "id", "123456"));
    add(SendPanel::kQueueHeading, i18n::msg("queue.heading", "count", 1000));
    return texts;
}

// The scan line as the window writes it, for each status of discovery, with a
// receiver selected.
std::vector<i18n::Message> scanStatuses() {
    const Error unreachable = systemError(WSAENETUNREACH, "sendto: " + systemErrorText(WSAENETUNREACH));
    const Error placed = placeError("Wi-Fi (192.168.178.25)", unreachable);
    return {i18n::msg("scan.starting"), i18n::msg("scan.refreshing"), i18n::msg("scan.no_interfaces"),
            i18n::msg("scan.partial", "working", 3, "failed", 1, "error", placed), i18n::msg("scan.on"),
            i18n::msg("scan.error_retry", "error", placed), i18n::msg("scan.send_error", "error", placed)};
}

netlan::Device longReceiver() {
    return {.key = "key-long", .id = "id-long", .name = "Pixel 8 Pro #482913", .ip = "192.168.178.31", .port = 1,
            .localIp = "192.168.178.25", .interfaceIndex = 12, .interfaceName = "Ethernet 2"};
}

class ReadingTheWindow : public RealWindow {
protected:
    ReadingTheWindow() { start.catalog = languages.catalog; }

    // The window rebuilt on `screen` in each language of the catalogue in turn.
    void inEveryLanguageOn(const Screen& screen, const std::function<void(const i18n::Language&)>& check) {
        rebuild(screen);
        const int dpi = screen.reportedDpi;
        ASSERT_EQ(window().dpi(), dpi);
        for (const auto& language : languages.catalog->list()) {
            SCOPED_TRACE(::testing::Message() << language->code << " at " << dpi << " DPI");
            window().setLanguage(language);
            window().applyLocale();
            check(*language);
        }
    }

    WithGerman languages;
};

// Nothing a status line shows is cut off: every text, of every language, on
// a 1366 × 768 screen at 96 DPI and a 1920 × 1080 one at 144 DPI, fits its
// label's width and height as the label draws it. The
// tallest text of each label is recorded as a property.
TEST_F(ReadingTheWindow, EveryStatusTextFitsItsAreaInEveryLanguageAtBothDpis) {
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    ASSERT_EQ(languages.catalog->list().size(), 3u);
    const std::vector<StatusText> texts = statusTexts();
    for (const Screen& screen : {kLaptop96, kFullHd144}) {
        const int dpi = screen.reportedDpi;
        std::map<int, int> tallest;
        inEveryLanguageOn(screen, [&](const i18n::Language& language) {
            auto expectFits = [&](int id, const std::string& text) {
                HWND label = control(id);
                RECT client{};
                GetClientRect(label, &client);
                SIZE drawn = drawnSize(label, u16(text));
                tallest[id] = std::max(tallest[id], static_cast<int>(drawn.cy));
                EXPECT_LE(drawn.cy, client.bottom) << "control " << id << " cuts lines of: " << text;
                EXPECT_LE(drawn.cx, client.right) << "control " << id << " cuts the end of a word of: " << text;
            };
            for (const StatusText& status : texts) expectFits(status.control, plainText(language, status.text));
            // The scan line is the window's own: a status, and the selected
            // receiver under it.
            discover({longReceiver()});
            window().sync();
            SendMessageW(control(SendPanel::kDevicesList), LB_SETCURSEL, 0, 0);
            window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
            for (const i18n::Message& status : scanStatuses()) {
                discovery->snapshot.status = status;
                window().sync();
                expectFits(SendPanel::kScanStatus, fromU16(ownWindowText(control(SendPanel::kScanStatus))));
            }
        });
        for (const auto& [id, height] : tallest) {
            RecordProperty("tallest_" + std::to_string(id) + "_at_" + std::to_string(dpi), height);
        }
    }
}

// Every caption a push button can show, in every language, fits the button
// at 96 and at 144 DPI, measured in the font the button uses: inside its
// edges, never cut. Under Wine this holds with the font the scripts give for
// Segoe UI; with a much wider one, the longest captions are cut.
TEST_F(ReadingTheWindow, EveryButtonCaptionFitsItsButtonInEveryLanguage) {
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    const std::map<int, std::vector<std::string>> changingCaptions = {
        {ReceivePanel::kReceiveButton, {"receive.start", "receive.stop"}},
        {SendPanel::kSendButton, {"send.button", "queue.send_button", "queue.retry_batch"}},
        {SendPanel::kQueueIssuesButton, {"queue.issues"}},
        {TrustPanel::kPublicButton, {"receive.public_on", "receive.public_off"}}};
    for (const Screen& screen : {kLaptop96, kFullHd144}) {
        const int dpi = screen.reportedDpi;
        // Inside the edges, with a little air on either side (3 pixels at 96
        // DPI), so that no caption touches its button's frame.
        const int edges = 2 * (GetSystemMetrics(SM_CXEDGE) + MulDiv(3, dpi, 96));
        inEveryLanguageOn(screen, [&](const i18n::Language& language) {
            auto expectFits = [&](HWND button, const std::string& caption) {
                const int room = rectInParent(button).width() - edges;
                EXPECT_LE(captionWidth(button, u16(caption)), room) << caption;
            };
            for (HWND child : childrenOf(hwnd())) {
                if (lower(classOf(child)) == L"button") expectFits(child, fromU16(ownWindowText(child)));
            }
            for (const auto& [id, keys] : changingCaptions) {
                for (const std::string& key : keys) {
                    expectFits(control(id), language.render(i18n::msg(key, "count", 1000)));
                }
            }
        });
    }
}

// Every entry of every drop-down list, in every language, shows whole in the
// closed box at 96 and at 144 DPI: beside the arrow button, inside the frame
// and with the box's own padding, measured in the box's font.
TEST_F(ReadingTheWindow, EveryDropDownEntryFitsItsBoxInEveryLanguage) {
    if (!screenHolds(144)) GTEST_SKIP() << "needs a screen that holds the window at 144 DPI";
    for (const Screen& screen : {kLaptop96, kFullHd144}) {
        const int dpi = screen.reportedDpi;
        const int arrow = MulDiv(GetSystemMetrics(SM_CXVSCROLL), dpi, 96);
        const int frame = 2 * (GetSystemMetrics(SM_CXEDGE) + MulDiv(2, dpi, 96));
        inEveryLanguageOn(screen, [&](const i18n::Language&) {
            int boxes = 0;
            for (HWND child : childrenOf(hwnd())) {
                if (lower(classOf(child)) != L"combobox") continue;
                ++boxes;
                const int room = rectInParent(child).width() - arrow - frame;
                const auto count = static_cast<int>(SendMessageW(child, CB_GETCOUNT, 0, 0));
                ASSERT_GT(count, 0) << "an empty drop-down list";
                for (int item = 0; item < count; ++item) {
                    std::wstring entry(static_cast<std::size_t>(SendMessageW(child, CB_GETLBTEXTLEN, item, 0)), L'\0');
                    SendMessageW(child, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(entry.data()));
                    HDC dc = GetDC(child);
                    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
                    RECT box{};
                    DrawTextW(dc, entry.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
                    SelectObject(dc, old);
                    ReleaseDC(child, dc);
                    EXPECT_LE(box.right, room) << fromU16(entry);
                }
            }
            EXPECT_EQ(boxes, 2) << "the language and whom files are taken from";
        });
    }
}


// The label made right before a control, in creation order (what a screen
// reader and the dialog keyboard interface look at).
HWND labelBefore(HWND control) { return GetWindow(control, GW_HWNDPREV); }

// A caption as a screen reader says it: the access key's "&" left out.
std::wstring spoken(std::wstring caption) {
    for (std::size_t at = caption.find(L'&'); at != std::wstring::npos; at = caption.find(L'&', at + 1)) caption.erase(at, 1);
    return caption;
}

// The name a screen reader gets for `control` (accName of its client
// object); empty when there is none.
std::wstring accessibleName(HWND control) {
    // Looked up by name: the import library and the GUID library both define
    // IID_IAccessible.
    using FromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
    static const auto fromWindow = reinterpret_cast<FromWindow>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"oleacc.dll"), "AccessibleObjectFromWindow")));
    IAccessible* accessible = nullptr;
    if (fromWindow == nullptr ||
        FAILED(fromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&accessible))) ||
        accessible == nullptr) {
        return {};
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring result;
    if (accessible->get_accName(self, &name) == S_OK && name != nullptr) result.assign(name, SysStringLen(name));
    SysFreeString(name);
    accessible->Release();
    return result;
}

// Runs what waits for the window, through the message loop with its dialog
// keyboard interface.
void runLoop(Window& window) {
    PostQuitMessage(0);
    runMessageLoop(window.hwnd());
}

// Alt with `letter`, as the keyboard sends it to the control with the focus.
void pressAlt(wchar_t letter) {
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr);
    PostMessageW(focus, WM_SYSCHAR, letter, static_cast<LPARAM>(1) << 29);
}

// Each input's name, as a screen reader gets it, is its label's caption. Wine
// gives names from labels to edit fields only (its combo and list boxes
// answer with their text or nothing): for those the label they come right
// after in creation order is checked, which is what Windows reads.
TEST_F(ReadingTheWindow, ScreenReadersNameEveryInputByItsLabelInEveryLanguage) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    build(kScreen96);
    const int inputs[] = {ReceivePanel::kNameEdit, ReceivePanel::kFolderEdit, LanguagePanel::kLanguageCombo,
                          SendPanel::kDevicesList, SendPanel::kQueueList, ReceivedPanel::kReceivedList};
    for (const auto& language : languages.catalog->list()) {
        SCOPED_TRACE(language->code);
        window().setLanguage(language);
        window().applyLocale();
        for (int id : inputs) {
            HWND label = labelBefore(control(id));
            ASSERT_NE(label, nullptr);
            ASSERT_EQ(lower(classOf(label)), L"static") << id;
            EXPECT_EQ(GetWindowLongW(label, GWL_STYLE) & SS_NOPREFIX, 0) << id;
            const std::wstring caption = ownWindowText(label);
            EXPECT_NE(caption.find(L'&'), std::wstring::npos) << id << ": the label has no access key";
            const std::wstring name = accessibleName(control(id));
            RecordProperty("accName_" + language->code + "_" + std::to_string(id), fromU16(name));
            if (lower(classOf(control(id))) == L"edit") {
                EXPECT_EQ(name, spoken(caption)) << id;
            }
        }
        // Buttons are named by their captions.
        EXPECT_EQ(accessibleName(control(SendPanel::kQueueAdd)), spoken(u16(language->t("queue.add"))));
    }
    CoUninitialize();
}

// Alt with a label's key moves the focus to the field it names; with a
// button's key, presses the button; in every language. Wine matches keys
// without regard to case for ASCII letters only (Windows for all): the
// Cyrillic keys are pressed in the case of their captions.
TEST_F(ReadingTheWindow, AccessKeysReachTheirControlsInEveryLanguage) {
    build(kScreen96);
    discover(phones(2));
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    SetForegroundWindow(hwnd());
    struct Key {
        std::string code;
        wchar_t letter;
        int focus;  // the control that has the focus then; 0: a press
    };
    const Key keys[] = {
        {"en", L'd', ReceivePanel::kNameEdit},  {"en", L'V', ReceivePanel::kFolderEdit},
        {"en", L'k', SendPanel::kDevicesList},  {"en", L'b', SendPanel::kQueueList},
        {"en", L'r', ReceivedPanel::kReceivedList},
        {"en", L'l', LanguagePanel::kLanguageCombo}, {"en", L'g', 0},
        {"ru", L'\x0418', ReceivePanel::kNameEdit},  // И
        {"ru", L'\x0421', SendPanel::kDevicesList},  // С
        {"ru", L'\x0430', 0},                        // а: search again
        {"de", L'g', ReceivePanel::kNameEdit},  {"de", L'd', SendPanel::kQueueList},
        {"de", L'r', 0},
    };
    for (const Key& key : keys) {
        SCOPED_TRACE(::testing::Message() << key.code << " Alt+" << fromU16(std::wstring(1, key.letter)));
        window().setLanguage(languages.catalog->select(key.code));
        window().applyLocale();
        SetFocus(control(ReceivePanel::kReceiveButton));
        const int scans = discovery->refreshes;
        pressAlt(key.letter);
        runLoop(window());
        if (key.focus != 0) {
            EXPECT_EQ(GetFocus(), control(key.focus));
        } else {
            EXPECT_EQ(discovery->refreshes, scans + 1) << "the search button was not pressed";
        }
    }
}

TEST_F(ReadingTheWindow, TheKeyboardStartsInTheMostUsefulControl) {
    testsupport::TempFolder files("ambrix-first-focus-");
    std::ofstream(files.path() / "waiting.txt") << "x";
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "files wait for a receiver" : "nothing waits");
        rebuild(kScreen96);
        if (waiting) ASSERT_EQ(queue().addPending({files.text() + "\\waiting.txt"}, SteadyClock::now()).added, 1);
        window().sync();
        ShowWindow(hwnd(), SW_SHOWNORMAL);
        SetForegroundWindow(hwnd());
        drainMessages();
        EXPECT_EQ(GetFocus(), control(waiting ? SendPanel::kDevicesList : ReceivePanel::kReceiveButton));
        // Away and back, the focus returns where it was.
        SetFocus(control(SendPanel::kQueueAdd));
        SendMessageW(hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
        SendMessageW(hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
        SetFocus(hwnd());
        EXPECT_EQ(GetFocus(), control(SendPanel::kQueueAdd));
    }
}

// The window sending and stopped, in each language, as a user sees it: two
// receivers, receiving on, two batches under way; then both stop together,
// are told in one box, and the stopped batch's row says why and what to do.
// Saved as window-CODE-sending.bmp and window-CODE-stopped.bmp in the folder
// AMBRIX_WINDOW_SHOTS names.
class Screenshots : public ReadingTheWindow {
protected:
    Screenshots() {
        fakeSenders.emplace();
        clock = SteadyClock::time_point{} + std::chrono::hours(1);
    }
    // Sparse files of these sizes in MiB.
    std::vector<std::string> files(const std::vector<int>& mebibytes) {
        std::vector<std::string> paths;
        for (int size : mebibytes) {
            const std::filesystem::path path = folder_.path() / ("IMG_2024_08" + std::to_string(10 + made_++) + ".jpg");
            std::ofstream(path).close();
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size) << 20);
            paths.push_back(pathToUtf8(path));
        }
        return paths;
    }
    void tick(SteadyClock::duration step) {
        *clock += step;
        window().sync();
    }
    void save(const std::string& name) {
        paint();
        const Size size = clientSize(hwnd());
        const wchar_t* folder = _wgetenv(L"AMBRIX_WINDOW_SHOTS");
        if (folder != nullptr) EXPECT_TRUE(saveBitmap(std::wstring(folder) + L"\\" + u16(name), capture(size), size));
    }
    testsupport::TempFolder folder_{"ambrix-screenshots-"};
    int made_ = 0;
};

TEST_F(Screenshots, SendingAndStoppedInEveryLanguage) {
    const netlan::Device pixel{.key = "pixel", .id = "id-pixel", .name = "Pixel 8 Pro #482913", .ip = "192.168.178.31",
                               .port = 1, .localIp = "192.168.178.25", .interfaceIndex = 12, .interfaceName = "Wi-Fi"};
    const netlan::Device tablet{.key = "tablet", .id = "id-tablet", .name = "Galaxy Tab S9 #731204",
                                .ip = "192.168.178.40", .port = 1, .localIp = "192.168.178.25", .interfaceIndex = 12,
                                .interfaceName = "Wi-Fi"};
    for (const auto& language : languages.catalog->list()) {
        SCOPED_TRACE(language->code);
        start.language = language;
        start.settings.language = language->code;
        fakeSenders.emplace();
        rebuild(kScreen96);
        discover({pixel, tablet});
        receive();
        receiverState->state.status = i18n::msg("receive.on", "name", "Office PC #123456", "port", 49731);
        receiverState->state.progress = i18n::msg("receive.saved", "name", "Scan 2024-08-14.pdf", "size", i18n::Bytes{3'355'443});
        // Three files came in from the phone and the tablet.
        std::uint64_t serial = 0;
        for (const auto& [name, peer, inert] : {std::tuple{"IMG_2024_0811.jpg", pixel.ip, false},
                                                 std::tuple{"Boarding pass.url.txt", tablet.ip, true},
                                                 std::tuple{"Scan 2024-08-14.pdf", pixel.ip, false}}) {
            receiverState->outcomes.add({.serial = ++serial, .saved = true, .name = name,
                                         .path = receiveRoot.text() + "\\" + name, .peer = peer,
                                         .error = {}, .inert = inert});
        }
        receiverState->state.saved = serial;

        // Five photos to the phone, three to the tablet.
        ASSERT_EQ(queue().addPending(files({38, 41, 36, 44, 40}), *clock).added, 5);
        ASSERT_TRUE(queue().start(*clock, pixel));
        ASSERT_EQ(queue().addPending(files({120, 95, 130}), *clock).added, 3);
        ASSERT_TRUE(queue().start(*clock, tablet));
        tick(2s);
        FakeSenders& senders = *fakeSenders;
        ASSERT_EQ(senders.count(), 2u);
        for (int second = 0; second < 6; ++second) {
            senders.at(0).sent += 7u << 20;
            senders.at(1).sent += 4u << 20;
            if (second == 4) senders.at(0).succeed();
            tick(1s);
        }
        // The phone chosen in the list, nothing in the file list selected.
        SendMessageW(control(SendPanel::kDevicesList), LB_SETCURSEL, 0, 0);
        window().onCommand(SendPanel::kDevicesList, notify::kLbnKeySelChange);
        const std::string sending = fromU16(ownWindowText(control(SendPanel::kSendStatus)));
        EXPECT_EQ(sending.find(language->render(i18n::msg("queue.rate_measuring"))), std::string::npos) << sending;
        EXPECT_GT(SendMessageW(control(SendPanel::kSendProgress), PBM_GETPOS, 0, 0), 0);
        save("window-" + language->code + "-sending.bmp");

        // Both stop together: one box tells both, plainly.
        senders.last().end(i18n::msg("send.error", "error",
                                     systemError(WSAETIMEDOUT, "wsarecv: " + systemErrorText(WSAETIMEDOUT))));
        senders.at(1).end(i18n::msg("send.error", "error",
                                    systemError(WSAECONNRESET, "wsasend: " + systemErrorText(WSAECONNRESET))));
        tick(300ms);
        std::wstring told;
        {
            BoxAnswerer ok(IDOK);
            tick(kStopQuiet);
            told = ok.text();
        }
        EXPECT_NE(told.find(u16(language->render(i18n::msg("error.timed_out")))), std::wstring::npos) << fromU16(told);
        EXPECT_NE(told.find(u16(language->render(i18n::msg("error.reset")))), std::wstring::npos) << fromU16(told);
        EXPECT_NE(told.find(u16(pixel.name + ": ")), std::wstring::npos) << fromU16(told);
        EXPECT_NE(told.find(u16(tablet.name + ": ")), std::wstring::npos) << fromU16(told);
        EXPECT_EQ(told.find(L"wsasend"), std::wstring::npos) << fromU16(told);

        // The tablet's stopped row selected: why, and what to do now.
        const std::vector<sendqueue::Entry>& rows = window().send().rowsShown();
        auto row = std::find_if(rows.begin(), rows.end(), [&](const sendqueue::Entry& e) { return e.device.key == tablet.key; });
        ASSERT_NE(row, rows.end());
        SendMessageW(control(SendPanel::kQueueList), LB_SETCURSEL, static_cast<WPARAM>(row - rows.begin()), 0);
        window().onCommand(SendPanel::kQueueList, notify::kLbnSelChange);
        const std::string stopped = fromU16(ownWindowText(control(SendPanel::kSendStatus)));
        EXPECT_NE(stopped.find(language->render(i18n::msg("error.reset"))), std::string::npos) << stopped;
        EXPECT_EQ(stopped.find("wsasend"), std::string::npos) << stopped;
        save("window-" + language->code + "-stopped.bmp");
    }
}

}  // namespace
}  // namespace ambrix::app
