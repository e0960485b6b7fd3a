// The window by keyboard and screen reader, as its layout and catalogues make
// it: every button and every label that names a field has an access key, no
// two controls share one in any built-in language or the German sample; each
// input comes right after the label that names it; the keyboard starts in the
// most useful control.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window.h"
#include "base/unicode.h"
#include "base/utf.h"
#include "fake_controls.h"
#include "support/temp_folder.h"

namespace ambrix::i18n::shipped {
extern const unsigned char kShippedLanguageDe[];
extern const std::size_t kShippedLanguageDeSize;
}  // namespace ambrix::i18n::shipped

namespace ambrix::app {
namespace {

using namespace testing;

// The built-in languages and the German sample, as the program loads them.
std::shared_ptr<const i18n::Catalog> everyLanguage(const testsupport::TempFolder& folder) {
    std::ofstream(folder.path() / "de.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(i18n::shipped::kShippedLanguageDe),
               static_cast<std::streamsize>(i18n::shipped::kShippedLanguageDeSize));
    return i18n::Catalog::load(folder.text());
}

// The letter after the one "&" that marks an access key ("&&" is a plain
// "&"), lower case; none without one; empty when there are several.
std::optional<std::string> accessKey(std::string_view caption) {
    std::optional<std::string> key;
    int marks = 0;
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        DecodedRune letter = decodeRune(caption, i + 1);
        key = toLower(caption.substr(i + 1, letter.width));
        ++marks;
    }
    if (marks > 1) return std::string();
    return key;
}

bool isInput(const ControlRow& row) {
    return row.className == "EDIT" || row.className == "COMBOBOX" || row.className == "LISTBOX";
}
// A label without SS_NOPREFIX: its caption may hold an access key.
bool namesAField(const ControlRow& row) { return row.className == "STATIC" && row.style == 0; }

// The captions a control may show: its fixed key, or those its part writes.
std::vector<std::string> captionKeys(const ControlRow& row) {
    static const std::map<int, std::vector<std::string>> written = {
        {ReceivePanel::kReceiveButton, {"receive.start", "receive.stop"}},
        {SendPanel::kSendButton, {"send.button", "queue.send_button", "queue.retry_batch"}},
        {SendPanel::kQueueIssuesButton, {"queue.issues"}},
        {SendPanel::kAddressButton, {"scan.add_address", "scan.remove_address"}},
        {SendPanel::kQueueHeading, {"queue.heading"}},
        {TrustPanel::kPublicButton, {"receive.public_on", "receive.public_off"}},
    };
    if (row.caption == Caption::key) return {std::string(row.text)};
    auto found = written.find(row.id);
    return found == written.end() ? std::vector<std::string>{} : found->second;
}

TEST(Keyboard, EveryButtonAndFieldLabelHasAnAccessKeyOfItsOwnInEveryLanguage) {
    testsupport::TempFolder folder{"ambrix-access-keys-"};
    std::shared_ptr<const i18n::Catalog> catalog = everyLanguage(folder);
    ASSERT_EQ(catalog->list().size(), 3u);
    const std::vector<ControlRow> layout = Harness().window().layout();
    for (const auto& language : catalog->list()) {
        SCOPED_TRACE(language->code);
        // Which control took each key: the captions of one control never show
        // together, so they may share one.
        std::map<std::string, int> owners;
        int withKeys = 0;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const ControlRow& row = layout[i];
            if (row.className != "BUTTON" && !namesAField(row)) continue;
            const std::vector<std::string> keys = captionKeys(row);
            if (std::ranges::find(TrustPanel::kWithoutAccessKeys, row.id) != std::end(TrustPanel::kWithoutAccessKeys) ||
                std::ranges::find(SendPanel::kWithoutAccessKeys, row.id) != std::end(SendPanel::kWithoutAccessKeys) ||
                std::ranges::find(ReceivePanel::kWithoutAccessKeys, row.id) !=
                    std::end(ReceivePanel::kWithoutAccessKeys)) {
                // Reached with Tab; their captions take no letter of the others'.
                for (const std::string& key : keys) {
                    EXPECT_FALSE(accessKey(language->t(key))) << key << " takes a letter of its own";
                }
                continue;
            }
            ASSERT_FALSE(keys.empty()) << "control #" << i + 1 << " shows no caption of the catalogue";
            ++withKeys;
            for (const std::string& key : keys) {
                const std::string caption = language->render(i18n::msg(key, "count", 3));
                std::optional<std::string> letter = accessKey(caption);
                ASSERT_TRUE(letter && !letter->empty()) << key << " has no single access key: " << caption;
                auto [owner, fresh] = owners.emplace(*letter, static_cast<int>(i));
                EXPECT_TRUE(fresh || owner->second == static_cast<int>(i))
                    << key << " takes \"" << *letter << "\" of control #" << owner->second + 1;
            }
        }
        EXPECT_EQ(withKeys, 20) << "14 buttons and 6 labels that name fields";
    }
}

