// The application window record and its portable logic: the control layout,
// texts and captions, the language list, and the periodic refresh. Everything
// here runs on the GUI thread only and talks to Windows solely through
// `Controls`, so tests drive it with a fake; the Win32 layer (window_win32.cpp)
// measures the screen, makes fonts, icons and the top-level window, then calls
// buildControls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "i18n/catalog.h"
#include "i18n/language.h"
#include "i18n/message.h"
#include "netlan/incoming.h"
#include "netlan/scanner.h"
#include "selection/files.h"
#include "sendqueue/manager.h"

namespace ambrix::app {

inline constexpr std::string_view kProductCaption = "File sharing with Corvenna";
inline constexpr std::string_view kWindowClass = "AmbrixNativeWindow";

// Client area at 96 DPI.
inline constexpr int kClientWidth = 700;
inline constexpr int kClientHeight = 826;

// Control ids that the window procedure reacts to, and the label ids.
namespace id {
inline constexpr int nameEdit = 2001;
inline constexpr int receiveButton = 2002;
inline constexpr int folderButton = 2003;
inline constexpr int refreshButton = 2004;
inline constexpr int devicesList = 2005;
inline constexpr int sendButton = 2006;
inline constexpr int languageCombo = 2007;
inline constexpr int languageReload = 2008;
inline constexpr int folderEdit = 2009;
inline constexpr int folderBrowse = 2010;
inline constexpr int folderApply = 2011;
inline constexpr int queueList = 2012;
inline constexpr int queueAdd = 2013;
inline constexpr int queueRemove = 2014;
inline constexpr int queueClear = 2015;
inline constexpr int queueIssuesButton = 2016;
inline constexpr int queueHeading = 2017;
inline constexpr int sendStatus = 2018;
inline constexpr int menuInstall = 2019;
inline constexpr int menuRemove = 2020;
inline constexpr int menuStatus = 2021;
inline constexpr int cancelBatchButton = 2022;
}  // namespace id

// What the window reads of discovery; the program wraps the real Scanner,
// tests feed snapshots of their own.
class Discovery {
public:
    virtual ~Discovery() = default;
    virtual netlan::ScanSnapshot Snapshot() const = 0;
    virtual void Refresh() = 0;
    virtual void Close() = 0;
};

// What the window reads of and does with the receiver while receiving is on.
class Receiving {
public:
    virtual ~Receiving() = default;
    virtual netlan::ReceiverState Snapshot() const = 0;
    virtual Error SetFolder(std::string_view folder) = 0;
    virtual void Stop() = 0;
};

// The four fonts and the icons, made by the platform layer (0: missing, the
// control keeps the system font).
struct Fonts {
    Handle font = 0, smallFont = 0, titleFont = 0, headingFont = 0;
};

// The one application window. Fields mirror what the program shows and keeps.
struct Window {
    explicit Window(Controls& controls) : ui(controls) {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Controls& ui;
    // The steady clock that the send queue reads; tests replace it.
    std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };

    Handle hwnd = 0;
    Handle instance = 0;
    Handle headerIcon = 0;
    int dpi = 96;
    Handle background = 0;
    Fonts fonts;

    Handle title = 0, subtitle = 0, nameEdit = 0, idText = 0, receiveStatus = 0, receiveProgress = 0,
           receiveButton = 0, folderButton = 0, folderEdit = 0, folderNote = 0, languageCombo = 0,
           devicesList = 0, refreshButton = 0, scanStatus = 0, sendButton = 0, cancelBatchButton = 0,
           sendStatus = 0, footer = 0, queueList = 0, queueHeading = 0, queueAdd = 0, queueRemove = 0,
           queueClear = 0, queueIssuesButton = 0, menuInstall = 0, menuRemove = 0, menuStatus = 0;

    // The text last written into each control (or the window), and the
    // catalogue key of every fixed caption.
    std::map<Handle, std::string> texts;
    std::map<Handle, std::string> localized;

