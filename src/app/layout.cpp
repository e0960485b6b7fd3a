// The window's controls: one table of all 39, in creation order (also the Tab
// order), that says where each goes, what it is, and which part keeps its
// handle.
#include <iterator>

#include "app/window.h"

namespace ambrix::app {
namespace {

enum class FontRole { none, normal, small, title, heading };

// What a control shows when it is made: nothing yet, a fixed text, a catalogue
// key (written by applyLocale in the current language), or one of the two
// edit fields' starting values.
enum class Caption { empty, fixed, key, deviceName, folder };

// The one extra message some controls get right after creation.
enum class After { nothing, headerIcon, limitName, limitFolder };

constexpr int kNameLimit = 100;
constexpr int kFolderLimit = 32000;

constexpr std::uint32_t kListStyle =
    style::kLbsNotify | style::kLbsNoIntegralHeight | style::kWsVScroll | style::kWsHScroll | style::kWsTabStop;
constexpr std::uint32_t kEditStyle = style::kEsAutoHScroll | style::kWsTabStop;
constexpr std::uint32_t kComboStyle = style::kCbsDropDownList | style::kWsVScroll | style::kWsTabStop;

// Where a row's handle is kept: a field of the window or of one of its parts.
using Slot = Handle& (*)(Window&);

// One row of the layout: where the control goes (at 96 DPI), what it is, and
// which part keeps its handle (none for controls never addressed again).
struct ControlRow {
    Slot slot = nullptr;
    std::string_view className;
    int id = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    FontRole font = FontRole::none;
    Caption caption = Caption::empty;
    std::string_view text;  // the fixed text or the catalogue key
    After after = After::nothing;
};

// The kinds of rows, named after how the layout describes each control.
// The slot of a window field, or of a field of one of the window's parts.
template <Handle Window::*Field>
Handle& at(Window& w) {
    return w.*Field;
}
template <auto Part, auto Field>
Handle& at(Window& w) {
    return (w.*Part).*Field;
}
using W = Window;

constexpr ControlRow control(Slot slot, std::string_view className, int id, std::uint32_t style,
                             std::uint32_t exStyle, int x, int y, int width, int height, FontRole font,
                             Caption caption = Caption::empty, After after = After::nothing) {
    return {slot, className, id, style, exStyle, x, y, width, height, font, caption, {}, after};
}
constexpr ControlRow label(Slot slot, std::string_view text, int x, int y, int width, int height,
                           FontRole font) {
    return {slot, "STATIC", 0, style::kSsNoPrefix, 0, x, y, width, height, font,
            text.empty() ? Caption::empty : Caption::fixed, text};
}
constexpr ControlRow labelKey(Slot slot, std::string_view key, int x, int y, int width, int height,
                              FontRole font) {
    return {slot, "STATIC", 0, style::kSsNoPrefix, 0, x, y, width, height, font, Caption::key, key};
}
constexpr ControlRow button(Slot slot, int x, int y, int width, int height, int id) {
    return {slot, "BUTTON", id, style::kWsTabStop, 0, x, y, width, height, FontRole::normal, Caption::empty, {}};
}
constexpr ControlRow buttonKey(Slot slot, std::string_view key, int x, int y, int width, int height,
                               int id) {
    return {slot, "BUTTON", id, style::kWsTabStop, 0, x, y, width, height, FontRole::normal, Caption::key, key};
}
constexpr ControlRow line(int y) {
    return {nullptr, "STATIC", 0, style::kSsEtchedHorz, 0, 28, y, 644, 2, FontRole::none, Caption::empty, {}};
}

using F = FontRole;

// Creation order is the Tab order.
constexpr ControlRow kLayout[] = {
    control(nullptr, "STATIC", 0, style::kSsIconCentered, 0, 28, 15, 36, 36, F::none, Caption::empty,
            After::headerIcon),
    label(at<&W::title>, kProductCaption, 76, 17, 596, 34, F::title),
    labelKey(at<&W::subtitle>, "app.subtitle", 30, 53, 640, 22, F::normal),
    labelKey(nullptr, "device.name_label", 29, 88, 300, 20, F::small),
    labelKey(nullptr, "language.label", 335, 83, 72, 20, F::small),
    // The height of the combo box is that of its drop-down list.
    control(at<&W::languages, &LanguagePanel::languageCombo>, "COMBOBOX", id::kLanguageCombo, kComboStyle, 0, 410, 77, 154, 220, F::normal),
    buttonKey(nullptr, "language.reload", 574, 77, 98, 28, id::kLanguageReload),
    control(at<&W::receive, &ReceivePanel::nameEdit>, "EDIT", id::kNameEdit, kEditStyle, style::kWsExClientEdge, 28, 108, 405, 29, F::normal,
            Caption::deviceName, After::limitName),
    label(at<&W::idText>, "", 452, 113, 200, 24, F::normal),
    line(151),
    labelKey(nullptr, "section.receiver", 28, 162, 380, 21, F::heading),
    label(at<&W::receive, &ReceivePanel::receiveStatus>, "", 28, 186, 644, 24, F::normal),
    label(at<&W::receive, &ReceivePanel::receiveProgress>, "", 28, 210, 644, 30, F::small),
    button(at<&W::receive, &ReceivePanel::receiveButton>, 28, 245, 205, 34, id::kReceiveButton),
    buttonKey(at<&W::receive, &ReceivePanel::folderButton>, "folder.open", 245, 245, 170, 34, id::kFolderButton),
    labelKey(nullptr, "folder.label", 29, 289, 640, 20, F::small),
    control(at<&W::receive, &ReceivePanel::folderEdit>, "EDIT", id::kFolderEdit, kEditStyle, style::kWsExClientEdge, 28, 311, 428, 30,
            F::normal, Caption::folder, After::limitFolder),
    buttonKey(nullptr, "folder.browse", 464, 311, 100, 30, id::kFolderBrowse),
    buttonKey(nullptr, "folder.apply", 572, 311, 100, 30, id::kFolderApply),
    label(at<&W::receive, &ReceivePanel::folderNote>, "", 28, 346, 644, 27, F::small),
    line(376),
    labelKey(nullptr, "section.devices", 28, 389, 410, 23, F::heading),
    buttonKey(at<&W::send, &SendPanel::refreshButton>, "scan.refresh", 505, 384, 167, 30, id::kRefreshButton),
    label(at<&W::send, &SendPanel::scanStatus>, "", 28, 416, 644, 21, F::small),
    control(at<&W::send, &SendPanel::devicesList>, "LISTBOX", id::kDevicesList, kListStyle, style::kWsExClientEdge, 28, 441, 644, 76,
            F::normal),
    control(at<&W::send, &SendPanel::queueHeading>, "STATIC", id::kQueueHeading, style::kSsNoPrefix, 0, 28, 522, 420, 22, F::heading),
    button(at<&W::send, &SendPanel::queueIssuesButton>, 490, 517, 182, 27, id::kQueueIssuesButton),
    control(at<&W::send, &SendPanel::queueList>, "LISTBOX", id::kQueueList, kListStyle, style::kWsExClientEdge, 28, 548, 447, 100,
            F::small),
    buttonKey(at<&W::send, &SendPanel::queueAdd>, "queue.add", 490, 548, 182, 29, id::kQueueAdd),
    buttonKey(at<&W::send, &SendPanel::queueRemove>, "queue.remove", 490, 583, 182, 29, id::kQueueRemove),
    buttonKey(at<&W::send, &SendPanel::queueClear>, "queue.clear", 490, 618, 182, 29, id::kQueueClear),
    buttonKey(at<&W::menu, &MenuPanel::menuInstall>, "context.install", 28, 661, 177, 30, id::kMenuInstall),
    buttonKey(at<&W::menu, &MenuPanel::menuRemove>, "context.remove", 212, 661, 165, 30, id::kMenuRemove),
    control(at<&W::menu, &MenuPanel::menuStatus>, "STATIC", id::kMenuStatus, style::kSsNoPrefix, 0, 390, 662, 282, 38, F::small),
    button(at<&W::send, &SendPanel::sendButton>, 28, 711, 225, 36, id::kSendButton),
    buttonKey(at<&W::send, &SendPanel::cancelBatchButton>, "queue.cancel_batch", 261, 711, 160, 36, id::kCancelBatchButton),
    control(at<&W::send, &SendPanel::sendStatus>, "STATIC", id::kSendStatus, style::kSsNoPrefix, 0, 433, 706, 239, 60, F::small),
    line(773),
    labelKey(at<&W::footer>, "footer", 28, 781, 644, 40, F::small),
};
static_assert(std::size(kLayout) == 39);

Handle fontOf(const Fonts& fonts, FontRole role) {
    switch (role) {
        case FontRole::normal: return fonts.font;
        case FontRole::small: return fonts.smallFont;
        case FontRole::title: return fonts.titleFont;
        case FontRole::heading: return fonts.headingFont;
        case FontRole::none: break;
    }
    return 0;
}

std::string_view initialText(const Window& window, const ControlRow& row) {
    switch (row.caption) {
        case Caption::fixed: return row.text;
        case Caption::deviceName: return window.cfg.deviceName;
        case Caption::folder: return window.receive.folder();
        case Caption::empty:
        case Caption::key: break;
    }
    return {};
}

void afterCreation(Window& window, Handle handle, After after) {
    if (handle == 0) return;
    switch (after) {
        case After::headerIcon: window.ui.setIcon(handle, window.headerIcon); break;
        case After::limitName: window.ui.limitText(handle, kNameLimit); break;
        case After::limitFolder: window.ui.limitText(handle, kFolderLimit); break;
        case After::nothing: break;
    }
}

}  // namespace

Handle Window::control(std::string_view className, std::string_view text, std::uint32_t style,
                       std::uint32_t exStyle, int x, int y, int width, int height, int id, Handle font) {
    ChildControl child;
    child.className = std::string(className);
    child.text = std::string(text);
    child.style = style;
    child.exStyle = exStyle;
    child.x = px(x);
    child.y = px(y);
    child.width = px(width);
    child.height = px(height);
    child.id = id;
    child.parent = hwnd;
    Handle handle = ui.create(child);
    if (handle != 0 && font != 0) ui.setFont(handle, font);
    texts.remember(handle, text);
    return handle;
}

void Window::buildControls() {
    for (const ControlRow& row : kLayout) {
        Handle handle = control(row.className, initialText(*this, row), row.style, row.exStyle, row.x, row.y,
                                row.width, row.height, row.id, fontOf(fonts, row.font));
        if (row.slot != nullptr) row.slot(*this) = handle;
        if (row.caption == Caption::key) texts.localize(handle, std::string(row.text));
        afterCreation(*this, handle, row.after);
    }
    languages.populate();
    applyLocale();
}

}  // namespace ambrix::app
