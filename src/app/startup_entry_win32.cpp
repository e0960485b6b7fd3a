// The Run entry on the Win32 registry API (advapi32), with the registry
// helpers of the Explorer menu entry. Every registry failure keeps the
// system's code, so a missing value stays recognisable as ERROR_FILE_NOT_FOUND.
#include <windows.h>

#include "app/context_menu.h"
#include "app/startup_entry.h"
#include "base/utf.h"

namespace ambrix::app {
namespace {

// Deletes the value `name` of the key `path` under HKEY_CURRENT_USER; a
// missing key or value is no error.
Error deleteValue(std::string_view path, std::string_view name) {
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, toWide(path).c_str(), toWide(name).c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return operationError("delete registry value",
                          "HKEY_CURRENT_USER\\" + std::string(path) + "\\" + std::string(name),
                          static_cast<long>(status));
}

class SystemStartupEntry final : public StartupEntry {
public:
    StartupState state(std::string_view executable) override { return startup_entry::state(executable); }
    Error install(std::string_view executable) override { return startup_entry::install(executable); }
    Error remove() override { return startup_entry::remove(); }
    Error clearDisabled() override { return startup_entry::clearDisabled(); }
};

}  // namespace

namespace startup_entry {

StartupState state(std::string_view executable) {
    StartupState state;
    Result<RegistryKey> run = openRegistryKey(kRunKey);
    if (!run) {
        if (!isNotFound(run.error())) state.error = run.error();
        return state;
    }
    Result<std::string> stored = readRegistryString(*run, kRunValue);
    if (!stored) {
        if (!isNotFound(stored.error())) state.error = stored.error();
        return state;
    }
    state.present = true;
    state.ours = runsExecutable(*stored, executable);
    state.startsIt = startsExecutable(*stored, executable);
    return state;
}

Error install(std::string_view executable) {
    Result<std::string> command = startupCommand(executable);
    if (!command) return command.error();
    Result<RegistryKey> run = createRegistryKey(kRunKey);
    if (!run) return run.error();
    return setRegistryString(*run, kRunValue, *command);
}

Error remove() { return deleteValue(kRunKey, kRunValue); }

Error clearDisabled() { return deleteValue(kStartupApprovedKey, kRunValue); }

}  // namespace startup_entry

StartupEntry& systemStartupEntry() {
    static SystemStartupEntry entry;
    return entry;
}

}  // namespace ambrix::app
