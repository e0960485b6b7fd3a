// The uninstaller's clean-up through the Explorer menu entry's and the Run
// entry's own registry code.
#include "desktop/context_menu.h"
#include "desktop/startup_entry.h"
#include "desktop/uninstall_cleanup.h"

namespace ambrix::desktop {

Error removeEntriesOf(std::string_view executable) {
    if (executable.empty()) return makeError("invalid executable path");
    Error first;
    MenuState menu = context_menu::state(executable);
    if (menu.error) {
        first = menu.error;
    } else if (menu.ours) {
        first = context_menu::remove();
    }
    StartupState run = startup_entry::state(executable);
    Error second = run.error ? run.error : run.startsIt ? startup_entry::remove() : Error();
    return first ? first : second;
}

}  // namespace ambrix::desktop
