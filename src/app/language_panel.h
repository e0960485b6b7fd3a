// The language row of the window: the list of languages and the reload
// button. It owns the catalogue of the language files beside the program and
// the list shown; the chosen language itself is the Frame's, since every part
// renders with it, and what a switch changes elsewhere (captions, lists, the
// Explorer menu's caption) the Window coordinates (Frame::relabelAll). GUI
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame.h"
#include "app/window_part.h"
#include "i18n/catalog.h"

namespace ambrix::app {

using CatalogLoader = std::function<std::shared_ptr<const i18n::Catalog>(std::string_view folder)>;

class LanguagePanel final : public WindowPart {
public:
    static constexpr int kLanguageCombo = 2007;
    static constexpr int kLanguageReload = 2008;

    // The languages of `catalog`, read from `languageFolder` by `load` again
    // on a reload.
    LanguagePanel(Frame& frame, std::shared_ptr<const i18n::Catalog> catalog, std::string languageFolder,
                  CatalogLoader load);

    std::span<const ControlRow> rows() const override;
    void command(int id, int code) override;

    // Fills the list from the catalogue and selects the Frame's language (the
    // first entry when it is not listed).
    void populate();
    // The choice in the list becomes the Frame's language and the settings'
    // code; every part follows and the choice is saved (a failure to save
    // is shown: the language still holds for this run). Nothing when nothing
    // valid is chosen.
    void choose();
    // Reloads the catalogue from the language folder; the chosen code's
    // language, or English when its file went away (the settings keep the code
    // for when it returns), becomes the Frame's; the list is filled again,
    // every part follows, and a box tells how many languages there are and
    // the first warnings.
    void reload();
    // The languages in the list, in its order.
    const std::vector<std::shared_ptr<const i18n::Language>>& languages() const { return languages_; }

private:
    void report(const i18n::Catalog& loaded);

    Frame& frame_;
    std::shared_ptr<const i18n::Catalog> catalog_;
    const std::string languageFolder_;
    const CatalogLoader load_;
    std::vector<std::shared_ptr<const i18n::Language>> languages_;
};

}  // namespace ambrix::app
