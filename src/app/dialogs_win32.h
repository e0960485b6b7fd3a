// The Windows shell dialogs of the window: the open-file dialog with multiple
// selection, the folder browser, and showing a folder in Explorer. Plain
// functions on the GUI thread; the dialogs are modal, and while one is open
// Windows keeps dispatching the window's own messages (timer refreshes
// included). Texts come from the given language; failures are LocalErrors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls.h"
#include "base/error.h"
#include "base/result.h"
#include "i18n/language.h"

namespace ambrix::app {

// The open-file dialog (GetOpenFileNameW) owned by `owner`, titled
// file.dialog_title, with one filter file.dialog_filter for "*.*": the chosen
// files as full paths, in the dialog's order. An empty list (and no error)
// when the user cancelled. Fails with file.dialog_error {code = "0x…"} carrying
// CommDlgExtendedError's code, for instance 0x3003 when the selection does not
// fit the 65536-unit result buffer.
Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language);

// The shell's folder browser (SHBrowseForFolderW) owned by `owner`, titled
// folder.dialog_title and opened on `current`: the chosen folder's path. An
// empty path (and no error) when the user cancelled. Fails with
// folder.dialog_error when the chosen item has no file-system path. Uses the
// new dialog style when COM can be initialised apartment-threaded on this
// thread (an existing apartment of that kind included), else the older style;
// COM is left as it was found.
Result<std::string> chooseFolder(Handle owner, std::string_view current, const i18n::Language& language);

// The folder browser's callback: on BFFM_INITIALIZED (1) with a non-zero
// `data` (a NUL-terminated UTF-16 path) selects that path in `dialog` with
// BFFM_SETSELECTIONW (wParam TRUE). Every call returns 0.
int folderBrowseProc(Handle dialog, unsigned message, std::intptr_t lParam, std::intptr_t data);

// ShellExecuteW(owner, "open", folder, no parameters, no working directory,
// SW_SHOWNORMAL): true when Explorer was started (a result above 32).
bool openInExplorer(Handle owner, std::string_view folder);

// The pieces of the dialogs that do not need a dialog on screen.

// The open-file dialog's flags: OFN_EXPLORER | OFN_FILEMUSTEXIST |
// OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_NOCHANGEDIR | OFN_HIDEREADONLY.
inline constexpr std::uint32_t kOpenFileFlags = 0x81A0C;
// Result buffer of the open-file dialog, in UTF-16 units.
inline constexpr std::size_t kOpenFileBuffer = 65536;
// The folder browser's flags: BIF_RETURNONLYFSDIRS | BIF_EDITBOX, plus
// BIF_NEWDIALOGSTYLE when COM is initialised for the call.
inline constexpr unsigned kFolderFlagsClassic = 17;
inline constexpr unsigned kFolderFlagsNewStyle = 81;

// The filter text: `name`, NUL, "*.*", NUL, NUL (NULs inside `name` dropped).
std::u16string fileDialogFilter(std::string_view name);

// What a failed open-file dialog means: CommDlgExtendedError 0 is a cancel
// (the empty Error), any other code file.dialog_error {code = "0x%x"}.
Error fileDialogFailure(unsigned long code);

}  // namespace ambrix::app
