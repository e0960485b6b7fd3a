// The application window record and its portable logic: the control layout,
// texts and captions, the language list, the periodic refresh, and what the
// window does with its messages and commands. Everything here runs on the GUI
// thread only and talks to Windows solely through `Controls` and `Shell`, so
// tests drive it with fakes; the Win32 layer (window_win32.cpp) measures the
// screen, makes fonts, icons and the top-level window, then calls
// buildControls, and routes the window procedure's messages to the on...
// operations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/notify.h"
#include "base/result.h"
#include "config/config.h"
#include "i18n/catalog.h"
#include "i18n/language.h"
#include "i18n/message.h"
#include "netlan/incoming.h"
#include "netlan/scanner.h"
#include "selection/files.h"
#include "sendqueue/manager.h"
#include "storage/folder.h"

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

// Notification codes of WM_COMMAND (the high word of wParam) that commands
// react to; the values are Win32's.
namespace notify {
inline constexpr int lbnSelChange = 1;    // LBN_SELCHANGE
inline constexpr int cbnSelChange = 1;    // CBN_SELCHANGE
inline constexpr int enChange = 0x300;    // EN_CHANGE
// Not Win32's: the platform layer reports a selection change of the receivers
// list made with the keyboard (arrows, letters) under lbnKeySelChange, and
// Enter pressed in that list under listEnter, both with id::devicesList.
inline constexpr int lbnKeySelChange = 0x7001;
inline constexpr int listEnter = 0x7002;
}  // namespace notify

// The window's only timer: the periodic refresh.
inline constexpr int kRefreshTimerID = 1;

// A refresh run by a wake edits the queue list only when this long has passed
// since its last edit; the others advance the queue and leave the list to the
// next due refresh (the timer's at the latest). List-box edits are costly on
// some systems (each repaints its scroll bars), and a batch of small files
// wakes the window hundreds of times a second.
inline constexpr std::chrono::milliseconds kWakeListInterval{100};

// Files kept with their details for the issues box; more are only counted.
inline constexpr std::size_t kMaxIssueDetails = 8;

// A COLORREF: red in the low byte, then green, then blue.
constexpr std::uint32_t rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16;
}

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

// The platform services that the commands need besides the controls: the
// shell dialogs, Explorer, and the end of the window. The program implements
// them with Win32, tests with a fake. GUI thread only. The dialogs are modal:
// while one is open, the window's timer and hand-off messages keep being
// handled, so the window may change under a command that waits for them.
class Shell {
public:
    virtual ~Shell() = default;
    // The open-file dialog with multiple selection, in `language`: full paths
    // in the dialog's order; an empty list when the user cancelled. Fails with
    // the LocalError file.dialog_error {code}.
    virtual Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) = 0;
    // The folder browser opened on `current`: the chosen path; empty when the
    // user cancelled. Fails with the LocalError folder.dialog_error.
    virtual Result<std::string> chooseFolder(Handle owner, std::string_view current,
                                             const i18n::Language& language) = 0;
    // Shows `folder` in Explorer (ShellExecuteW "open"); false when that
    // failed (a result of 32 or less).
    virtual bool openInExplorer(Handle owner, std::string_view folder) = 0;
    // DestroyWindow; Windows sends WM_DESTROY before it returns.
    virtual void destroyWindow(Handle window) = 0;
    virtual void killTimer(Handle window, int id) = 0;
    // DeleteObject of a font or brush.
    virtual void deleteObject(Handle object) = 0;
    // PostQuitMessage(0).
    virtual void postQuit() = 0;
};

// A Shell that does nothing: every dialog is cancelled, Explorer never starts.
// The window uses it until the platform layer hands it the real one.
Shell& inertShell();

// The receiver of the network (netlan::Receiver::NewReceiver) behind the
// window's Receiving view.
Result<std::unique_ptr<Receiving>> startNetworkReceiver(std::string_view id, std::string_view name,
                                                        std::string_view folder);


