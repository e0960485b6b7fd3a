// The window program: settles the command line and the single-instance
// question, loads languages and settings, builds the window, starts discovery
// and the refresh timer, and runs the message loop until the window is gone.
// "--version" as the first argument only shows the version (showVersion);
// "--background" alone starts hidden in the notification area with receiving
// on, as the logon entry starts the program.
// "--uninstall-cleanup" only removes this copy's registry entries for the
// uninstaller and ends with 0, or 1 when one could not be removed.
// "--drop-target" is COM starting the Explorer menu's drop target
// (desktop/drop_target.h).
// "--allow-firewall [--public]", run by an administrator, only lets phones
// through Windows Firewall to this copy (desktop::allowFirewall's exit codes).

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ambrix_version.h"
#include "app/controls_win32.h"
#include "desktop/drop_target.h"
#include "app/frame.h"
#include "desktop/handoff_win32.h"
#include "app/plain_text.h"
#include "app/reachable.h"
#include "app/shell_win32.h"
#include "desktop/startup_entry.h"
#include "app/tray_win32.h"
#include "desktop/uninstall_cleanup.h"
#include "desktop/elevated.h"
#include "desktop/firewall.h"
#include "app/window.h"
#include "app/window_win32.h"
#include "base/fs.h"
#include "config/config.h"
#include "i18n/catalog.h"
#include "i18n/message.h"
#include "netlan/public_networks.h"
#include "netlan/scanner.h"
#include "sendqueue/manager.h"

