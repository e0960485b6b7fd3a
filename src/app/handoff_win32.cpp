#include "app/handoff_win32.h"

#include <windows.h>

#include "app/controls_win32.h"
#include "i18n/message.h"

namespace ambrix::app {

namespace {
constexpr std::size_t kMaxIssueDetails = 8;
}

std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog) { return catalog.Select("en"); }

Result<std::vector<std::string>> launchPaths(const std::vector<std::string>& args) {
    if (args.empty()) return std::vector<std::string>{};
    auto first = args.begin();
    if (*first == "--send-from-explorer" || *first == "--send") {
        if (args.size() == 1) return i18n::NewError("ipc.no_files");
        ++first;
    } else if (first->starts_with("--")) {
        return i18n::NewError("ipc.unknown_argument", "argument", *first);
    }
    std::vector<std::string> paths(first, args.end());
    if (paths.size() > kMaxLaunchPaths) return i18n::NewError("ipc.too_many");
    return paths;
}

Acquired acquireOrForward(const std::vector<std::string>&) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u16(kInstanceMutex).c_str());
    if (mutex == nullptr) {
        long code = static_cast<long>(GetLastError());
        return {.mutex = 0, .forwarded = false, .error = systemError(code, systemErrorText(code))};
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return {.mutex = 0, .forwarded = false, .error = i18n::NewError("ipc.no_confirmation")};
    }
    return {.mutex = reinterpret_cast<Handle>(mutex), .forwarded = false, .error = {}};
}

void refreshMenuState(Window&) {}

void processInbox(Window&) {}

void addPaths(Window& window, const std::vector<std::string>& paths, bool autoAdd) {
    int pendingBefore = window.queue->PendingLen();
    auto now = window.now();
    int added = 0;
    bool joined = false;
    std::vector<selection::Rejection> rejections;
    if (autoAdd) {
        sendqueue::AddResult result = window.queue->Add(paths, now);
        added = result.Added;
        joined = result.Joined;
        rejections = std::move(result.Rejections);
    } else {
        selection::AddResult result = window.queue->AddPending(paths, now);
        added = result.Added;
        rejections = std::move(result.Rejections);
    }

    window.issueCount += static_cast<int>(rejections.size());
    for (auto& rejection : rejections) {
        if (window.issueDetails.size() >= kMaxIssueDetails) break;
        window.issueDetails.push_back(std::move(rejection));
    }

    if (added == 0 || !autoAdd || joined) return;
    // The user picks the receiver afresh, from a freshly scanned list.
    bool hadReceiver = !window.selectedKey.empty();
    window.selectedKey.clear();
    window.ui.listSelect(window.devicesList, -1);
    if (window.scanner && (pendingBefore == 0 || hadReceiver)) window.scanner->Refresh();
}

}  // namespace ambrix::app
