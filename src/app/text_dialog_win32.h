// A modal dialog with one text field and two buttons, made from a template in
// memory (the program carries no dialog resources): what Shell::askText shows
// on Windows. GUI thread only.
#pragma once

#include <optional>
#include <string>

#include "app/controls.h"
#include "app/frame.h"
#include "base/result.h"

namespace ambrix::app {

// The control ids of the dialog, for tests that work it: the prompt, the
// field, and the buttons (IDOK and IDCANCEL).
inline constexpr int kTextPrompt = 100;
inline constexpr int kTextField = 101;
inline constexpr int kTextAccept = 1;
inline constexpr int kTextCancel = 2;

// Shows `request` owned by `owner` (0: none) with the window's font: the text
// in the field when the user accepts (Enter or the accept button), nothing
// when the dialog is cancelled (Esc, the cancel button, the close box). Fails
// with the system's error when the dialog cannot be made.
Result<std::optional<std::string>> askText(Handle owner, const TextRequest& request);

}  // namespace ambrix::app
