// The window's Shell on Windows: the shell dialogs, Explorer and its menu
// entry, and the window, timer and GDI calls that closing the window needs.
#pragma once

#include "app/frame.h"

namespace ambrix::app {

// The one Shell of the program; it keeps no state.
Shell& win32Shell();

// Explorer on the folder of `file` with the file selected
// (SHOpenFolderAndSelectItems); false when that failed.
bool showFileInFolder(std::string_view file);

}  // namespace ambrix::app
