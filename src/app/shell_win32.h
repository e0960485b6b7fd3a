// The window's Shell on Windows: the shell dialogs, Explorer and its menu
// entry, and the window, timer and GDI calls that closing the window needs.
#pragma once

#include "app/frame.h"

namespace ambrix::app {

// The one Shell of the program; it keeps no state.
Shell& win32Shell();

}  // namespace ambrix::app