// The one application window. Fields mirror what the program shows and keeps.
struct Window {
    explicit Window(Controls& controls) : ui(controls) {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Controls& ui;
    // The steady clock that the send queue reads; tests replace it.
    std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };

    // Dialogs, Explorer and the window's end; never null.
    Shell* shell = &inertShell();

    // What the commands build on, replaceable by tests.
    std::function<Result<std::unique_ptr<Receiving>>(std::string_view id, std::string_view name,
                                                     std::string_view folder)>
        newReceiver = startNetworkReceiver;
    std::function<Error(const config::Config&)> saveSettings = config::Save;
    // Never returns null.
    std::function<std::shared_ptr<const i18n::Catalog>(std::string_view dir)> loadCatalog = i18n::Catalog::Load;
    std::function<Result<std::string>(std::string_view path)> prepareFolder = storage::PrepareFolder;
    std::function<Error(const std::string& path)> createFolder = [](const std::string& path) {
        return fs::createFolders(path, fs::Access::everyone);
    };

    // The Explorer-menu operations and bringing the window to the front, which
    // the platform layer provides; each does nothing while empty.
    std::function<void()> installMenu, removeMenu, updateMenuCaption, bringToFront;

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

    // Raised by transfers the moment they end (from their own tasks); the
    // platform layer turns it into a posted message that calls onWake. Absent
    // in tests that drive onWake themselves.
    std::shared_ptr<CoalescedWake> wake;

    std::unique_ptr<Discovery> scanner;     // absent until start-up has made it
    std::unique_ptr<Receiving> receiver;    // absent while receiving is off
    std::unique_ptr<sendqueue::Manager> queue;

    std::vector<sendqueue::Entry> queueShown;
    // The UTF-16 length of each shown queue row, and the longest of them as
    // last given to the list's horizontal extent.
    std::vector<std::size_t> queueWidths;
    std::size_t queueExtentUnits = static_cast<std::size_t>(-1);
    // When the queue list was last edited, and whether the refresh under way
    // was run by a wake (which may leave the list for later).
    SteadyClock::time_point queueListEdited{};
    bool wakeRefresh = false;
    // Events of stopped batches not shown yet, oldest first, and whether an
    // event box is open: the next box opens only after it is closed.
    std::deque<i18n::Message> pendingEvents;
    bool eventBoxOpen = false;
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
    // takes at most one stopped-batch event from the queue and, last, shows
    // the events waiting (showPendingEvents). Does nothing once `closed`. May
    // be re-entered from an event box's message loop.
    void sync();
    // Shows the waiting events in error boxes, oldest first, one box at a
    // time: called while a box is open (from a refresh in its message loop),
    // it returns at once and the open box's caller shows the rest after it.
    void showPendingEvents();
    // The queue row selected in the list, if the index is one of `queueShown`;
    // else an empty Entry (batch 0) and false.
    std::pair<sendqueue::Entry, bool> selectedQueueEntry();
    // The batch the cancel button acts on: the selected row's batch when it is
    // sending, 0 for any other selected row; with no row selected, the only
    // active batch (0 with none or several).
    std::uint64_t cancelBatchID();

    // --- Window messages (commands.cpp) ---

    // WM_COMMAND from control `control` with notification `code`. Returns
    // false for ids the window has no command for (they go to DefWindowProcW);
    // a known id with another notification code than its command's does
    // nothing and counts as handled. Once `closed`, nothing is done.
    bool onCommand(int control, int code);
    // WM_TIMER: the refresh timer empties the inbox and refreshes; false for
    // any other timer (DefWindowProcW's).
    bool onTimer(int timer);
    // The wake message, posted when a transfer ended: takes the wake, then
    // refreshes as the refresh timer does (also inside a modal loop), so a
    // batch moves on to its next file at once; the queue list follows at most
    // every kWakeListInterval. Harmless when nothing changed.
    void onWake();
    // WM_DESTROY: shutdown, then PostQuitMessage.
    void onDestroy();
    // WM_CLOSE: empties the inbox, then asks app.close_pending {count} when the
    // list holds files, else app.close_confirm while receiving or a batch runs,
    // and destroys the window (Shell::destroyWindow) when nothing was asked or
    // the answer was Yes. Returns whether it destroyed it.
    bool closeRequested();
    // Once only: marks the window closed, kills the timer, stops the receiver,
    // closes the send queue and the scanner, deletes the fonts and the brush.
    void shutdown();
    // The text colour (COLORREF) of a static control or disabled edit field.
    std::uint32_t textColour(Handle control) const;