// The icon's menu: every item has an access key of its own, in every
// language.
TEST(Keyboard, EveryItemOfTheIconsMenuHasAnAccessKeyOfItsOwnInEveryLanguage) {
    testsupport::TempFolder folder{"ambrix-menu-keys-"};
    std::shared_ptr<const i18n::Catalog> catalog = everyLanguage(folder);
    ASSERT_EQ(catalog->list().size(), 3u);
    for (const auto& language : catalog->list()) {
        SCOPED_TRACE(language->code);
        Harness h;
        h.start.language = language;
        const std::vector<TrayMenuItem> items = h.window().tray().menu();
        ASSERT_EQ(items.size(), 7u);
        std::set<std::string> taken;
        for (const TrayMenuItem& item : items) {
            std::optional<std::string> letter = accessKey(item.text);
            ASSERT_TRUE(letter && !letter->empty()) << item.text << " has no single access key";
            EXPECT_TRUE(taken.insert(*letter).second) << item.text << " repeats \"" << *letter << "\"";
        }
    }
}

// A label names the input made right after it (screen readers read it as the
// input's name, and its access key moves the focus there); every input has
// one. Labels that show the program's texts keep SS_NOPREFIX, so an "&" in a
// file name shows as it is.
TEST(Keyboard, EachInputComesRightAfterTheLabelThatNamesIt) {
    const std::vector<ControlRow> layout = Harness().window().layout();
    std::set<int> inputs, named;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (isInput(layout[i])) {
            inputs.insert(static_cast<int>(i));
            ASSERT_GT(i, 0u);
            EXPECT_TRUE(namesAField(layout[i - 1])) << "input #" << i + 1 << " has no label right before it";
        }
        if (namesAField(layout[i])) {
            named.insert(static_cast<int>(i) + 1);
            ASSERT_LT(i + 1, layout.size());
            EXPECT_TRUE(isInput(layout[i + 1])) << "label #" << i + 1 << " names no input";
        }
        if (layout[i].className == "STATIC" && !namesAField(layout[i]) && layout[i].style != style::kSsEtchedHorz &&
            layout[i].style != style::kSsIconCentered) {
            EXPECT_NE(layout[i].style & style::kSsNoPrefix, 0u) << "label #" << i + 1 << " would read \"&\" as a key";
        }
    }
    EXPECT_EQ(inputs, named);
    EXPECT_EQ(inputs.size(), 8u) << "the name and folder fields, the language list, whom files are taken from, the "
                                    "received files, the trusted devices, the receivers and the files";
}

TEST(Keyboard, TheKeyboardStartsInTheMostUsefulControl) {
    struct Case {
        const char* what;
        int waiting;  // files that wait for a receiver
        int focus;
    };
    for (const Case& c : {Case{"nothing to send: receive", 0, ReceivePanel::kReceiveButton},
                          Case{"files wait: choose a receiver", 2, SendPanel::kDevicesList}}) {
        Harness h;
        h.build();
        h.window().start(h.files.make(c.waiting));
        EXPECT_EQ(h.window().initialFocus(), h.handle(c.focus)) << c.what;
    }
}

}  // namespace
}  // namespace ambrix::app
