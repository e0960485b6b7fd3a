#include "app/shell_win32.h"

#include <windows.h>

#include "app/context_menu.h"
#include "app/dialogs_win32.h"

namespace ambrix::app {
namespace {

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

class Win32Shell final : public Shell {
public:
    Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) override {
        return app::chooseFiles(owner, language);
    }
    Result<std::string> chooseFolder(Handle owner, std::string_view current,
                                     const i18n::Language& language) override {
        return app::chooseFolder(owner, current, language);
    }
    bool openInExplorer(Handle owner, std::string_view folder) override { return app::openInExplorer(owner, folder); }
    MenuState menuState(std::string_view executable) override { return contextMenu::State(executable); }
    Error installMenu(std::string_view executable, std::string_view caption) override {
        return contextMenu::Install(executable, caption);
    }
    Error removeMenu() override { return contextMenu::Remove(); }
    void destroyWindow(Handle window) override { DestroyWindow(toHwnd(window)); }
    void killTimer(Handle window, int id) override { KillTimer(toHwnd(window), static_cast<UINT_PTR>(id)); }
    void deleteObject(Handle object) override { DeleteObject(reinterpret_cast<HGDIOBJ>(object)); }
    void postQuit() override { PostQuitMessage(0); }
};

}  // namespace

Shell& win32Shell() {
    static Win32Shell shell;
    return shell;
}

}  // namespace ambrix::app
