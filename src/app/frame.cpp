#include "app/frame.h"

#include "app/plain_text.h"
#include "i18n/catalog.h"
#include "i18n/message.h"

namespace ambrix::app {
namespace {

class InertShell final : public Shell {
public:
    Result<std::vector<std::string>> chooseFiles(Handle, const i18n::Language&) override {
        return std::vector<std::string>{};
    }
    Result<std::string> chooseFolder(Handle, std::string_view, const i18n::Language&) override {
        return std::string();
    }
    bool openInExplorer(Handle, std::string_view) override { return false; }
    desktop::MenuState menuState(std::string_view) override { return {}; }
    Error installMenu(std::string_view, std::string_view) override { return makeError("no Explorer on this system"); }
    Error removeMenu() override { return makeError("no Explorer on this system"); }
    void destroyWindow(Handle) override {}
    void killTimer(Handle, int) override {}
    void deleteObject(Handle) override {}
    void postQuit() override {}
    void showTaskbarProgress(Handle, const TaskbarProgress&) override {}
    void flashUntilActive(Handle) override {}
    void bringToFront(Handle) override {}
    bool windowShown(Handle) override { return true; }
    bool openFile(Handle, std::string_view) override { return false; }
    bool showInFolder(std::string_view) override { return false; }
};

}  // namespace

Shell& inertShell() {
    static InertShell shell;
    return shell;
}

int message(Controls& ui, Handle owner, std::string_view text, unsigned flags) {
    return ui.message(owner, text, kProductCaption, flags);
}

const i18n::Language& Frame::currentLanguage() const { return language_ ? *language_ : i18n::builtinEnglish(); }

std::shared_ptr<const i18n::Language> Frame::heldLanguage() const {
    if (language_) return language_;
    // The built-in language lives as long as the program; nothing to own.
    return std::shared_ptr<const i18n::Language>(std::shared_ptr<void>(), &i18n::builtinEnglish());
}

int Frame::message(std::string_view text, unsigned flags) {
    return app::message(ui_, hidden() ? 0 : hwnd_, text, flags);
}

int Frame::show(const i18n::Message& text, unsigned flags) {
    std::shared_ptr<const i18n::Language> held = heldLanguage();
    return message(plainText(*held, text), flags);
}

}  // namespace ambrix::app
