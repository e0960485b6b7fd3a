// The Explorer menu entry as a drop target: Explorer hands the whole selection
// to one object in one call, in its own order, instead of starting the program
// once per file. The object is the program itself as a per-user COM local
// server, registered under HKEY_CURRENT_USER (no elevation):
//
//   Software\Classes\*\shell\FileSharingWithCorvenna\DropTarget
//     CLSID             {kDropTargetClsid}
//   Software\Classes\CLSID\{kDropTargetClsid}
//     (default)         kDropTargetName
//   ...\CLSID\{kDropTargetClsid}\LocalServer32
//     (default)         "EXE" --drop-target
//
// COM starts "EXE" --drop-target -Embedding when Explorer asks for the object;
// that process takes one drop (the paths of the data object's CF_HDROP, in its
// order) and then goes on as a launch with those paths after
// "--send-from-explorer": it hands them to the running window or becomes it.
// The entry's command subkey stays (context_menu.h), so that a shell that
// ignores the drop target, and entries written before, still work; the
// program completes its own older entry at start (completeDropTarget).
//
// dropTargetServerCommand, isDropTargetLaunch and explorerLaunchArguments are
// pure and build everywhere; the registry and COM parts exist only in the
// Windows build (drop_target_win32.cpp). GUI thread only; texts are UTF-8.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context_menu.h"
#include "base/error.h"
#include "base/result.h"

namespace ambrix::desktop {

// The class of the drop target; the same for every copy and version, like the
// menu entry's key.
inline constexpr std::string_view kDropTargetClsid = "{0428CF11-4043-4BF2-AC98-D46811F7F606}";
inline constexpr std::string_view kDropTargetName = "File sharing with Corvenna drop target";
inline constexpr std::string_view kDropTargetVerbKey =
    "Software\\Classes\\*\\shell\\FileSharingWithCorvenna\\DropTarget";
inline constexpr std::string_view kDropTargetClassKey =
    "Software\\Classes\\CLSID\\{0428CF11-4043-4BF2-AC98-D46811F7F606}";
inline constexpr std::string_view kDropTargetServerKey =
    "Software\\Classes\\CLSID\\{0428CF11-4043-4BF2-AC98-D46811F7F606}\\LocalServer32";

// The option COM starts the server with (COM adds "-Embedding" after it).
inline constexpr std::string_view kDropTargetOption = "--drop-target";

// The server's command: "EXE" --drop-target. Fails as contextCommand does for
// a path it cannot quote.
Result<std::string> dropTargetServerCommand(std::string_view executable);

// Whether the launch is COM starting the drop target: "--drop-target" as the
// first argument, whatever follows.
bool isDropTargetLaunch(const std::vector<std::string>& args);

// The arguments of a launch from the Explorer menu with `paths`:
// "--send-from-explorer" and the paths, in order.
std::vector<std::string> explorerLaunchArguments(std::vector<std::string> paths);

// A CF_HDROP block as another process hands it over (the DROPFILES header,
// then the paths as zero-terminated UTF-16, the list ended by an empty one):
// its paths in order, at most `most` of them (the rest are dropped; a launch
// with more than kMaxLaunchPaths is refused later in plain words). Every
// length is checked against the block. Fails with "damaged file list" for a
// header or list that does not fit the block, and "file list not in UTF-16"
// for an 8-bit list, which Explorer never sends.
Result<std::vector<std::string>> dropFilePaths(std::string_view block, std::size_t most);

// --- Windows only -----------------------------------------------------------

// Writes the drop target's class and the entry's DropTarget subkey for
// `executable` (context_menu::install calls it once the entry is written).
Error installDropTarget(std::string_view executable);

// Deletes the class and the DropTarget subkey; missing ones are no error.
Error removeDropTarget();

// Makes this copy's entry a drop target when it is not one yet (written by a
// version before drop targets): only when context_menu::state calls the entry
// this executable's and the class's server is not this executable's (apart
// from letter case). An absent entry, or another copy's, is left alone. True
// when it wrote.
Result<bool> completeDropTarget(std::string_view executable);

// How long the server waits. Tests shorten them.
struct DropTargetTiming {
    // From the start until the first object is asked for.
    std::chrono::milliseconds forObject{30000};
    // From the start until a drop, whatever happens meanwhile.
    std::chrono::milliseconds forDrop{120000};
};

// Runs the COM server for one drop on this thread: registers the class
// object, pumps messages until a drop arrived, its object was let go without
// one, or the timing ran out, and returns the dropped paths (none when nothing
// was dropped). Fails with the system's error when COM or the class cannot be
// set up.
Result<std::vector<std::string>> serveDropTarget(const DropTargetTiming& timing = {});

}  // namespace ambrix::desktop
