// The window's texts: messages rendered as Language::render does, except that
// every error inside them is told plainly. A failure the user meets often
// (refused, reset, timed out, unreachable, not found, denied, disk full)
// reads as a sentence in the window's language followed by the system's own
// text for support; a system error of another kind shows the system's text
// alone; no operation name ("wsasend", "stat") and no path that the error
// merely repeats reaches the window; the place of a failure (an adapter)
// stays in front. Errors of the program's own (LocalError) render as always,
// their causes plainly. The command line keeps the technical texts.
#pragma once

#include <string>

#include "base/error.h"
#include "i18n/language.h"
#include "i18n/message.h"

namespace ambrix::app {

// `message` in `language`, its errors told plainly.
std::string plainText(const i18n::Language& language, const i18n::Message& message);

// `error` in `language`, told plainly; "unknown error" (translated) for the
// empty Error.
std::string plainError(const i18n::Language& language, const Error& error);

}  // namespace ambrix::app
