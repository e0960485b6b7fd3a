// Building the window's controls: every part's rows merged into one creation
// order (also the Tab order), each control made at the window's DPI with its
// font, its first text and its limit, and its handle handed to its part. The
// window's own rows (header and footer) are here too.
#include <algorithm>

#include "app/window.h"

namespace ambrix::app {
namespace {

// A separator line of `width` at (x, y).
constexpr ControlRow lineRow(int order, int x, int y, int width) {
    return {order, "STATIC", 0, style::kSsEtchedHorz, 0, x, y, width, 2, FontRole::none};
}

// The window at its smallest, at 96 DPI: the header across the top (title,
// language); under it two columns, the device, receiving (with whom files are
// taken from and the open request), the folder, and the received files beside
// the trusted devices on the left (x 24, 520 wide), the receivers and the
// files to send on the right (x 568, 648 wide); at the bottom of each, its
// band: the public-networks switch, Remove and the note on trust on the left;
// the send buttons and status, the Explorer menu and the footer on the right.
// A larger window gives its extra height to the lists (the received files and
// the trusted devices on the left; the receivers and the files to send on the
// right, half each) and its extra width to the right column; the bands stay at
// the bottom.
//
// Places in the creation order are ten apart, so that a control can join
// between two without renumbering (or halfway, 65, to come right before the
// control it names). The parts' rows fill the gaps: language 40-60, receive
// 65-70, 100-190, trust 143-149, received 196-198, trust 199-203, send
// 220-305, trust 306-308, send 340-360, menu 372-376.
constexpr ControlRow kHeaderRows[] = {
    {0, "STATIC", 0, style::kSsIconCentered, 0, 24, 12, 36, 36, FontRole::none, Caption::empty, {}, false, 0, true},
    labelRow(10, Window::kTitle, kProductCaption, 72, 10, 560, 34, FontRole::title),
    keyLabelRow(20, Window::kSubtitle, "app.subtitle", 74, 46, 640, 22, FontRole::normal),
    labelRow(80, Window::kIdText, "", 336, 105, 208, 24, FontRole::normal),
    lineRow(90, 24, 140, 520),
    stretched(lineRow(200, 568, 390, 648), follow::kBottomWidth),
    stretched(lineRow(370, 568, 550, 648), follow::kBottomWidth),
    stretched(keyLabelRow(380, Window::kFooter, "footer", 568, 602, 648, 30, FontRole::small), follow::kBottomWidth),
};

// There is no default case, so a compiler that checks enum switches can point out a role added
// without a font.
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

}  // namespace

std::span<const ControlRow> Window::Header::rows() const { return kHeaderRows; }

TextStyle Window::Header::textStyle(Handle handle) const {
    if (handle == 0) return TextStyle::normal;
    if (handle == control(kTitle)) return TextStyle::title;
    if (handle == control(kSubtitle) || handle == control(kFooter)) return TextStyle::muted;
    return TextStyle::normal;
}

std::vector<ControlRow> Window::layout() const {
    std::vector<ControlRow> rows;
    for (const WindowPart* part : parts()) rows.insert(rows.end(), part->rows().begin(), part->rows().end());
    std::stable_sort(rows.begin(), rows.end(), [](const ControlRow& a, const ControlRow& b) { return a.order < b.order; });
    return rows;
}

void Window::build(const WindowLook& look) {
    look_ = look;
    placeAt(look.hwnd, look.dpi);
    clientWidth_ = look.clientWidth > 0 ? look.clientWidth : px(kMinClientWidth);
    clientHeight_ = look.clientHeight > 0 ? look.clientHeight : px(kMinClientHeight);
    const int extraWidth = clientWidth_ - px(kMinClientWidth);
    const int extraHeight = clientHeight_ - px(kMinClientHeight);
    // Each row with its part, in creation order.
    std::vector<std::pair<ControlRow, WindowPart*>> rows;
    for (WindowPart* part : parts()) {
        for (const ControlRow& row : part->rows()) rows.emplace_back(row, part);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first.order < b.first.order; });
    placed_.clear();
    for (const auto& [row, part] : rows) {
        std::string text;
        if (row.caption == Caption::fixed) text = std::string(row.text);
        if (row.caption == Caption::fromPart) text = part->initialText(row);
        const Placement at = placeRow(row, dpi(), extraWidth, extraHeight);
        ChildControl child{std::string(row.className), text, row.style, row.exStyle, at.x, at.y,
                           at.width, at.height, row.id, hwnd()};
        Handle handle = ui().create(child);
        texts().remember(handle, text);
        part->created(row, handle);
        if (row.command && row.id != 0) commands_[row.id] = part;
        if (row.caption == Caption::key) texts().localize(handle, std::string(row.text));
        if (handle == 0) continue;
        placed_.emplace_back(row, handle);
        if (Handle font = fontOf(look.fonts, row.font); font != 0) ui().setFont(handle, font);
        if (row.textLimit > 0) ui().limitText(handle, row.textLimit);
        if (row.headerIcon) ui().setIcon(handle, look.headerIcon);
    }
    languages_.populate();
    applyLocale();
}

void Window::resize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    clientWidth_ = width;
    clientHeight_ = height;
    const int extraWidth = width - px(kMinClientWidth);
    const int extraHeight = height - px(kMinClientHeight);
    for (const auto& [row, handle] : placed_) {
        const Placement at = placeRow(row, dpi(), extraWidth, extraHeight);
        ui().move(handle, at.x, at.y, at.width, at.height);
    }
}

void Window::rescale(int dpi, const Fonts& fonts, Handle headerIcon) {
    if (closed()) return;
    const Fonts old = look_.fonts;
    look_.fonts = fonts;
    look_.dpi = dpi;
    look_.headerIcon = headerIcon;
    placeAt(hwnd(), dpi);
    for (const auto& [row, handle] : placed_) {
        if (Handle font = fontOf(fonts, row.font); font != 0) ui().setFont(handle, font);
        if (row.headerIcon) ui().setIcon(handle, headerIcon);
    }
    for (Handle font : {old.font, old.smallFont, old.titleFont, old.headingFont}) {
        if (font != 0) shell().deleteObject(font);
    }
    // Their scroll widths follow the DPI.
    send_.relabel();
    received_.relabel();
    sync();
}

}  // namespace ambrix::app
