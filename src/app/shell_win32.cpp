/*
 * Carries out the window's requests to Windows through one Shell object, which win32Shell makes at
 * its first call. File and folder dialogs, the text dialog and the Explorer menu entry are handed
 * on to their own functions, while window, timer and GDI requests go straight to the Win32 API
 * once the Handle is cast back. Taskbar progress passes through a TaskbarButtons member that makes
 * its COM object when first needed and keeps it for later calls.
 */
#include "app/shell_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "desktop/context_menu.h"
#include "app/controls_win32.h"
#include "app/dialogs_win32.h"
#include "app/handoff_window_win32.h"
#include "app/text_dialog_win32.h"

namespace ambrix::app {
namespace {

HWND toHwnd(Handle handle) { return reinterpret_cast<HWND>(handle); }

TBPFLAG taskbarFlag(TaskbarProgress::Mode mode) {
    switch (mode) {
        case TaskbarProgress::Mode::normal: return TBPF_NORMAL;
        case TaskbarProgress::Mode::indeterminate: return TBPF_INDETERMINATE;
        case TaskbarProgress::Mode::error: return TBPF_ERROR;
        case TaskbarProgress::Mode::none: break;
    }
    return TBPF_NOPROGRESS;
}

// The taskbar's interface to a window's button, made on the GUI thread at its
// first use. Where it cannot be made (a system without Explorer's taskbar),
// the button simply shows nothing.
class TaskbarButtons {
public:
    void show(HWND window, const TaskbarProgress& progress) {
        ITaskbarList3* list = get();
        if (list == nullptr) return;
        const bool bar = progress.mode == TaskbarProgress::Mode::normal || progress.mode == TaskbarProgress::Mode::error;
        // The value goes before the state: SetProgressValue turns a button without progress, or
        // one with an endless bar, to the normal state, so the state must have the last word or an
        // error would lose its colour. The other two modes have no amount to give.
        if (bar) list->SetProgressValue(window, progress.done, progress.total);
        list->SetProgressState(window, taskbarFlag(progress.mode));
    }

private:
    ITaskbarList3* get() {
        if (tried_) return list_;
        // Set before the attempt, so a failure is remembered too: later calls return the null
        // list_ at once and do not try COM again at every progress change.
        tried_ = true;
        // The GUI thread keeps COM for the rest of its life; a thread already
        // in another apartment can still use the object.
        (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        void* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &made))) {
            return nullptr;
        }
        auto* list = static_cast<ITaskbarList3*>(made);
        // ITaskbarList must be initialised by HrInit before its other methods are used. list_ is
        // set only after that succeeded, so a non-null list_ is ready for use.
        if (FAILED(list->HrInit())) {
            list->Release();
            return nullptr;
        }
        list_ = list;
        return list_;
    }

    ITaskbarList3* list_ = nullptr;
    bool tried_ = false;
};

}  // namespace

bool showFileInFolder(std::string_view file) {
    // The GUI thread keeps COM for the rest of its life (as the taskbar
    // button does).
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PIDLIST_ABSOLUTE item = nullptr;
    // Turns the path into an item ID list, which this function then owns and must free with
    // CoTaskMemFree whether or not Explorer opens.
    if (FAILED(SHParseDisplayName(u16(file).c_str(), nullptr, &item, 0, nullptr)) || item == nullptr) return false;
    // With a count of 0 the item itself is the thing to select, and Explorer opens its parent
    // folder.
    const bool shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    CoTaskMemFree(item);
    return shown;
}

namespace {

class Win32Shell final : public Shell {
public:
    Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) override {
        // The app:: prefix is needed here and in the similar methods below: without it the name
        // would find the method itself and not the free function.
        return app::chooseFiles(owner, language);
    }
    Result<std::string> chooseFolder(Handle owner, std::string_view current,
                                     const i18n::Language& language) override {
        return app::chooseFolder(owner, current, language);
    }
    bool openInExplorer(Handle owner, std::string_view folder) override { return app::openInExplorer(owner, folder); }
    desktop::MenuState menuState(std::string_view executable) override { return desktop::context_menu::state(executable); }
    Error installMenu(std::string_view executable, std::string_view caption) override {
        return desktop::context_menu::install(executable, caption);
    }
    Error removeMenu() override { return desktop::context_menu::remove(); }
    void destroyWindow(Handle window) override { DestroyWindow(toHwnd(window)); }
    void killTimer(Handle window, int id) override { KillTimer(toHwnd(window), static_cast<UINT_PTR>(id)); }
    void deleteObject(Handle object) override { DeleteObject(reinterpret_cast<HGDIOBJ>(object)); }
    void postQuit() override { PostQuitMessage(0); }
    void showTaskbarProgress(Handle window, const TaskbarProgress& progress) override {
        taskbar_.show(toHwnd(window), progress);
    }
    void flashUntilActive(Handle window) override {
        // Flashes only the taskbar button and goes on until the window comes to the foreground.
        // The last two zeros are the count, not needed with a timer flash, and the timeout, where
        // 0 means the cursor's blink rate.
        FLASHWINFO flash{sizeof(FLASHWINFO), toHwnd(window), FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
        FlashWindowEx(&flash);
    }
    void bringToFront(Handle window) override { bringWindowForward(window); }
    Result<std::optional<std::string>> askText(Handle owner, const TextRequest& request) override {
        return app::askText(owner, request);
    }
    bool openFile(Handle owner, std::string_view file) override {
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(reinterpret_cast<HWND>(owner), L"open", u16(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW returns a number dressed as an HINSTANCE: above 32 is success, anything
        // else is an error code.
        return result > 32;
    }
    bool showInFolder(std::string_view file) override { return showFileInFolder(file); }
    bool windowShown(Handle window) override {
        return window != 0 && IsWindowVisible(reinterpret_cast<HWND>(window)) != FALSE;
    }

private:
    TaskbarButtons taskbar_;
};

}  // namespace

Shell& win32Shell() {
    // Lives until the program ends, and with it the taskbar object, so the COM object is made at
    // most once.
    static Win32Shell shell;
    return shell;
}

}  // namespace ambrix::app
