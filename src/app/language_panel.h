// The language row of the window: the list of languages and the reload
// button. It owns the catalogue of the language files beside the program and
// the list shown; the chosen language itself is the Frame's, since every part
// renders with it. What a switch changes elsewhere (captions, lists, the
// Explorer menu's caption) is the Window's to coordinate. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame.h"
#include "i18n/catalog.h"

namespace ambrix::app {

class LanguagePanel {
public:
    explicit LanguagePanel(Frame& frame) : frame_(frame) {}
    LanguagePanel(const LanguagePanel&) = delete;
    LanguagePanel& operator=(const LanguagePanel&) = delete;

    Handle languageCombo = 0;

    // Where the language files are, and how they are loaded (never null).
    std::string languageDir;
    std::function<std::shared_ptr<const i18n::Catalog>(std::string_view dir)> loadCatalog = i18n::Catalog::load;
    std::shared_ptr<const i18n::Catalog> catalog;
    // The languages in the list, in its order.
    std::vector<std::shared_ptr<const i18n::Language>> languages;

    // Fills the list from the catalogue and selects the Frame's language (the
    // first entry when it is not listed).
    void populate();
    // The choice in the list becomes the Frame's language and the settings'
    // code; false when nothing valid is chosen.
    bool choose();
    // Reloads the catalogue from languageDir; the chosen code's language, or
    // English when its file went away (the settings keep the code for when it
    // returns), becomes the Frame's; the list is filled again. Returns the
    // catalogue loaded, for its report.
    std::shared_ptr<const i18n::Catalog> reload();
    // The box after a reload: how many languages, and the first warnings.
    void report(const i18n::Catalog& loaded);
    // A language that could not be saved still holds for this run.
    void warnUnsaved(const Error& error);

private:
    Frame& frame_;
};

}  // namespace ambrix::app
