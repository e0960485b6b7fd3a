// Switching the window's language while it runs, and reloading the language
// files beside the program. The fixed captions are rewritten by applyLocale;
// everything else follows at the refresh that it ends with.
#include <string>

#include "app/window.h"

namespace ambrix::app {
namespace {

// Warnings listed in the reload report; the count names all of them.
constexpr std::size_t kReportedWarnings = 8;

std::string firstWarnings(const std::vector<std::string>& warnings) {
    std::string details;
    for (std::size_t i = 0; i < warnings.size() && i < kReportedWarnings; ++i) {
        if (i > 0) details += '\n';
        details += warnings[i];
    }
    return details;
}

}  // namespace

void Window::selectLanguage() {
    int index = ui.comboSelected(languageCombo);
    if (index < 0 || static_cast<std::size_t>(index) >= languages.size()) return;
    language = languages[static_cast<std::size_t>(index)];
    cfg.Language = language->Code;
    applyLocale();
    if (updateMenuCaption) updateMenuCaption();
    // A language that cannot be saved still holds for this run.
    if (Error error = saveSettings(cfg)) {
        std::shared_ptr<const i18n::Language> lang = heldLanguage();
        message(hwnd, lang->Render(i18n::M("language.save_error", "error", error)), box::iconWarning);
    }
}

void Window::reloadLanguages() {
    // Held here: a reload from inside the report box may replace `catalog`.
    std::shared_ptr<const i18n::Catalog> loaded = loadCatalog(languageDir);
    catalog = loaded;
    // A chosen language whose file went away falls back to English, while the
    // settings keep its code for when the file returns.
    language = loaded->Select(cfg.Language);
    populateLanguages();
    applyLocale();
    if (updateMenuCaption) updateMenuCaption();

    std::shared_ptr<const i18n::Language> lang = heldLanguage();
    std::size_t count = languages.size();
    const std::vector<std::string>& warnings = loaded->Warnings();
    if (warnings.empty()) {
        message(hwnd, lang->Render(i18n::M("language.reloaded", "count", count)), box::iconInformation);
        return;
    }
    message(hwnd,
            lang->Render(i18n::M("language.reloaded_errors", "count", count, "errors", warnings.size(), "details",
                                 firstWarnings(warnings))),
            box::iconWarning);
}

}  // namespace ambrix::app
