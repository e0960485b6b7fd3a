// The window's 39 controls as the tests expect them, written down
// independently of the program's own table: creation order (also the Tab
// order), class, id, style, place and size at 96 DPI, font and catalogue key.
// Both the fake-control tests and the real-window tests under Wine read it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/window.h"

namespace ambrix::app::testing {

enum class Font { none, normal, small, title, heading };

struct LayoutRow {
    const char* name;       // the field that keeps the handle; "" when none does
    const char* className;  // as passed to CreateWindowExW
    int id;
    std::uint32_t style;  // Windows' numbers, without WS_CHILD | WS_VISIBLE
    std::uint32_t exStyle;
    int x, y, width, height;
    Font font;
    const char* key;  // catalogue key of a fixed caption, else null
};

inline constexpr std::uint32_t kTabStop = 0x10000;  // WS_TABSTOP

// A combo box's height is that of its drop-down list; closed, it is no taller
// than this.
inline constexpr int kClosedComboHeight = 30;

inline constexpr LayoutRow kLayoutRows[] = {
    {"", "STATIC", 0, 515, 0, 28, 15, 36, 36, Font::none, nullptr},
    {"title", "STATIC", 0, 128, 0, 76, 17, 596, 34, Font::title, nullptr},
    {"subtitle", "STATIC", 0, 128, 0, 30, 53, 640, 22, Font::normal, "app.subtitle"},
    {"", "STATIC", 0, 128, 0, 29, 88, 300, 20, Font::small, "device.name_label"},
    {"", "STATIC", 0, 128, 0, 335, 83, 72, 20, Font::small, "language.label"},
    {"languageCombo", "COMBOBOX", 2007, 2162691, 0, 410, 77, 154, 220, Font::normal, nullptr},
    {"", "BUTTON", 2008, 65536, 0, 574, 77, 98, 28, Font::normal, "language.reload"},
    {"nameEdit", "EDIT", 2001, 65664, 512, 28, 108, 405, 29, Font::normal, nullptr},
    {"idText", "STATIC", 0, 128, 0, 452, 113, 200, 24, Font::normal, nullptr},
    {"", "STATIC", 0, 16, 0, 28, 151, 644, 2, Font::none, nullptr},
    {"", "STATIC", 0, 128, 0, 28, 162, 380, 21, Font::heading, "section.receiver"},
    {"receiveStatus", "STATIC", 0, 128, 0, 28, 186, 644, 24, Font::normal, nullptr},
    {"receiveProgress", "STATIC", 0, 128, 0, 28, 210, 644, 30, Font::small, nullptr},
    {"receiveButton", "BUTTON", 2002, 65536, 0, 28, 245, 205, 34, Font::normal, nullptr},
    {"folderButton", "BUTTON", 2003, 65536, 0, 245, 245, 170, 34, Font::normal, "folder.open"},
    {"", "STATIC", 0, 128, 0, 29, 289, 640, 20, Font::small, "folder.label"},
    {"folderEdit", "EDIT", 2009, 65664, 512, 28, 311, 428, 30, Font::normal, nullptr},
    {"", "BUTTON", 2010, 65536, 0, 464, 311, 100, 30, Font::normal, "folder.browse"},
    {"", "BUTTON", 2011, 65536, 0, 572, 311, 100, 30, Font::normal, "folder.apply"},
    {"folderNote", "STATIC", 0, 128, 0, 28, 346, 644, 27, Font::small, nullptr},
    {"", "STATIC", 0, 16, 0, 28, 376, 644, 2, Font::none, nullptr},
    {"", "STATIC", 0, 128, 0, 28, 389, 410, 23, Font::heading, "section.devices"},
    {"refreshButton", "BUTTON", 2004, 65536, 0, 505, 384, 167, 30, Font::normal, "scan.refresh"},
    {"scanStatus", "STATIC", 0, 128, 0, 28, 416, 644, 21, Font::small, nullptr},
    {"devicesList", "LISTBOX", 2005, 3211521, 512, 28, 441, 644, 76, Font::normal, nullptr},
    {"queueHeading", "STATIC", 2017, 128, 0, 28, 522, 420, 22, Font::heading, nullptr},
    {"queueIssuesButton", "BUTTON", 2016, 65536, 0, 490, 517, 182, 27, Font::normal, nullptr},
    {"queueList", "LISTBOX", 2012, 3211521, 512, 28, 548, 447, 100, Font::small, nullptr},
    {"queueAdd", "BUTTON", 2013, 65536, 0, 490, 548, 182, 29, Font::normal, "queue.add"},
    {"queueRemove", "BUTTON", 2014, 65536, 0, 490, 583, 182, 29, Font::normal, "queue.remove"},
    {"queueClear", "BUTTON", 2015, 65536, 0, 490, 618, 182, 29, Font::normal, "queue.clear"},
    {"menuInstall", "BUTTON", 2019, 65536, 0, 28, 661, 177, 30, Font::normal, "context.install"},
    {"menuRemove", "BUTTON", 2020, 65536, 0, 212, 661, 165, 30, Font::normal, "context.remove"},
    {"menuStatus", "STATIC", 2021, 128, 0, 390, 662, 282, 38, Font::small, nullptr},
    {"sendButton", "BUTTON", 2006, 65536, 0, 28, 711, 225, 36, Font::normal, nullptr},
    {"cancelBatchButton", "BUTTON", 2022, 65536, 0, 261, 711, 160, 36, Font::normal, "queue.cancel_batch"},
    {"sendStatus", "STATIC", 2018, 128, 0, 433, 706, 239, 60, Font::small, nullptr},
    {"", "STATIC", 0, 16, 0, 28, 773, 644, 2, Font::none, nullptr},
    {"footer", "STATIC", 0, 128, 0, 28, 781, 644, 40, Font::small, "footer"},
};

// The handle the window keeps under `name` (a row's name); null for a name no
// part keeps.
inline Handle* handleNamed(Window& w, std::string_view name) {
    struct Named {
        std::string_view name;
        Handle* handle;
    };
    const Named all[] = {
        {"title", &w.title},
        {"subtitle", &w.subtitle},
        {"idText", &w.idText},
        {"footer", &w.footer},
        {"languageCombo", &w.languages.languageCombo},
        {"nameEdit", &w.receive.nameEdit},
        {"receiveStatus", &w.receive.receiveStatus},
        {"receiveProgress", &w.receive.receiveProgress},
        {"receiveButton", &w.receive.receiveButton},
        {"folderButton", &w.receive.folderButton},
        {"folderEdit", &w.receive.folderEdit},
        {"folderNote", &w.receive.folderNote},
        {"refreshButton", &w.send.refreshButton},
        {"scanStatus", &w.send.scanStatus},
        {"devicesList", &w.send.devicesList},
        {"queueHeading", &w.send.queueHeading},
        {"queueIssuesButton", &w.send.queueIssuesButton},
        {"queueList", &w.send.queueList},
        {"queueAdd", &w.send.queueAdd},
        {"queueRemove", &w.send.queueRemove},
        {"queueClear", &w.send.queueClear},
        {"sendButton", &w.send.sendButton},
        {"cancelBatchButton", &w.send.cancelBatchButton},
        {"sendStatus", &w.send.sendStatus},
        {"menuInstall", &w.menu.menuInstall},
        {"menuRemove", &w.menu.menuRemove},
        {"menuStatus", &w.menu.menuStatus},
    };
    for (const Named& named : all) {
        if (named.name == name) return named.handle;
    }
    return nullptr;
}

// A rectangle in 96-DPI units, right and bottom exclusive.
struct Box {
    int left, top, right, bottom;
};

// Where a row's control shows when nothing is open: a combo box at its
// closed height.
inline Box visibleBox(const LayoutRow& row) {
    int height = std::string_view(row.className) == "COMBOBOX" && row.height > kClosedComboHeight
                     ? kClosedComboHeight
                     : row.height;
    return {row.x, row.y, row.x + row.width, row.y + height};
}

inline bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Reading order: on a shared line (vertical spans that overlap) left before
// right, otherwise top before bottom. True when `b` must come before `a`.
inline bool readsBefore(const Box& b, const Box& a) {
    bool sameLine = a.top < b.bottom && b.top < a.bottom;
    return sameLine ? b.left < a.left : b.top < a.top;
}

}  // namespace ambrix::app::testing
