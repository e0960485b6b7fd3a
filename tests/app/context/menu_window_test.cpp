// The window's Explorer-menu row through the program's own Shell, against the
// registry of the Wine prefix, with the fake control layer standing in for the
// window's controls.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "desktop/context_menu.h"
#include "app/fake_controls.h"
#include "app/shell_win32.h"
#include "app/window.h"
#include "i18n/catalog.h"

namespace ambrix::app {

using namespace desktop;
namespace {

using app::testing::FakeControls;
using app::testing::ShownMessage;

// Drives the window's menu object through readState, install, remove and updateCaption, and checks
// the outcome in its status key, in the message boxes recorded by the fake controls and in the
// default value of the verb's registry key. That key outlives a single test, so the fixture
// removes the entry before and after each one. Another copy of the program is imitated by calling
// contextMenu::Install directly with a different path.
constexpr char kExecutable[] = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";

// A null value name reads the key's default value. Any failure gives the marker, not only an
// absent key: a value of another type or one too long for the 512 characters does so too.
std::wstring registryDefault(const wchar_t* key) {
    wchar_t data[512] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return data;
}

constexpr wchar_t kVerbKey[] = L"Software\\Classes\\*\\shell\\FileSharingWithCorvenna";

class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(context_menu::remove());
        make(kExecutable);
    }
    void TearDown() override { EXPECT_FALSE(context_menu::remove()); }

    // A window of `executable` on fake controls with the program's own Shell.
    void make(const std::string& executable) {
        WindowStart start;
        start.catalog = catalog;
        start.language = catalog->select("en");
        start.executable = executable;
        window = std::make_unique<Window>(WindowServices{.controls = ui, .shell = win32Shell()}, start);
        WindowLook look;
        look.hwnd = ui.makeWindow();
        window->build(look);
    }
    // The menu status line as the user reads it.
    std::string status() {
        window->sync();
        return ui.at(window->control(MenuPanel::kMenuStatus)).text;
    }
    std::string says(const char* key) { return window->currentLanguage().t(key); }
    void switchTo(const char* code) { window->setLanguage(catalog->select(code)); }

    // Call this only once a box has been shown, because back() on an empty vector is undefined.
    const ShownMessage& lastBox() { return ui.messages.back(); }

    FakeControls ui;
    std::shared_ptr<const i18n::Catalog> catalog = i18n::Catalog::load("");
    std::unique_ptr<Window> window;
};

TEST_F(MenuWindow, AddingShowsOnAndRemovingTwiceSucceeds) {
    window->menu().readState();
    EXPECT_EQ(status(), says("context.off"));

    window->menu().install();
    EXPECT_EQ(status(), says("context.on"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(lastBox().text, says("context.installed"));
    EXPECT_EQ(lastBox().flags, box::kIconInformation);
    EXPECT_EQ(registryDefault(kVerbKey), L"Send to Corvenna");

    for (int time = 0; time < 2; ++time) {
        window->menu().remove();
        EXPECT_EQ(status(), says("context.off"));
        EXPECT_EQ(lastBox().text, says("context.removed"));
    }
}

TEST_F(MenuWindow, AnotherCopysEntryShowsOtherUntilThisOneAddsIt) {
    ASSERT_FALSE(context_menu::install("D:\\Elsewhere\\File sharing with Corvenna.exe", "Send to Corvenna"));
    window->menu().readState();
    EXPECT_EQ(status(), says("context.other"));
    window->menu().install();
    EXPECT_EQ(status(), says("context.on"));
}

TEST_F(MenuWindow, LanguageChangeRecaptionsOnlyOurEntry) {
    switchTo("ru");
    window->menu().updateCaption();
    EXPECT_EQ(registryDefault(kVerbKey), L"<missing>") << "an absent entry stays absent";
    EXPECT_TRUE(ui.messages.empty());

    switchTo("en");
    window->menu().install();
    switchTo("ru");
    window->menu().updateCaption();
    std::string caption = says("context.caption");
    EXPECT_NE(caption, "Send to Corvenna");
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, caption.data(), static_cast<int>(caption.size()), nullptr, 0),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, caption.data(), static_cast<int>(caption.size()), wide.data(),
                        static_cast<int>(wide.size()));
    EXPECT_EQ(registryDefault(kVerbKey), wide);
    EXPECT_EQ(status(), says("context.on"));

    ASSERT_FALSE(context_menu::install("D:\\Elsewhere\\File sharing with Corvenna.exe", "Other caption"));
    window->menu().updateCaption();
    EXPECT_EQ(registryDefault(kVerbKey), L"Other caption") << "another copy's entry is left alone";
    EXPECT_EQ(status(), says("context.other"));
}

TEST_F(MenuWindow, AnExecutablePathWithAQuoteFailsAndWritesNothing) {
    make("C:\\odd\"name.exe");
    window->menu().install();
    EXPECT_EQ(lastBox().flags, box::kIconError);
    EXPECT_NE(lastBox().text.find("invalid executable path"), std::string::npos) << lastBox().text;
    EXPECT_EQ(registryDefault(kVerbKey), L"<missing>");
}

}  // namespace
}  // namespace ambrix::app
