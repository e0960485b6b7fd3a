// The Explorer menu entry on the per-user registry layer and the shell's
// change notification (shell32).
#include <windows.h>
#include <shlobj.h>

#include "desktop/context_menu.h"
#include "desktop/drop_target.h"
#include "desktop/registry.h"

namespace ambrix::desktop {

namespace {

Error writeMenuValues(const MenuEntry& entry) {
    {
        Result<RegistryKey> verb = createRegistryKey(kMenuKey);
        if (!verb) return verb.error();
        for (const RegistryString& value : entry.verb) {
            if (Error failed = setRegistryString(*verb, value.name, value.text)) return failed;
        }
    }
    Result<RegistryKey> command = createRegistryKey(kMenuCommandKey);
    if (!command) return command.error();
    return setRegistryString(*command, "", entry.command);
}

}  // namespace

void notifyAssociationsChanged() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

namespace context_menu {

MenuState state(std::string_view executable) {
    MenuState state;
    {
        Result<RegistryKey> verb = openRegistryKey(kMenuKey);
        if (!verb) {
            if (!isNotFound(verb.error())) state.error = verb.error();
            return state;
        }
    }
    state.present = true;

    Result<std::optional<std::string>> stored = readRegistryStringAt(kMenuCommandKey, "");
    if (!stored) {
        state.error = stored.error();
        return state;
    }
    if (!*stored) return state;

    Result<std::string> built = contextCommand(executable);
    if (!built) {
        state.error = built.error();
        return state;
    }
    state.ours = sameCommand(**stored, *built);
    return state;
}

Error install(std::string_view executable, std::string_view caption) {
    Result<MenuEntry> entry = menuEntry(executable, caption);
    if (!entry) return entry.error();
    if (Error failed = writeMenuValues(*entry)) return failed;
    if (Error failed = installDropTarget(executable)) return failed;
    notifyAssociationsChanged();
    return Error();
}

Error remove() {
    if (Error failed = removeDropTarget()) return failed;
    if (Error failed = deleteRegistryTree(kMenuKey)) return failed;
    notifyAssociationsChanged();
    return Error();
}

}  // namespace context_menu

}  // namespace ambrix::desktop
