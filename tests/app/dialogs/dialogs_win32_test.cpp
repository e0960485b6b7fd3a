// The shell dialogs, shown for real: a helper thread finds the modal dialog of
// this process and works it as a user would (types names, presses OK or
// Cancel), while the test thread waits in the dialog call. Needs a display
// (Xvfb).

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/controls_win32.h"
#include "app/dialogs_win32.h"
#include "app/text_dialog_win32.h"
#include "base/path.h"
#include "i18n/catalog.h"
#include "i18n/message.h"
#include "support/temp_folder.h"
#include "support/window_tree_win32.h"

namespace ambrix::app {
namespace {

using namespace std::chrono_literals;

using testsupport::classOf;
using testsupport::descendantsOf;
using testsupport::ownWindowText;

// The visible top-level dialog box of this process, if any.
HWND openDialog() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(hwnd) && classOf(hwnd) == L"#32770") {
                *reinterpret_cast<HWND*>(data) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Works the next dialog that this process opens, on a thread of its own: waits
// for it, then runs `act` on it. `seen` tells whether a dialog ever appeared.
class DialogUser {
public:
    explicit DialogUser(std::function<void(HWND)> act)
        : thread_([this, act = std::move(act)] {
              auto deadline = std::chrono::steady_clock::now() + 30s;
              while (std::chrono::steady_clock::now() < deadline) {
                  if (HWND dialog = openDialog()) {
                      // Let the dialog finish its own start-up first.
                      std::this_thread::sleep_for(500ms);
                      seen_ = true;
                      act(dialog);
                      return;
                  }
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~DialogUser() {
        if (thread_.joinable()) thread_.join();
    }
    DialogUser(const DialogUser&) = delete;
    DialogUser& operator=(const DialogUser&) = delete;

    // Waits for the helper to finish.
    bool seen() {
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

void press(HWND dialog, int button) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

// The file-name field of the open-file dialog: the edit edt1, or the edit
// inside the combo box cmb13 (Wine: an extended combo box around a combo box).
HWND fileNameField(HWND dialog) {
    if (HWND edit = GetDlgItem(dialog, 0x480)) return edit;
    if (HWND combo = GetDlgItem(dialog, 0x47C)) {
        for (HWND child : descendantsOf(combo)) {
            if (classOf(child) == L"Edit") return child;
        }
    }
    return nullptr;
}

bool showsText(HWND dialog, const std::wstring& text) {
    for (HWND child : descendantsOf(dialog)) {
        if (ownWindowText(child) == text) return true;
    }
    return false;
}

std::shared_ptr<const i18n::Language> language(std::string_view code) {
    static std::shared_ptr<const i18n::Catalog> catalog = i18n::Catalog::load("");
    return catalog->select(code);
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

std::filesystem::path currentDirectory() {
    wchar_t buffer[MAX_PATH]{};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    return buffer;
}

// --- Pieces without a dialog ------------------------------------------------------

// A literal with its NULs, without the terminating one.
template <std::size_t N>
std::u16string units(const char16_t (&literal)[N]) {
    return std::u16string(literal, N - 1);
}

TEST(FileDialogFilter, IsTheLocalizedNameThenTheAllFilesPatternThenAnEmptyEntry) {
    EXPECT_EQ(fileDialogFilter("All files (*.*)"), units(u"All files (*.*)\0*.*\0\0"));
    EXPECT_EQ(fileDialogFilter(std::string("Al\0l", 4)), units(u"All\0*.*\0\0"))
        << "a NUL inside the name would end the list early";
    EXPECT_EQ(fileDialogFilter("Все файлы"), units(u"Все файлы\0*.*\0\0"));
}

TEST(FileDialogFailure, ZeroIsACancelAnyOtherCodeAnErrorWithTheCodeInLowerCaseHex) {
    EXPECT_FALSE(fileDialogFailure(0));
    struct Case {
        unsigned long code;
        const char* shown;
    };
    for (auto [code, shown] : {Case{0x3003, "0x3003"}, Case{0xFFFF, "0xffff"}, Case{1, "0x1"},
                               Case{0x100A, "0x100a"}}) {
        Error error = fileDialogFailure(code);
        EXPECT_EQ(i18n::errorKey(error), "file.dialog_error");
        const i18n::LocalError* local = i18n::findLocalError(error);
        ASSERT_NE(local, nullptr);
        ASSERT_NE(local->message.args, nullptr);
        ASSERT_TRUE(local->message.args->contains("code"));
        ASSERT_NE(local->message.args->at("code").text(), nullptr);
        EXPECT_EQ(*local->message.args->at("code").text(), shown);
    }
}

// A window that records the folder-browser messages it is sent.
class BrowserStandIn {
public:
    BrowserStandIn() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == BFFM_SETSELECTIONW) {
                auto* self = reinterpret_cast<BrowserStandIn*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
                self->received.push_back({wParam, reinterpret_cast<const wchar_t*>(lParam)});
                return 0;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        };
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"AmbrixBrowserStandIn";
        RegisterClassW(&windowClass);
        hwnd = CreateWindowExW(0, L"AmbrixBrowserStandIn", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~BrowserStandIn() { DestroyWindow(hwnd); }

    struct Selection {
        WPARAM byPath;
        std::wstring path;
    };
    HWND hwnd = nullptr;
    std::vector<Selection> received;
};

TEST(FolderBrowseProc, SelectsTheGivenPathOnlyWhenTheDialogIsInitialisedAndAlwaysReturnsZero) {
    const wchar_t* path = L"C:\\Data\\Received";
    auto data = reinterpret_cast<std::intptr_t>(path);
    struct Case {
        unsigned message;
        std::intptr_t data;
        bool selects;
    };
    for (auto [message, caseData, selects] : {Case{BFFM_INITIALIZED, data, true}, Case{BFFM_INITIALIZED, 0, false},
                                             Case{BFFM_SELCHANGED, data, false}, Case{BFFM_VALIDATEFAILEDW, data, false},
                                             Case{BFFM_IUNKNOWN, data, false}}) {
        BrowserStandIn dialog;
        ASSERT_NE(dialog.hwnd, nullptr);
        EXPECT_EQ(folderBrowseProc(reinterpret_cast<Handle>(dialog.hwnd), message, 0, caseData), 0);
        if (selects) {
            ASSERT_EQ(dialog.received.size(), 1u) << message;
            EXPECT_EQ(dialog.received[0].byPath, static_cast<WPARAM>(TRUE));
            EXPECT_EQ(dialog.received[0].path, path);
        } else {
            EXPECT_TRUE(dialog.received.empty()) << message;
        }
    }
}

// --- The open-file dialog -------------------------------------------------------------

TEST(ChooseFiles, CancelledGivesNoPathsAndNoError) {
    std::wstring title;
    DialogUser user([&](HWND dialog) {
        title = ownWindowText(dialog);
        press(dialog, IDCANCEL);
    });
    Result<std::vector<std::string>> chosen = chooseFiles(0, *language("en"));
    ASSERT_TRUE(user.seen());
    ASSERT_TRUE(chosen.ok()) << chosen.error().text();
    EXPECT_TRUE(chosen->empty());
    EXPECT_EQ(title, L"Choose files to send");
}

TEST(ChooseFiles, TitleFollowsTheLanguage) {
    std::wstring title;
    DialogUser user([&](HWND dialog) {
        title = ownWindowText(dialog);
        press(dialog, IDCANCEL);
    });
    ASSERT_TRUE(chooseFiles(0, *language("ru")).ok());
    ASSERT_TRUE(user.seen());
    EXPECT_EQ(title, u16(language("ru")->t("file.dialog_title")));
}

TEST(ChooseFiles, OneFileGivesItsFullPathAndSeveralGiveOnePathEachInTheDialogsOrder) {
    testsupport::TempFolder folder("ambrix-dialogs-");
    for (const char* name : {"a.txt", "b.txt", "c d.txt"}) touch(folder.path() / name);
    std::filesystem::path before = currentDirectory();
    // The dialog opens in the current folder, so the names need no path.
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));

    struct Case {
        std::wstring typed;
        std::vector<std::string> expected;
    };
    std::string base = pathToUtf8(folder.path());
    for (const Case& c : {Case{L"a.txt", {base + "\\a.txt"}},
                          Case{L"\"c d.txt\" \"a.txt\" \"b.txt\"", {base + "\\c d.txt", base + "\\a.txt", base + "\\b.txt"}}}) {
        bool typed = false;
        DialogUser user([&](HWND dialog) {
            HWND field = fileNameField(dialog);
            if (field == nullptr) {
                press(dialog, IDCANCEL);
                return;
            }
            SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.typed.c_str()));
            typed = true;
            press(dialog, IDOK);
        });
        Result<std::vector<std::string>> chosen = chooseFiles(0, *language("en"));
        ASSERT_TRUE(user.seen());
        ASSERT_TRUE(typed) << "no file-name field in the dialog";
        ASSERT_TRUE(chosen.ok()) << chosen.error().text();
        EXPECT_EQ(*chosen, c.expected);
    }
    EXPECT_EQ(currentDirectory(), folder.path()) << "the dialog leaves the current folder alone";
    SetCurrentDirectoryW(before.c_str());
}

// --- The folder browser ---------------------------------------------------------------

// Whether COM is initialised on this thread, and in which model: probing with
// the multi-threaded model and undoing the probe.
enum class Com { none, apartment, multithreaded };
Com comState() {
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == RPC_E_CHANGED_MODE) return Com::apartment;
    CoUninitialize();
    return result == S_FALSE ? Com::multithreaded : Com::none;
}

// The text of the folder browser's selected tree item (same process: the
// item record can be passed by pointer).
std::wstring selectedFolderName(HWND dialog) {
    HWND tree = GetDlgItem(dialog, 0x3741);
    if (tree == nullptr) return {};
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return {};
    wchar_t text[MAX_PATH]{};
    TVITEMW record{};
    record.mask = TVIF_TEXT;
    record.hItem = item;
    record.pszText = text;
    record.cchTextMax = MAX_PATH;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&record));
    return text;
}

struct BrowserSeen {
    bool titleShown = false;
    bool newFolderButton = false;
    std::wstring selected;
};

// Waits until the folder browser has selected the folder named `preselected`
// (it fills its tree after opening), notes what it shows and presses `button`.
std::unique_ptr<DialogUser> browserUser(BrowserSeen& seen, std::wstring preselected, int button) {
    return std::make_unique<DialogUser>([&seen, preselected, button](HWND dialog) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((seen.selected = selectedFolderName(dialog)) != preselected &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        seen.titleShown = showsText(dialog, L"Choose the folder for received files");
        // The new dialog style has the "Make New Folder" button.
        HWND newFolder = GetDlgItem(dialog, 0x3746);
        seen.newFolderButton = newFolder != nullptr && IsWindowVisible(newFolder);
        press(dialog, button);
    });
}

// The folder browser opened on `current` and worked as a user would: it waits
// for the preselection of `preselected`, notes what it shows in `seen` and
// presses `button`. Wine's folder tree now and then stops at a parent folder
// on its way to a preselection that Windows makes (and stays there); a
// browser that did not reach `preselected` is opened once more, so that only
// a miss that repeats fails the test.
Result<std::string> chooseFolderAsUser(const std::string& current, const std::wstring& preselected, int button,
                                       BrowserSeen& seen) {
    Result<std::string> chosen = std::string();
    for (int attempt = 0; attempt < 2; ++attempt) {
        seen = BrowserSeen{};
        auto user = browserUser(seen, preselected, button);
        chosen = chooseFolder(0, current, *language("en"));
        if (!user->seen()) {
            ADD_FAILURE() << "no folder browser appeared";
            break;
        }
        if (seen.selected == preselected) break;
    }
    return chosen;
}

// Wine's shell answers the first parse of a path in a new prefix with an item
// list that its folder tree then fails to match, so the first browser of a
// fresh prefix would not show its preselection. One parse beforehand, as any
// earlier shell use would do, settles that.
class WarmShell : public ::testing::Environment {
public:
    void SetUp() override {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        std::wstring temp = std::filesystem::temp_directory_path().wstring();
        PIDLIST_ABSOLUTE items = nullptr;
        if (SUCCEEDED(SHParseDisplayName(temp.c_str(), nullptr, &items, 0, nullptr))) CoTaskMemFree(items);
        CoUninitialize();
    }
};
const auto* const kWarmShell = ::testing::AddGlobalTestEnvironment(new WarmShell);

TEST(ChooseFolder, OkGivesThePreselectedFolderInTheNewStyleAndLeavesComAsItWas) {
    ASSERT_EQ(comState(), Com::none);
    testsupport::TempFolder folder("ambrix-dialogs-");
    std::filesystem::create_directories(folder.path() / L"Получено");
    std::string current = pathToUtf8(folder.path() / L"Получено");
    BrowserSeen seen;
    Result<std::string> chosen = chooseFolderAsUser(current, L"Получено", IDOK, seen);
    EXPECT_EQ(seen.selected, L"Получено") << "opened on the current folder";
    ASSERT_TRUE(chosen.ok()) << chosen.error().text();
    EXPECT_EQ(*chosen, current);
    EXPECT_TRUE(seen.titleShown);
    EXPECT_TRUE(seen.newFolderButton);
    EXPECT_EQ(comState(), Com::none) << "initialised for the call, uninitialised after it";
}

TEST(ChooseFolder, CancelledGivesAnEmptyPathAndNoError) {
    testsupport::TempFolder folder("ambrix-dialogs-");
    BrowserSeen seen;
    Result<std::string> chosen = chooseFolderAsUser(folder.text(), folder.path().filename().wstring(), IDCANCEL, seen);
    ASSERT_TRUE(chosen.ok()) << chosen.error().text();
    EXPECT_EQ(*chosen, "");
}

TEST(ChooseFolder, WithComInAnotherModelOpensInTheOlderStyleAndUninitialisesNothing) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    testsupport::TempFolder folder("ambrix-dialogs-");
    BrowserSeen seen;
    Result<std::string> chosen = chooseFolderAsUser(folder.text(), folder.path().filename().wstring(), IDOK, seen);
    ASSERT_TRUE(chosen.ok()) << chosen.error().text();
    EXPECT_EQ(*chosen, folder.text());
    EXPECT_FALSE(seen.newFolderButton);
    EXPECT_EQ(comState(), Com::multithreaded) << "the caller's initialisation stays";
    CoUninitialize();
}