    // Adds the paths other instances handed over (Add with the join rule) and
    // brings the window forward when asked to; refreshes. Nothing once closed
    // or with nothing waiting.
    void processInbox();

    // --- Sending commands (commands.cpp) ---

    // The receiver chosen in the list becomes the target. Chosen with the
    // mouse (`sendNow`), unassigned files go to it at once unless a stopped
    // batch's row is selected; chosen with the keyboard, a user passing over
    // receivers on the way to another sends nothing: Enter or the send button
    // does.
    void selectDevice(bool sendNow);
    // The send button: retries the selected stopped batch, else sends the
    // unassigned files, else lets the user choose files first.
    void sendSelection();
    // Queues `paths`: with `autoAdd` (command line, another instance, the add
    // button) by Add with the join rule, else as unassigned files. Counts
    // refused paths in issueCount and keeps the first kMaxIssueDetails. Files
    // that wait unassigned after an automatic add clear the receiver selection
    // and may ask discovery for a new scan.
    void addPaths(const std::vector<std::string>& paths, bool autoAdd);
    void addFiles();
    void removeQueuedFile();
    // Empties the unassigned files and the stopped batches, and the issues.
    void clearQueue();
    void showQueueIssues();
    void cancelBatch();
    // The element of `devices` whose key is selectedKey.
    std::optional<netlan::Device> selectedDevice() const;
    // A receiver exists and reports itself active.
    bool receiverActive() const;

    // --- Languages (languages.cpp) ---

    // The choice in the language list becomes the window's language and is saved.
    void selectLanguage();
    // Reloads the catalogue from languageDir and reports its warnings.
    void reloadLanguages();

    // --- Receiving and the folder (receiving.cpp) ---

    // Starts receiving (applying a typed folder first, saving the cleaned
    // name) or stops it.
    void toggleReceiver();
    // Prepares `path`, saves it and switches a running receiver to it; true
    // when it is now in use. On failure shows why and changes nothing.
    bool applyFolder(std::string_view path);
    void browseFolder();
    // Creates the folder when missing and shows it in Explorer.
    void openFolder();

    // `language`, else built-in English, shared so that a language reload
    // during a modal box cannot free it under a caller that holds it.
    std::shared_ptr<const i18n::Language> heldLanguage() const;
    // The files picked in the open-file dialog; none when the user cancelled,
    // the dialog failed (its error shown) or the window closed meanwhile.
    std::vector<std::string> chooseFilesToAdd();
};

// A modal message box with the product caption, also before the window exists
// (owner 0). Every message box of the program goes through here.
int message(Controls& ui, Handle owner, std::string_view text, unsigned flags);

// Two queue rows are the same when every field is.
bool sameEntry(const sendqueue::Entry& a, const sendqueue::Entry& b);

// The text unchanged when it has at most `limit` characters (code points),
// else its first limit - 1 characters and "…".
std::string shortText(std::string_view text, std::size_t limit);

// The paths in the result buffer of the open-file dialog: UTF-16 strings
// separated by NUL, ending at an empty string or at the buffer's end. One
// string is a single full path; with more, the first is the folder and each
// further one a file name in it, joined by the platform's rules and cleaned.
std::vector<std::string> parseDialogFiles(const std::vector<char16_t>& buffer);

}  // namespace ambrix::app
