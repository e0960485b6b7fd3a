#include "app/language_panel.h"

#include <string>

#include "i18n/message.h"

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

void LanguagePanel::populate() {
    languages = catalog ? catalog->list() : std::vector<std::shared_ptr<const i18n::Language>>{};
    frame_.ui.comboReset(languageCombo);
    int chosen = 0;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        frame_.ui.comboAdd(languageCombo, languages[i]->name);
        if (frame_.language && languages[i]->code == frame_.language->code) chosen = static_cast<int>(i);
    }
    frame_.ui.comboSelect(languageCombo, chosen);
}

bool LanguagePanel::choose() {
    int index = frame_.ui.comboSelected(languageCombo);
    if (index < 0 || static_cast<std::size_t>(index) >= languages.size()) return false;
    frame_.language = languages[static_cast<std::size_t>(index)];
    frame_.cfg.language = frame_.language->code;
    return true;
}

std::shared_ptr<const i18n::Catalog> LanguagePanel::reload() {
    // Held by the caller: a reload from inside the report box may replace
    // `catalog`.
    std::shared_ptr<const i18n::Catalog> loaded = loadCatalog(languageDir);
    catalog = loaded;
    frame_.language = loaded->select(frame_.cfg.language);
    populate();
    return loaded;
}

void LanguagePanel::report(const i18n::Catalog& loaded) {
    std::size_t count = languages.size();
    const std::vector<std::string>& warnings = loaded.warnings();
    if (warnings.empty()) {
        frame_.show(i18n::msg("language.reloaded", "count", count), box::kIconInformation);
        return;
    }
    frame_.show(i18n::msg("language.reloaded_errors", "count", count, "errors", warnings.size(), "details",
                        firstWarnings(warnings)),
                box::kIconWarning);
}

void LanguagePanel::warnUnsaved(const Error& error) {
    frame_.show(i18n::msg("language.save_error", "error", error), box::kIconWarning);
}

}  // namespace ambrix::app
