// Building the window's controls: every part's rows merged into one creation
// order (also the Tab order), each control made at the window's DPI with its
// font, its first text and its limit, and its handle handed to its part. The
// window's own rows (header and footer) are here too.
#include <algorithm>

#include "app/window.h"

namespace ambrix::app {
namespace {

// A separator line across the window.
constexpr ControlRow lineRow(int order, int y) {
    return {order, "STATIC", 0, style::kSsEtchedHorz, 0, 28, y, 644, 2, FontRole::none};
}

// Places in the creation order are ten apart, so that a control can join
// between two without renumbering (or halfway, 65, to come right before the
// control it names). The parts' rows fill the gaps: language 40-60, receive
// 65-70, 100-190, send 220-300, 340-360, menu 310-330.
constexpr ControlRow kHeaderRows[] = {
    {0, "STATIC", 0, style::kSsIconCentered, 0, 28, 15, 36, 36, FontRole::none, Caption::empty, {}, false, 0, true},
    labelRow(10, Window::kTitle, kProductCaption, 76, 17, 596, 34, FontRole::title),
    keyLabelRow(20, Window::kSubtitle, "app.subtitle", 30, 53, 640, 22, FontRole::normal),
    labelRow(80, Window::kIdText, "", 452, 113, 200, 24, FontRole::normal),
    lineRow(90, 151),
    lineRow(200, 386),
    lineRow(370, 902),
    keyLabelRow(380, Window::kFooter, "footer", 28, 910, 644, 30, FontRole::small),
};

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
    // Each row with its part, in creation order.
    std::vector<std::pair<ControlRow, WindowPart*>> rows;
    for (WindowPart* part : parts()) {
        for (const ControlRow& row : part->rows()) rows.emplace_back(row, part);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first.order < b.first.order; });
    for (const auto& [row, part] : rows) {
        std::string text;
        if (row.caption == Caption::fixed) text = std::string(row.text);
        if (row.caption == Caption::fromPart) text = part->initialText(row);
        ChildControl child{std::string(row.className), text, row.style, row.exStyle, px(row.x), px(row.y),
                           px(row.width), px(row.height), row.id, hwnd()};
        Handle handle = ui().create(child);
        texts().remember(handle, text);
        part->created(row, handle);
        if (row.command && row.id != 0) commands_[row.id] = part;
        if (row.caption == Caption::key) texts().localize(handle, std::string(row.text));
        if (handle == 0) continue;
        if (Handle font = fontOf(look.fonts, row.font); font != 0) ui().setFont(handle, font);
        if (row.textLimit > 0) ui().limitText(handle, row.textLimit);
        if (row.headerIcon) ui().setIcon(handle, look.headerIcon);
    }
    languages_.populate();
    applyLocale();
}

}  // namespace ambrix::app
