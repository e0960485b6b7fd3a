// The window's side of the Explorer menu entry: its status line, and the
// commands that add, remove and re-caption the entry for this executable.
#pragma once

#include "app/window.h"

namespace ambrix::app {

// menuStatusKey from the registry: context.off, context.on, context.other or
// context.status_error.
void refreshMenuState(Window& window);

// The add button: the entry in the window's language, the status refreshed,
// then context.installed (information) or context.install_error {error}.
void installMenu(Window& window);

// The remove button: as installMenu with context.removed / context.remove_error.
void removeMenu(Window& window);

// After a language change: an entry that runs this executable gets the new
// caption; an absent entry or one of another executable stays untouched.
// Failures show context.install_error as a warning.
void updateMenuCaption(Window& window);

// Points the window's menu hooks (installMenu, removeMenu, updateMenuCaption)
// at the operations above.
void connectMenuCommands(Window& window);

}  // namespace ambrix::app
