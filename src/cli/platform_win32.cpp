/*
 * Windows calls read the command line as UTF-8, set up the console and find the Downloads folder.
 * The console handler and stopOnInterrupt share one cancel scope, so an interrupt reaches whoever
 * holds the returned context.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/fs.h"
#include "base/utf.h"
#include "cli/platform.h"

namespace ambrix::cli {
namespace {

// Built on first use; C++ makes that safe even when the handler's thread gets here first.
CancelScope& interruptScope() {
    static CancelScope scope{Context()};
    return scope;
}

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interruptScope().cancel();
        // TRUE keeps the default handler from ending the process on Ctrl+C before the cancellation
        // is noticed.
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// The C runtime's argv is in the ANSI code page; the wide command line is not.
std::vector<std::string> utf8Arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    // Index 0 is the program name; a failed split gives an empty list.
    for (int i = 1; wide && i < count; ++i) arguments.push_back(fromWide(wide[i]));
    if (wide) LocalFree(wide);
    return arguments;
}

void prepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    // Live progress lines redraw themselves with escape sequences.
    DWORD mode = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Fails when output is redirected to a file or pipe, which then needs no mode.
    if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool isTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool inputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string defaultReceiveFolder() {
    wchar_t* downloads = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads)) && downloads) {
        folder = fs::join(fromWide(downloads), "Ambrix");
    }
    // The buffer must be freed even when the lookup fails; null is allowed.
    CoTaskMemFree(downloads);
    return folder;
}

const Context& stopOnInterrupt() {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    return interruptScope().context();
}

}  // namespace ambrix::cli