namespace ambrix::app {

// The launch and the hand-off come from the desktop layer.
using desktop::completeDropTarget;
using desktop::explorerLaunchArguments;
using desktop::isDropTargetLaunch;
using desktop::serveDropTarget;
using desktop::absoluteLaunchPaths;
using desktop::Acquired;
using desktop::acquireIfFirst;
using desktop::acquireOrForward;
using desktop::Launch;
using desktop::launcherLanguage;
using desktop::LaunchMode;
using desktop::launchMode;
using desktop::readLaunch;
using desktop::removeEntriesOf;
namespace {

// The window reads discovery through this.
class ScannerDiscovery final : public Discovery {
public:
    explicit ScannerDiscovery(netlan::ScannerPtr scanner) : scanner_(std::move(scanner)) {}
    netlan::ScanSnapshot snapshot() const override { return scanner_->snapshot(); }
    void refresh() override { scanner_->refresh(); }
    void close() override { scanner_->close(); }
    void setAddresses(std::vector<std::string> addresses) override { scanner_->setAddresses(std::move(addresses)); }

private:
    netlan::ScannerPtr scanner_;
};

// The arguments after the program name, from the wide command line (the C
// runtime's argv would be in the ANSI code page).
std::vector<std::string> commandLineArguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(fromU16(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    return arguments;
}

// Standard output when the caller redirected it to a file, a pipe or a
// device such as NUL; null otherwise. A window program is given none when
// started from Explorer or a shortcut. A console inherited from the caller
// does not count: the caller does not wait for a window program, so a line
// written there would land after its next prompt.
HANDLE redirectedOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return nullptr;
    DWORD type = GetFileType(out);
    DWORD mode = 0;
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return out;
    if (type == FILE_TYPE_CHAR && !GetConsoleMode(out, &mode)) return out;
    return nullptr;
}

// "File sharing with Corvenna 1.0.0", the version of the version resource:
// one line on standard output when the caller redirected it (a script reads
// it from there), else in a message box, since a window program has no
// console of its own.
void showVersion(Controls& controls) {
    const std::string text = std::string(kProductCaption) + " " AMBRIX_VERSION_TEXT;
    if (HANDLE out = redirectedOutput()) {
        const std::string line = text + "\r\n";
        DWORD written = 0;
        if (WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
            written == line.size()) {
            return;
        }
    }
    message(controls, 0, text, MB_ICONINFORMATION);
}

// The program's own full path; empty when the system cannot tell.
std::string executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return fromU16(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string languageFolderBeside(const std::string& executable) {
    if (executable.empty()) return {};
    return fs::join(fs::folderOf(executable), "language");
}

// Per-monitor DPI awareness (version 2) as the manifest declares it, for
// systems that read no manifest setting of it: each window is drawn at its
// monitor's DPI and hears of a change (WM_DPICHANGED). Where user32 lacks
// that, the system DPI (SetProcessDPIAware). Once awareness is set, both
// calls change nothing.
void declareDpiAware() {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (user == nullptr) return;
    using SetContext = BOOL(WINAPI*)(HANDLE);
    auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (setContext != nullptr && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
    using SetAware = BOOL(WINAPI*)();
    auto setAware =
        reinterpret_cast<SetAware>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDPIAware")));
    if (setAware != nullptr) setAware();
}

// Closes the single-instance mutex on every way out of start-up.
class MutexHold {
public:
    explicit MutexHold(Handle mutex) : mutex_(mutex) {}
    ~MutexHold() {
        if (mutex_ != 0) CloseHandle(reinterpret_cast<HANDLE>(mutex_));
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Handle mutex_;
};

void showError(Controls& controls, Handle owner, const i18n::Language& language, std::string key,
               const Error& error, unsigned flags) {
    message(controls, owner, plainText(language, i18n::msg(std::move(key), "error", error)), flags);
}

// The window, for a launch that asks for it (LaunchMode::window).
void run(Win32Controls& controls, const std::vector<std::string>& arguments) {
    // The GUI thread is this thread, the process's first, for the program's life.
    std::string executable = executablePath();
    std::string languageDir = languageFolderBeside(executable);
    std::shared_ptr<const i18n::Catalog> catalog = i18n::Catalog::load(languageDir);
    std::shared_ptr<const i18n::Language> launcher = launcherLanguage(*catalog);

    Result<Launch> launch = readLaunch(arguments);
    if (!launch) return showError(controls, 0, *launcher, "ipc.arguments_error", launch.error(), MB_ICONERROR);
    const bool hidden = launch->background;
    Handle instanceMutex = 0;
    if (hidden) {
        // Started at logon while an instance runs already: that one receives.
        Result<Handle> first = acquireIfFirst();
        if (!first) return showError(controls, 0, *launcher, "ipc.failure", first.error(), MB_ICONERROR);
        if (*first == 0) return;
        instanceMutex = *first;
    } else {
        // Relative paths mean this launch's current folder, not the running
        // instance's.
        launch->paths = absoluteLaunchPaths(std::move(launch->paths));
        Acquired acquired = acquireOrForward(launch->paths);
        if (acquired.error) return showError(controls, 0, *launcher, "ipc.failure", acquired.error, MB_ICONERROR);
        if (acquired.forwarded) return;
        instanceMutex = acquired.mutex;
    }
    MutexHold mutex(instanceMutex);
    // An Explorer menu entry of this copy from before drop targets becomes one;
    // it works as it is meanwhile, so a failure changes nothing.
    (void)completeDropTarget(executable);

    declareDpiAware();

    config::LoadResult settings = config::load();
    std::shared_ptr<const i18n::Language> language = catalog->select(settings.config.language);
    if (settings.config.instanceId.empty() || settings.config.deviceId.empty()) {
        return showError(controls, 0, *language, "app.identity_error", settings.error, MB_ICONERROR);
    }

    // Transfers end on their own tasks; they only post, the queue is ticked
    // here on the GUI thread.
    auto wakeTarget = std::make_shared<std::atomic<Handle>>(0);
    std::shared_ptr<CoalescedWake> wake = windowWake(wakeTarget);
    WindowServices services{.controls = controls, .shell = win32Shell()};
    services.tray = {.area = &win32NotificationArea(), .startup = &desktop::systemStartupEntry()};
    services.receiving.firewall.check = [executable](bool includePublic) -> std::optional<FirewallBlock> {
        // On a task of its own. A firewall that cannot be read (another one in
        // charge, or none, as under Wine) says nothing; a network list that
        // cannot be read leaves the networks unnamed.
        Result<desktop::FirewallState> state = desktop::systemFirewallPolicy().read();
        if (!state) return std::nullopt;
        Result<std::vector<netlan::ConnectedNetwork>> networks = netlan::connectedNetworks();
        return firewallBlock(*state, networks ? *networks : std::vector<netlan::ConnectedNetwork>(), executable,
                             includePublic);
    };
    services.receiving.firewall.launcher = &desktop::systemElevatedLauncher();
    services.receiving.firewall.executable = executable;
    services.sending.queue = sendqueue::newManager([wake] { wake->raise(); });
    const std::string ownId = settings.config.instanceId;
    services.sending.startDiscovery = [ownId]() -> std::unique_ptr<Discovery> {
        return std::make_unique<ScannerDiscovery>(netlan::newScanner(ownId));
    };
    services.wake = wake;
    WindowStart start{.settings = settings.config,
                      .catalog = catalog,
                      .language = language,
                      .languageFolder = languageDir,
                      .defaultReceiveFolder = fs::join(downloadsDirectory(), "Ambrix"),
                      .executable = executable};
    Window window(std::move(services), std::move(start));

    setProcessWindow(&window);
    if (Error error = create(window)) {
        setProcessWindow(nullptr);
        return showError(controls, 0, *language, "app.window_error", error, MB_ICONERROR);
    }

    wakeTarget->store(window.hwnd());
    window.start(launch->paths, hidden);

    HWND hwnd = reinterpret_cast<HWND>(window.hwnd());
    SetTimer(hwnd, kRefreshTimerId, kRefreshMillis, nullptr);
    // Started hidden, the window stays in the notification area until asked
    // for, and what would have been a box is a notice.
    if (!hidden) {
        ShowWindow(hwnd, window.look().maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(hwnd);
    }

    if (settings.error && hidden) {
        window.tray().reportProblem(i18n::msg("app.config_error", "error", settings.error));
    } else if (settings.error) {
        showError(controls, window.hwnd(), *language, "app.config_error", settings.error, MB_ICONWARNING);
    }

    runMessageLoop(window.hwnd());
    // Transfers that are still winding down must not post to a window that is gone.
    wakeTarget->store(0);
    // The window record outlives its window only until here; late messages
    // (there should be none) find no record.
    setProcessWindow(nullptr);
}

// The launch, settled by its first argument (launchMode) before anything else:
// only the window reads settings or meets a running instance. A file named
// like an option is sent as "--send --version" or ".\--version".
int start() {
    // Before anything is shown: the taskbar, pinned shortcuts and the
    // installer's Start-menu shortcut know the program by this identity.
    SetCurrentProcessExplicitAppUserModelID(L"" AMBRIX_APP_USER_MODEL_ID);
    Win32Controls controls(reinterpret_cast<Handle>(GetModuleHandleW(nullptr)));
    std::vector<std::string> arguments = commandLineArguments();
    if (isDropTargetLaunch(arguments)) {
        // COM started the Explorer menu's drop target: one drop, then on as a
        // launch from the menu with the whole selection in Explorer's order.
        Result<std::vector<std::string>> dropped = serveDropTarget();
        if (!dropped) return 1;
        if (dropped->empty()) return 0;
        arguments = explorerLaunchArguments(std::move(dropped).value());
    }
    switch (launchMode(arguments)) {
        case LaunchMode::version:
            showVersion(controls);
            return 0;
        case LaunchMode::uninstallCleanup:
            return removeEntriesOf(executablePath()) ? 1 : 0;
        case LaunchMode::allowFirewall:
            return desktop::allowFirewall({arguments.begin() + 1, arguments.end()}, desktop::systemFirewallPolicy(),
                                          executablePath());
        case LaunchMode::window:
            break;
    }
    run(controls, arguments);
    return 0;
}

}  // namespace
}  // namespace ambrix::app

// The arguments come from GetCommandLineW, so the ANSI entry point will do.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        return ambrix::app::start();
    } catch (...) {
        // Nothing sensible is left to do; leave quietly like a normal end.
    }
    return 0;
}
