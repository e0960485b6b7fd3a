// The uninstaller's clean-up on the registry layer of context_menu.
#include <windows.h>

#include <string>

#include "app/context_menu.h"
#include "app/uninstall_cleanup.h"
#include "base/utf.h"

namespace ambrix::app {

Error removeRunEntryOf(std::string_view executable) {
    // Declared outside the block because only the text is needed further on: the key object's life
    // ends with the block, before the value is deleted.
    std::string stored;
    {
        Result<RegistryKey> key = openRegistryKey(kRunKey);
        if (!key) return isNotFound(key.error()) ? Error() : key.error();
        Result<std::string> text = readRegistryString(*key, kRunValue);
        if (!text) return isNotFound(text.error()) ? Error() : text.error();
        stored = std::move(text).value();
    }
    // The search starts at 1 to pass over the opening quote. For "C:\A\x.exe" --background it
    // gives 11, so the 10 characters from index 1 are compared; an empty value gives npos.
    const std::size_t end = stored.find('"', 1);
    if (!stored.starts_with('"') || end == std::string::npos) return Error();
    if (!sameCommand(std::string_view(stored).substr(1, end - 1), executable)) return Error();
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, toWide(kRunKey).c_str(), toWide(kRunValue).c_str());
    // A value that vanished between the read and the delete counts as removed.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return operationError("delete registry value",
                              "HKEY_CURRENT_USER\\" + std::string(kRunKey) + "\\" + std::string(kRunValue),
                              static_cast<long>(status));
    }
    return Error();
}

Error removeEntriesOf(std::string_view executable) {
    if (executable.empty()) return makeError("invalid executable path");
    Error first;
    MenuState menu = context_menu::state(executable);
    // A menu error is only noted here, so that the Run entry is still tried; if both fail, the
    // menu's error is returned.
    if (menu.error) {
        first = menu.error;
    } else if (menu.ours) {
        first = context_menu::remove();
    }
    Error run = removeRunEntryOf(executable);
    return first ? first : run;
}

}  // namespace ambrix::app