TEST(ChooseFolder, WithComAlreadyApartmentThreadedUndoesOnlyItsOwnInitialisation) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    testsupport::TempFolder folder("ambrix-dialogs-");
    BrowserSeen seen;
    EXPECT_TRUE(chooseFolderAsUser(folder.text(), folder.path().filename().wstring(), IDCANCEL, seen).ok());
    EXPECT_TRUE(seen.newFolderButton);
    EXPECT_EQ(comState(), Com::apartment) << "S_FALSE was matched by one CoUninitialize, no more";
    CoUninitialize();
}

// --- Explorer -------------------------------------------------------------------------

// --- The text dialog ---------------------------------------------------------------

TextRequest addressRequest() {
    const i18n::Language& lang = *language("ru");
    return {.title = lang.t("scan.address_title"),
            .prompt = lang.t("scan.address_prompt"),
            .accept = lang.t("scan.address_ok"),
            .cancel = lang.t("scan.address_cancel"),
            .limit = 12};
}

// What the dialog showed when the helper met it.
struct TextDialogSeen {
    std::wstring title, prompt, accept, cancel;
    bool fieldHasFocus = false;
};

// The dialog worked by a user: the field typed into (EM_REPLACESEL, which
// keeps the limit, as typing does) and `button` pressed.
Result<std::optional<std::string>> askAsUser(const std::wstring& typed, int button, TextDialogSeen& seen) {
    DialogUser user([&](HWND dialog) {
        seen.title = ownWindowText(dialog);
        seen.prompt = ownWindowText(GetDlgItem(dialog, kTextPrompt));
        seen.accept = ownWindowText(GetDlgItem(dialog, kTextAccept));
        seen.cancel = ownWindowText(GetDlgItem(dialog, kTextCancel));
        HWND field = GetDlgItem(dialog, kTextField);
        GUITHREADINFO focus{sizeof focus};
        seen.fieldHasFocus = GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &focus) &&
                             focus.hwndFocus == field;
        SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(typed.c_str()));
        press(dialog, button);
    });
    Result<std::optional<std::string>> answer = askText(0, addressRequest());
    EXPECT_TRUE(user.seen()) << "no dialog appeared";
    return answer;
}

TEST(AskText, AcceptedGivesTheTypedTextUpToTheLimitInTheRequestsWords) {
    TextDialogSeen seen;
    Result<std::optional<std::string>> answer = askAsUser(L"телефон.lan-and-more", IDOK, seen);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, "телефон.lan-");  // 12 characters
    const TextRequest request = addressRequest();
    EXPECT_EQ(seen.title, u16(request.title));
    EXPECT_EQ(seen.prompt, u16(request.prompt));
    EXPECT_EQ(seen.accept, u16(request.accept));
    EXPECT_EQ(seen.cancel, u16(request.cancel));
    EXPECT_TRUE(seen.fieldHasFocus);
}

TEST(AskText, CancelledGivesNothingAndNoError) {
    TextDialogSeen seen;
    Result<std::optional<std::string>> answer = askAsUser(L"10.0.0.5", IDCANCEL, seen);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_FALSE(answer->has_value());
}

TEST(OpenInExplorer, AMissingFolderIsAFailure) {
    testsupport::TempFolder folder("ambrix-dialogs-");
    EXPECT_FALSE(openInExplorer(0, pathToUtf8(folder.path() / L"missing")));
}

}  // namespace
}  // namespace ambrix::app
