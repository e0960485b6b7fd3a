#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "base/tasks.h"
#include "cli/platform.h"

namespace ambrix::cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

void prepareConsole() {}

bool isTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool inputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

std::string defaultReceiveFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return fs::join(fs::join(home, "Downloads"), "Ambrix");
}

const Context& stopOnInterrupt() {
    static CancelScope scope{Context()};
    // The signals are taken by one waiting thread rather than a handler, so the
    // cancellation runs in ordinary code.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    Error failed = startDetachedThread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        scope.cancel();
    });
    // With no thread to take them, the signals end the program as usual.
    if (failed) pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return scope.context();
}

}  // namespace ambrix::cli
