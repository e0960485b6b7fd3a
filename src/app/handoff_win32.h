// Start-up steps that belong to the single-instance hand-off, the Explorer menu
// and the queue commands, in their first, smallest form: the program starts in
// the right order with them, and each is replaced where its feature is built.
//
// For now: no hand-off to a running instance (a second start reports that it
// could not hand over its files), no Explorer menu state, an inbox that never
// fills, and launch paths queued as if another instance had handed them over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/window.h"
#include "base/error.h"
#include "base/result.h"
#include "i18n/catalog.h"
#include "i18n/language.h"

namespace ambrix::app {

// The mutex that marks the running instance, one per Windows logon.
inline constexpr std::string_view kInstanceMutex = "Local\\Ambrix.Windows.Receiver.1";
// Paths one command line may carry.
inline constexpr std::size_t kMaxLaunchPaths = 5000;

// The language for messages shown before the window exists. For now always
// English.
std::shared_ptr<const i18n::Language> launcherLanguage(const i18n::Catalog& catalog);

// The paths to send from the arguments after the program name: none; "--send"
// or "--send-from-explorer" followed by paths; or paths only, the first not
// starting with "--". Only the first argument is an option. Fails with the
// LocalErrors ipc.no_files, ipc.unknown_argument {argument} or ipc.too_many.
Result<std::vector<std::string>> launchPaths(const std::vector<std::string>& args);

struct Acquired {
    Handle mutex = 0;        // held by the running instance until it ends
    bool forwarded = false;  // the paths went to the instance that runs already
    Error error;
};

// Becomes the running instance by creating kInstanceMutex. For now, when
// another instance holds it, fails with ipc.no_confirmation instead of handing
// the paths over.
Acquired acquireOrForward(const std::vector<std::string>& paths);

// Brings window.menuStatusKey up to date with the Explorer menu. For now leaves it.
void refreshMenuState(Window& window);

// Adds the paths other instances handed over. For now the inbox stays empty.
void processInbox(Window& window);

// Queues files that arrived by themselves (`autoAdd`: the command line,
// another instance) or were chosen for the unassigned list; counts refused
// paths in issueCount and keeps the first 8 in issueDetails. Files that wait
// unassigned clear the receiver selection and, when the list was empty or a
// receiver was selected, ask discovery for a new scan.
void addPaths(Window& window, const std::vector<std::string>& paths, bool autoAdd);

}  // namespace ambrix::app
