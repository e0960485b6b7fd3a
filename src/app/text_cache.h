// The text last written into each control (and the window), so that a refresh
// writes to Windows only what changed, and the catalogue key of every fixed
// caption, so that a language switch can rewrite them all. Shared by every part
// of the window; GUI thread only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/controls.h"
#include "i18n/language.h"

namespace ambrix::app {

class TextCache {
public:
    explicit TextCache(Controls& controls) : ui_(controls) {}

    // Writes a control's (or the window's) text unless the handle is 0 or the
    // text is the one last written.
    void set(Handle control, std::string_view text);
    // Records `text` as what `control` holds without writing it: for a text
    // given at creation, or one the user typed.
    void remember(Handle control, std::string_view text);
    // The control's current text as the user may have changed it (at most
    // 32000 UTF-16 units).
    std::string read(Handle control) const;

    // `control` shows the catalogue text `key` in every language.
    void localize(Handle control, std::string key);
    // Rewrites every localized caption in `language`.
    void relabel(const i18n::Language& language);

    // Every text written or remembered, and every localized caption's key, by
    // control (the handle 0 included, for a control that could not be made).
    const std::map<Handle, std::string>& written() const { return written_; }
    const std::map<Handle, std::string>& localized() const { return keys_; }

private:
    Controls& ui_;
    std::map<Handle, std::string> written_;
    std::map<Handle, std::string> keys_;
};

}  // namespace ambrix::app