    config::Config cfg;
    std::string folder;
    std::string languageDir;
    std::string executable;
    std::string menuStatusKey = "context.off";
    i18n::Message folderNotice = i18n::M("folder.hint");
    std::shared_ptr<const i18n::Catalog> catalog;
    std::shared_ptr<const i18n::Language> language;
    std::vector<std::shared_ptr<const i18n::Language>> languages;

    std::unique_ptr<Discovery> scanner;     // absent until start-up has made it
    std::unique_ptr<Receiving> receiver;    // absent while receiving is off
    std::unique_ptr<sendqueue::Manager> queue;

    std::vector<sendqueue::Entry> queueShown;
    std::vector<selection::Rejection> issueDetails;  // at most 8
    int issueCount = 0;
    std::vector<netlan::Device> devices;
    std::string selectedKey;
    bool isReceiving = false;
    bool settingFolder = false;
    bool closed = false;

    // The hand-off inbox of paths from other instances.
    std::vector<std::string> inbox;
    bool inboxFocus = false;
    std::set<std::string> seenRequests;
    std::vector<std::string> requestOrder;

    // Set by applyLocale: the next refresh rewrites the list box even when
    // its rows equal the remembered ones (an empty list included), so no line
    // of the old language, and no row that vanished meanwhile, stays behind.
    bool rebuildDevices = false;
    bool rebuildQueue = false;

    // --- Layout and texts (window.cpp) ---

    // A length at 96 DPI in device pixels: (v * dpi + 48) / 96.
    int px(int value) const;

    // Creates one child control of `hwnd` at the 96-DPI rectangle scaled by px,
    // with WS_CHILD | WS_VISIBLE added by the platform; sets `font` when the
    // control exists and the font is not 0. Records texts[handle] = text, also
    // for a failed creation (handle 0). Returns the handle, 0 on failure.
    Handle control(std::string_view className, std::string_view text, std::uint32_t style,
                   std::uint32_t exStyle, int x, int y, int width, int height, int id, Handle font);

    // Creates the 39 child controls in their fixed order (also the Tab order),
    // stores the handles the program addresses later, fills `localized` with
    // the catalogue key of every fixed caption, then populateLanguages and
    // applyLocale (which performs the first refresh). Needs hwnd, dpi, fonts,
    // headerIcon, cfg, folder, catalog and language.
    void buildControls();

    // Writes a control's (or the window's) text unless the handle is 0 or the
    // text is the one last written; remembers it in `texts`.
    void setText(Handle control, std::string_view text);
    // The control's current text as the user may have changed it (at most
    // 32000 UTF-16 units).
    std::string text(Handle control) const;

    // Fills the language list from the catalogue and selects `language`
    // (the first entry when it is not listed).
    void populateLanguages();
    // Rewrites every fixed caption, the window caption and the ID line in
    // `language`, makes the next refresh rebuild both list boxes, and refreshes.
    void applyLocale();

    // A modal message box with the product caption; returns the answer.
    int message(Handle owner, std::string_view text, unsigned flags);

    // The language texts render in: `language`, else built-in English.
    const i18n::Language& currentLanguage() const;

    // --- Periodic refresh (refresh.cpp) ---

    // Advances the send queue by one step and brings every control up to date
    // with the receiver, the scanner and the queue, writing only what changed;
    // shows at most one stopped-batch event in an error box, last. Does
    // nothing once `closed`. May be re-entered from that box's message loop.
    void sync();
    // The queue row selected in the list, if the index is one of `queueShown`;
    // else an empty Entry (batch 0) and false.
    std::pair<sendqueue::Entry, bool> selectedQueueEntry();
    // The batch the cancel button acts on: the selected row's batch when it is
    // sending, 0 for any other selected row; with no row selected, the only
    // active batch (0 with none or several).
    std::uint64_t cancelBatchID();
};

// A modal message box with the product caption, also before the window exists
// (owner 0). Every message box of the program goes through here.
int message(Controls& ui, Handle owner, std::string_view text, unsigned flags);

// Two queue rows are the same when every field is.
bool sameEntry(const sendqueue::Entry& a, const sendqueue::Entry& b);

}  // namespace ambrix::app
