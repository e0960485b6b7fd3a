// The Run entry on the per-user registry layer.
#include "desktop/registry.h"
#include "desktop/startup_entry.h"

namespace ambrix::desktop {
namespace {

// Stateless adapter that lets callers holding a StartupEntry reach the free functions below.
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
    Result<std::optional<std::string>> stored = readRegistryStringAt(kRunKey, kRunValue);
    if (!stored) {
        // All flags stay false here, so callers must look at the error before they take the entry
        // for absent.
        state.error = stored.error();
        return state;
    }
    // The read worked but found no key or no value, which is an ordinary answer and no error.
    if (!*stored) return state;
    state.present = true;
    state.ours = runsExecutable(**stored, executable);
    state.startsIt = startsExecutable(**stored, executable);
    return state;
}

Error install(std::string_view executable) {
    Result<std::string> command = startupCommand(executable);
    // The command is checked before the key is touched, so a refused path does not even create the
    // Run key.
    if (!command) return command.error();
    // Creating instead of opening also covers a user whose Run key does not exist yet.
    Result<RegistryKey> run = createRegistryKey(kRunKey);
    if (!run) return run.error();
    return setRegistryString(*run, kRunValue, *command);
}

Error remove() { return deleteRegistryValue(kRunKey, kRunValue); }

Error clearDisabled() { return deleteRegistryValue(kStartupApprovedKey, kRunValue); }

}  // namespace startup_entry

StartupEntry& systemStartupEntry() {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static SystemStartupEntry entry;
    return entry;
}

}  // namespace ambrix::desktop
