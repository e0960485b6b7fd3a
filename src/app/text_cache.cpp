/*
 * Compares each new text with the last one recorded for its control and passes on only real
 * changes, so a relabel goes through the same check as a refresh.
 */
#include "app/text_cache.h"

#include <utility>

namespace ambrix::app {

void TextCache::set(Handle control, std::string_view text) {
    if (control == 0) return;
    auto last = written_.find(control);
    // Text the user typed must go through remember first, or this comparison uses an outdated
    // value.
    if (last != written_.end() && last->second == text) return;
    ui_.setText(control, text);
    written_[control] = std::string(text);
}

void TextCache::remember(Handle control, std::string_view text) { written_[control] = std::string(text); }

std::string TextCache::read(Handle control) const { return ui_.text(control); }

void TextCache::localize(Handle control, std::string key) { keys_[control] = std::move(key); }

void TextCache::relabel(const i18n::Language& language) {
    for (const auto& [handle, key] : keys_) set(handle, language.t(key));
}

}  // namespace ambrix::app
