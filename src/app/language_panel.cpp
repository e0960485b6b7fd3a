/*
 * Switches the window's language from the combo box and reloads the language files on the button.
 * Both paths set the Frame's language first and relabel every part afterwards, so that the
 * captions follow the new language. The combo box and languages_ are filled together by populate,
 * which makes a selected index valid for both; until it has run, choose finds nothing to pick.
 */
#include "app/language_panel.h"

#include <string>

#include "i18n/message.h"

namespace ambrix::app {
namespace {

// Warnings listed in the reload report; the count names all of them.
constexpr std::size_t kReportedWarnings = 8;

// Joins the first kReportedWarnings warnings with line breaks between them and none at the end:
// ten warnings give eight lines, no warnings an empty string.
std::string firstWarnings(const std::vector<std::string>& warnings) {
    std::string details;
    for (std::size_t i = 0; i < warnings.size() && i < kReportedWarnings; ++i) {
        if (i > 0) details += '\n';
        details += warnings[i];
    }
    return details;
}

constexpr std::uint32_t kComboStyle = style::kCbsDropDownList | style::kWsVScroll | style::kWsTabStop;

// Places in the window's creation order are ten apart (see layout.cpp). The
// height of the combo box is that of its drop-down list.
constexpr ControlRow kRows[] = {
    stretched(fieldLabelRow(40, 0, "language.label", 878, 20, 72, 20, FontRole::small), follow::kRight),
    stretched({50, "COMBOBOX", LanguagePanel::kLanguageCombo, kComboStyle, 0, 954, 14, 154, 220, FontRole::normal,
               Caption::empty, {}, true},
              follow::kRight),
    stretched(buttonRow(60, LanguagePanel::kLanguageReload, "language.reload", 1118, 14, 98, 28), follow::kRight),
};

}  // namespace

// An empty `load` is replaced by Catalog::load, so load_ can be called without a check. A loader
// must return a catalogue, not null, because reload uses the result directly.
LanguagePanel::LanguagePanel(Frame& frame, std::shared_ptr<const i18n::Catalog> catalog, std::string languageFolder,
                             CatalogLoader load)
    : frame_(frame),
      catalog_(std::move(catalog)),
      languageFolder_(std::move(languageFolder)),
      load_(load ? std::move(load) : CatalogLoader(i18n::Catalog::load)) {}

std::span<const ControlRow> LanguagePanel::rows() const { return kRows; }

void LanguagePanel::command(int id, int code) {
    // A combo box also notifies of focus and of its list opening or closing; only a changed
    // selection counts.
    if (id == kLanguageCombo && code == notify::kCbnSelChange) choose();
    if (id == kLanguageReload) reload();
}

void LanguagePanel::populate() {
    languages_ = catalog_ ? catalog_->list() : std::vector<std::shared_ptr<const i18n::Language>>{};
    const Handle combo = control(kLanguageCombo);
    frame_.ui().comboReset(combo);
    const std::string& current = frame_.currentLanguage().code;
    // Stays 0 when no code matches. With the codes de, en, fr and the current language fr, it ends
    // as 2.
    int chosen = 0;
    for (std::size_t i = 0; i < languages_.size(); ++i) {
        frame_.ui().comboAdd(combo, languages_[i]->name);
        if (languages_[i]->code == current) chosen = static_cast<int>(i);
    }
    frame_.ui().comboSelect(combo, chosen);
}

void LanguagePanel::choose() {
    int index = frame_.ui().comboSelected(control(kLanguageCombo));
    if (index < 0 || static_cast<std::size_t>(index) >= languages_.size()) return;
    // A pointer of its own keeps the language alive even if languages_ is refilled during the
    // calls below.
    std::shared_ptr<const i18n::Language> chosen = languages_[static_cast<std::size_t>(index)];
    frame_.setLanguage(chosen);
    // The changed copy is adopted before the relabelling and saved last, so a failed save comes
    // after a complete switch.
    config::Config next = frame_.settings();
    next.language = chosen->code;
    frame_.adoptSettings(next);
    frame_.relabelAll();
    if (Error error = frame_.saveSettings(next)) {
        // The language still holds for this run.
        frame_.show(i18n::msg("language.save_error", "error", error), box::kIconWarning);
    }
}

void LanguagePanel::reload() {
    // Held here: a reload from inside the report box may replace the catalogue.
    std::shared_ptr<const i18n::Catalog> loaded = load_(languageFolder_);
    catalog_ = loaded;
    // Selects by the settings' code, not the current language's, so a language lost to a fallback
    // returns with its file. This must precede populate, which marks the Frame's language in the
    // list.
    frame_.setLanguage(loaded->select(frame_.settings().language));
    populate();
    frame_.relabelAll();
    report(*loaded);
}

void LanguagePanel::report(const i18n::Catalog& loaded) {
    // Relies on populate having already refilled the list from the same catalogue.
    std::size_t count = languages_.size();
    const std::vector<std::string>& warnings = loaded.warnings();
    if (warnings.empty()) {
        frame_.show(i18n::msg("language.reloaded", "count", count), box::kIconInformation);
        return;
    }
    // With twelve warnings, "errors" is 12 while "details" holds the first eight.
    frame_.show(i18n::msg("language.reloaded_errors", "count", count, "errors", warnings.size(), "details",
                          firstWarnings(warnings)),
                box::kIconWarning);
}

}  // namespace ambrix::app
