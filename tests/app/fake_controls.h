// Fakes of everything the window talks to, and a harness that builds a window
// on them: controls kept in memory with every call counted, discovery and
// receiving views whose snapshots the test sets, transfers the test finishes by
// hand, shell dialogs that answer what the test says, recorded settings saves
// and receiver starts, and an injected steady clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "app/window.h"
#include "base/fs.h"
#include "fake_tray.h"
#include "base/path.h"
#include "base/unicode.h"
#include "i18n/catalog.h"
#include "sendqueue/manager.h"
#include "sendqueue/queue.h"
#include "sendqueue/fake_transfer.h"
#include "storage/folder.h"
#include "support/temp_folder.h"

namespace ambrix::app::testing {

using desktop::ForwardRequest;
using desktop::kAnswerRecorded;
using desktop::kRequestIDLength;
using desktop::MenuState;

// The state of one control (or of the top-level window) as Windows would hold it.
struct FakeControl {
    ChildControl child;  // as created; empty for the top-level window
    std::string text;
    bool enabled = true;
    bool shown = true;
    Handle font = 0;
    Handle icon = 0;
    int limit = -1;
    int invalidations = 0;
    std::vector<std::string> lines;  // list box lines or combo box entries
    int selected = -1;
    int extent = 0;
    int top = 0;          // the first visible row of a list box
    bool redraw = true;   // false between setRedraw(false) and setRedraw(true)
    int repaints = 0;     // whole repaints from setRedraw(true)
    int position = 0;     // a progress bar's position, of
    int range = 0;        // its range
};

struct ShownMessage {
    Handle owner = 0;
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

class FakeControls final : public Controls {
public:
    // The top-level window: its text can be written like a control's.
    Handle makeWindow() {
        Handle handle = next();
        controls_[handle].child.className = "window";
        return handle;
    }

    Handle create(const ChildControl& child) override {
        count("create");
        std::size_t index = attempts_++;
        if (failAt.contains(index)) return 0;
        Handle handle = next();
        controls_[handle].child = child;
        controls_[handle].text = child.text;
        order_.push_back(handle);
        return handle;
    }
    void setText(Handle control, std::string_view text) override {
        FakeControl* c = find("setText", control);
        if (c == nullptr) return;
        c->text = std::string(text);
        if (onSetText) onSetText(control);
    }
    std::string text(Handle control) override {
        FakeControl* c = find("text", control);
        return c ? c->text : std::string();
    }
    void enable(Handle control, bool enabled) override {
        if (FakeControl* c = find("enable", control)) c->enabled = enabled;
    }
    void show(Handle control, bool shown) override {
        if (FakeControl* c = find("show", control)) c->shown = shown;
    }
    void invalidate(Handle control) override {
        if (FakeControl* c = find("invalidate", control)) ++c->invalidations;
    }
    void setFont(Handle control, Handle font) override {
        if (FakeControl* c = find("setFont", control)) c->font = font;
    }
    void setIcon(Handle control, Handle icon) override {
        if (FakeControl* c = find("setIcon", control)) c->icon = icon;
    }
    void limitText(Handle edit, int limit) override {
        if (FakeControl* c = find("limitText", edit)) c->limit = limit;
    }
    void move(Handle control, int x, int y, int width, int height) override {
        if (FakeControl* c = find("move", control)) {
            c->child.x = x;
            c->child.y = y;
            c->child.width = width;
            c->child.height = height;
        }
    }
    void listReset(Handle list) override { resetRows("listReset", list); }
    void listAdd(Handle list, std::string_view line) override { addRow("listAdd", list, line); }
    void listSelect(Handle list, int index) override { selectRow("listSelect", list, index); }
    int listSelected(Handle list) override { return selectedRow("listSelected", list); }
    void listSetExtent(Handle list, int pixels) override {
        if (FakeControl* c = find("listSetExtent", list)) c->extent = pixels;
    }
    void listInsert(Handle list, int index, std::string_view line) override {
        FakeControl* c = find("listInsert", list);
        if (c == nullptr) return;
        EXPECT_TRUE(index >= 0 && static_cast<std::size_t>(index) <= c->lines.size()) << "listInsert at " << index;
        if (index < 0 || static_cast<std::size_t>(index) > c->lines.size()) return;
        c->lines.insert(c->lines.begin() + index, std::string(line));
        if (c->selected >= index) ++c->selected;
    }
    void listDelete(Handle list, int index) override {
        FakeControl* c = find("listDelete", list);
        if (c == nullptr) return;
        EXPECT_TRUE(validIndex(*c, index)) << "listDelete at " << index;
        if (!validIndex(*c, index)) return;
        c->lines.erase(c->lines.begin() + index);
        if (c->selected == index) c->selected = -1;
        else if (c->selected > index) --c->selected;
        c->top = clampTop(*c, c->top);
    }
    int listTop(Handle list) override {
        FakeControl* c = find("listTop", list);
        return c ? c->top : 0;
    }
    void listSetTop(Handle list, int index) override {
        if (FakeControl* c = find("listSetTop", list)) c->top = clampTop(*c, index);
    }
    void setRedraw(Handle control, bool redraw) override {
        FakeControl* c = find("setRedraw", control);
        if (c == nullptr) return;
        EXPECT_NE(c->redraw, redraw) << "setRedraw(" << redraw << ") twice";
        c->redraw = redraw;
        if (redraw) ++c->repaints;
    }
    void setProgress(Handle bar, int position, int range) override {
        FakeControl* c = find("setProgress", bar);
        if (c == nullptr) return;
        EXPECT_TRUE(position >= 0 && position <= range) << position << " of " << range;
        c->position = position;
        c->range = range;
    }
    void comboReset(Handle combo) override { resetRows("comboReset", combo); }
    void comboAdd(Handle combo, std::string_view entry) override { addRow("comboAdd", combo, entry); }
    void comboSelect(Handle combo, int index) override { selectRow("comboSelect", combo, index); }
    int comboSelected(Handle combo) override { return selectedRow("comboSelected", combo); }
    int message(Handle owner, std::string_view text, std::string_view caption, unsigned flags) override {
        count("message");
        messages.push_back({owner, std::string(text), std::string(caption), flags});
        return onMessage ? onMessage(messages.back()) : 1;
    }

    // What the user does, which reaches no counter: choosing a list row
    // (or a combo box entry), typing into a field.
    void userSelect(Handle list, int index) {
        FakeControl& c = at(list);
        ASSERT_TRUE(validIndex(c, index) || index == -1) << index;
        c.selected = index;
    }
    void userType(Handle edit, std::string_view text) { at(edit).text = std::string(text); }
    // Scrolling a list box so that `index` is its first visible row.
    void userScroll(Handle list, int index) {
        FakeControl& c = at(list);
        c.top = clampTop(c, index);
    }

    FakeControl& at(Handle handle) {
        auto found = controls_.find(handle);
        if (found == controls_.end()) {
            ADD_FAILURE() << "no control " << handle;
            return controls_[0];
        }
        return found->second;
    }
    // The children that were made, in creation order.
    const std::vector<Handle>& created() const { return order_; }
    // The control made with `id` (the first, when several share it); 0 when none.
    Handle byId(int id) const {
        for (Handle handle : order_) {
            if (controls_.at(handle).child.id == id) return handle;
        }
        return 0;
    }

    int calls(const std::string& operation) const {
        auto found = calls_.find(operation);
        return found == calls_.end() ? 0 : found->second;
    }
    // Every operation that was called since the last reset, with its count.
    const std::map<std::string, int>& allCalls() const { return calls_; }
    void resetCalls() { calls_.clear(); }

    // Creation attempts (0-based) that fail with the handle 0.
    std::set<std::size_t> failAt;
    std::vector<ShownMessage> messages;
    // Runs while the box is "open", as the modal loop would; returns the answer.
    std::function<int(const ShownMessage&)> onMessage;
    // Runs after a control's text was written, as Windows sends EN_CHANGE
    // from inside SetWindowTextW.
    std::function<void(Handle)> onSetText;

private:
    Handle next() { return nextHandle_ += 0x10; }
    void count(const std::string& operation) { ++calls_[operation]; }
    static bool validIndex(const FakeControl& c, int index) {
        return index >= 0 && static_cast<std::size_t>(index) < c.lines.size();
    }
    // Every operation on the handle 0 does nothing; any other unknown handle is a fault.
    FakeControl* find(const std::string& operation, Handle handle) {
        count(operation);
        if (handle == 0) return nullptr;
        auto found = controls_.find(handle);
        if (found == controls_.end()) {
            ADD_FAILURE() << operation << " on unknown handle " << handle;
            return nullptr;
        }
        return &found->second;
    }
    static int clampTop(const FakeControl& c, int index) {
        return std::max(0, std::min(index, static_cast<int>(c.lines.size()) - 1));
    }
    // The rows of a list box or combo box, which behave alike.
    void resetRows(const char* operation, Handle handle) {
        if (FakeControl* c = find(operation, handle)) {
            c->lines.clear();
            c->selected = -1;
            c->top = 0;
        }
    }
    void addRow(const char* operation, Handle handle, std::string_view row) {
        if (FakeControl* c = find(operation, handle)) c->lines.emplace_back(row);
    }
    void selectRow(const char* operation, Handle handle, int index) {
        if (FakeControl* c = find(operation, handle)) c->selected = validIndex(*c, index) ? index : -1;
    }
    int selectedRow(const char* operation, Handle handle) {
        FakeControl* c = find(operation, handle);
        return c ? c->selected : -1;
    }

    Handle nextHandle_ = 0x1000;
    std::size_t attempts_ = 0;
    std::map<Handle, FakeControl> controls_;
    std::vector<Handle> order_;
    std::map<std::string, int> calls_;
};

// Discovery whose snapshot the test sets.
struct DiscoveryState {
    netlan::ScanSnapshot snapshot;
    int refreshes = 0;
    int closes = 0;
    std::vector<std::vector<std::string>> addressLists;  // every setAddresses, in order
};

class FakeDiscovery final : public Discovery {
public:
    explicit FakeDiscovery(std::shared_ptr<DiscoveryState> state) : state_(std::move(state)) {}
    netlan::ScanSnapshot snapshot() const override { return state_->snapshot; }
    void refresh() override { ++state_->refreshes; }
    void close() override { ++state_->closes; }
    void setAddresses(std::vector<std::string> addresses) override {
        state_->addressLists.push_back(std::move(addresses));
    }

private:
    std::shared_ptr<DiscoveryState> state_;
};

// A receiver whose state the test sets.
struct ReceivingState {
    netlan::ReceiverState state;
    netlan::OutcomeLog outcomes;       // the files that ended
    std::vector<std::uint64_t> reads;  // the serial of every outcomesSince call
    std::vector<std::string> folders;  // every SetFolder, refused ones included
    Error setFolderError;              // what SetFolder returns
    int stops = 0;
};

class FakeReceiving final : public Receiving {
public:
    explicit FakeReceiving(std::shared_ptr<ReceivingState> state) : state_(std::move(state)) {}
    netlan::ReceiverState snapshot() const override { return state_->state; }
    netlan::OutcomesSince outcomesSince(std::uint64_t seen) const override {
        state_->reads.push_back(seen);
        return state_->outcomes.since(seen);
    }
    Error setFolder(const storage::PreparedFolder& folder) override {
        state_->folders.push_back(folder.path());
        return state_->setFolderError;
    }
    void stop() override { ++state_->stops; }

private:
    std::shared_ptr<ReceivingState> state_;
};

// One dialog the window opened: its owner, the folder it was to open on (the
// folder dialog only) and the language code of its texts.
struct DialogCall {
    Handle owner = 0;
    std::string current;
    std::string language;
};

// The platform services with dialogs that answer what the test says, while
// their callbacks may act as the modal loop would (refreshes, hand-offs).
class FakeShell final : public Shell {
public:
    Result<std::vector<std::string>> chooseFiles(Handle owner, const i18n::Language& language) override {
        fileDialogs.push_back({owner, {}, language.code});
        if (onChooseFiles) return onChooseFiles();
        return std::vector<std::string>{};
    }
    Result<std::string> chooseFolder(Handle owner, std::string_view current,
                                     const i18n::Language& language) override {
        folderDialogs.push_back({owner, std::string(current), language.code});
        if (onChooseFolder) return onChooseFolder();
        return std::string();
    }
    bool openInExplorer(Handle owner, std::string_view folder) override {
        explorerOwners.push_back(owner);
        opened.emplace_back(folder);
        return explorerStarts;
    }
    // The Explorer menu entry as a registry would keep it: present and ours
    // once installed, absent once removed.
    MenuState menuState(std::string_view executable) override {
        menuReads.emplace_back(executable);
        return menu;
    }
    Error installMenu(std::string_view executable, std::string_view caption) override {
        menuInstalls.push_back({std::string(executable), std::string(caption)});
        if (installError) return installError;
        menu = {true, true, {}};
        return {};
    }
    Error removeMenu() override {
        ++menuRemovals;
        if (removeError) return removeError;
        menu = {};
        return {};
    }
    void destroyWindow(Handle window) override {
        destroyed.push_back(window);
        if (onDestroy) onDestroy();
    }
    void killTimer(Handle window, int id) override { killedTimers.emplace_back(window, id); }
    void deleteObject(Handle object) override { deleted.push_back(object); }
    void postQuit() override { ++quits; }
    void showTaskbarProgress(Handle window, const TaskbarProgress& progress) override {
        taskbarOwners.push_back(window);
        taskbar.push_back(progress);
    }
    void flashUntilActive(Handle window) override { flashes.push_back(window); }
    void bringToFront(Handle window) override {
        fronts.push_back(window);
        shown = true;
    }
    bool windowShown(Handle) override { return shown; }
    bool openFile(Handle owner, std::string_view file) override {
        openedFiles.emplace_back(file);
        explorerOwners.push_back(owner);
        return filesOpen;
    }
    bool showInFolder(std::string_view file) override {
        shownInFolder.emplace_back(file);
        return filesOpen;
    }
    Result<std::optional<std::string>> askText(Handle owner, const TextRequest& request) override {
        textRequests.push_back({owner, request});
        if (onAskText) return onAskText();
        return std::optional<std::string>();
    }

    std::function<Result<std::vector<std::string>>()> onChooseFiles;  // unset: cancelled
    std::function<Result<std::string>()> onChooseFolder;              // unset: cancelled
    std::function<void()> onDestroy;  // WM_DESTROY, sent from inside DestroyWindow
    std::function<Result<std::optional<std::string>>()> onAskText;  // unset: cancelled
    struct TextCall {
        Handle owner;
        TextRequest request;
    };
    std::vector<TextCall> textRequests;
    bool explorerStarts = true;
    // Whether the window is shown; hiding it to the notification area clears
    // it (the harness links the two), bringing it to the front sets it.
    bool shown = true;
    // Files opened and shown in their folder; whether that works.
    std::vector<std::string> openedFiles, shownInFolder;
    bool filesOpen = true;
    MenuState menu;  // what menuState reports
    Error installError, removeError;

    // Every menu install: the executable and the caption.
    struct MenuInstall {
        std::string executable, caption;
    };
    std::vector<MenuInstall> menuInstalls;
    std::vector<std::string> menuReads;
    int menuRemovals = 0;

    std::vector<DialogCall> fileDialogs, folderDialogs;
    std::vector<Handle> explorerOwners;
    std::vector<std::string> opened;
    std::vector<Handle> destroyed;
    std::vector<std::pair<Handle, int>> killedTimers;
    std::vector<Handle> deleted;
    int quits = 0;
    // Every taskbar state shown, and every flash, with the window they were for.
    std::vector<TaskbarProgress> taskbar;
    std::vector<Handle> taskbarOwners;
    std::vector<Handle> flashes;
    // Every window brought to the front.
    std::vector<Handle> fronts;
};

// Transfers that the test ends by hand: the send-queue tests' fakes.
using FakeTransferState = sendqueue::testing::FakeState;
using sendqueue::testing::FakeSenders;

// A discovered receiver, numbered so that several differ in every field.
inline netlan::Device receiver(const std::string& name, int n = 1) {
    netlan::Device device;
    device.id = "id-" + name;
    device.name = name;
    device.ip = "192.0.2." + std::to_string(100 + n);
    device.port = 39000 + n;
    device.localIp = "192.0.2.1";
    device.interfaceIndex = n;
    device.interfaceName = "eth" + std::to_string(n);
    device.key = quote(device.id) + "@" + device.ip + "/" + std::to_string(n) + "/192.0.2.1";
    return device;
}

// Empty files in a fresh folder, named by their canonical paths.
using sendqueue::testing::TestFiles;

// The key of the receiver chosen in `window`'s list, while it shows it; empty
// for none.
inline std::string chosenReceiverKey(Window& window) {
    std::optional<netlan::Device> chosen = window.send().selectedDevice();
    return chosen ? chosen->key : std::string();
}

inline constexpr Fonts kTestFonts{0x51, 0x52, 0x53, 0x54};
inline constexpr Handle kTestIcon = 0x77;
// The program the firewall's fix starts in the window's tests.
inline constexpr const char* kFirewallTestProgram = "C:\\Apps\\File sharing with Corvenna.exe";

// A window on fake controls with the built-in languages, a send queue of fake
// transfers and a clock that moves only when the test moves it. The window is
// made on its first use, from `start` and the fakes as they are then; its
// controls are not built until the test calls build().
class Harness {
public:
    explicit Harness(int dpi = 96, Fonts fonts = kTestFonts) : dpi_(dpi), fonts_(fonts) {
        start.settings.instanceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
        start.settings.deviceId = "123456";
        start.settings.deviceName = "Office PC";
        start.settings.language = "en";
        start.defaultReceiveFolder = fs::join(receiveRoot.text(), "Ambrix");
        start.catalog = i18n::Catalog::load("");
        start.language = start.catalog->select("en");
    }

    // The window, made now if it was not yet.
    Window& window() {
        if (!window_) make();
        return *window_;
    }
    void build() {
        WindowLook look;
        look.hwnd = ui.makeWindow();
        look.dpi = dpi_;
        look.clientWidth = clientWidth;
        look.clientHeight = clientHeight;
        look.fonts = fonts_;
        look.headerIcon = kTestIcon;
        look.background = background;
        window().build(look);
    }
    // The control of `id` as the fake holds it, and its handle.
    Handle handle(int id) const { return ui.byId(id); }
    FakeControl& control(int id) { return ui.at(handle(id)); }
    FakeControl& control(Handle handle) = delete;

    // Gives the window a scanner showing `devices`.
    void discover(std::vector<netlan::Device> devices) {
        discovery->snapshot.devices = std::move(devices);
        window().send().startDiscovery();
    }
    // Switches receiving on (through the receive button's command, with the
    // fake receiver) unless it is on, and gives the receiver `state`.
    // The switch's own settings save and receiver start are not kept in
    // `saved` and `receiverStarts`.
    void receiving(netlan::ReceiverState state) {
        if (!receiverState) {
            const std::size_t saves = saved.size(), starts = receiverStarts.size();
            window().receive().toggleReceiver();
            saved.resize(std::min(saved.size(), saves));
            receiverStarts.resize(std::min(receiverStarts.size(), starts));
        }
        ASSERT_TRUE(receiverState) << "the receiver did not start";
        receiverState->state = std::move(state);
    }

    // The receiver reports that a file ended: saved into the receive folder
    // (inert when it got an inert extension) or failed, sent from `peer`.
    void fileEnded(const std::string& name, bool saved, const std::string& peer, bool inert = false) {
        netlan::ReceiverState& state = receiverState->state;
        receiverState->outcomes.add({.serial = 0,
                                     .saved = saved,
                                     .name = name,
                                     .path = saved ? fs::join(receiveRoot.text(), name) : std::string(),
                                     .peer = peer,
                                     .error = saved ? Error() : i18n::newError("error.hash"),
                                     .inert = inert});
        (saved ? state.saved : state.failed) += 1;
    }
    // `count` new unassigned files.
    std::vector<std::string> pending(int count) {
        std::vector<std::string> paths = files.make(count);
        EXPECT_EQ(queue().addPending(paths, clock).added, count);
        return paths;
    }
    // Starts the unassigned files towards `device` and refreshes until the
    // first file is in flight; returns the batch number.
    std::uint64_t sending(const netlan::Device& device) {
        std::size_t before = senders.count();
        EXPECT_TRUE(queue().start(clock, device));
        std::uint64_t id = queue().entries().back().batchId;
        clock += std::chrono::seconds(2);
        window().sync();
        EXPECT_GT(senders.count(), before);
        return id;
    }
    // The window's send queue.
    sendqueue::Manager& queue() {
        window();
        return *queue_;
    }
    // The key of the receiver the user chose, while the list shows it; empty
    // for none.
    std::string selectedKey() { return chosenReceiverKey(window()); }
    // The user chooses the receiver at `row` of the list: with the arrow keys
    // (chosen, nothing sent) or with the mouse (unassigned files go to it).
    void chooseReceiver(int row, bool withMouse = false) {
        ui.userSelect(handle(SendPanel::kDevicesList), row);
        window().onCommand(SendPanel::kDevicesList, withMouse ? notify::kLbnSelChange : notify::kLbnKeySelChange);
    }
    // Paths that do not exist: each is refused and counted in the issues.
    std::vector<std::string> missingPaths(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) paths.push_back(fs::join(receiveRoot.text(), "missing-" + std::to_string(i)));
        return paths;
    }
    // Another instance hands `paths` over (which also asks for the front).
    void handOver(std::vector<std::string> paths) {
        const std::string serial = std::to_string(++handOvers_);
        const std::string id = std::string(kRequestIDLength - serial.size(), '0') + serial;
        ASSERT_EQ(window().inbox().record(ForwardRequest{id, std::move(paths)}), kAnswerRecorded);
    }
    // The index of the queue row of `path`, -1 when it is not shown.
    int rowOf(const std::string& path) {
        const std::vector<sendqueue::Entry>& rows = window().send().rowsShown();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].path == path) return static_cast<int>(i);
        }
        return -1;
    }

    const i18n::Language& english() const { return i18n::builtinEnglish(); }
    std::string en(const i18n::Message& message) const { return english().render(message); }

    // One receiver the window started: its ID, announced name and folder.
    struct ReceiverStart {
        std::string id, name, folder;
        bool marked = true;
    };

    FakeControls ui;
    FakeShell shell;
    FakeNotificationArea area;
    FakeStartupEntry startupEntry;
    // Where the window receives unless a test applies another folder.
    testsupport::TempFolder receiveRoot{"ambrix-window-"};
    FakeSenders senders;
    TestFiles files;
    // What the window starts with, and how it loads language files; a test
    // changes them before the window is made.
    WindowStart start;
    CatalogLoader loadCatalog;
    std::vector<config::Config> saved;  // every settings save, failed ones included
    Error saveError;
    std::vector<ReceiverStart> receiverStarts;
    Error receiverStartError;
    std::vector<std::string> createdFolders;
    Error createFolderError;
    // How the window creates and prepares folders: creating is only recorded
    // (it fails with createFolderError), preparing is real. A test may swap
    // either at any time.
    std::function<Error(const std::string&)> createFolder = [this](const std::string& path) {
        createdFolders.push_back(path);
        return createFolderError;
    };
    std::function<Result<storage::PreparedFolder>(std::string_view)> prepareFolder = storage::prepareFolder;
    // What the firewall says while receiving (unset: never asked), how often
    // it was asked, and the fix's launcher (null: no fix offered).
    std::function<std::optional<FirewallBlock>(bool includePublic)> checkFirewall;
    int firewallChecks = 0;
    desktop::ElevatedLauncher* launcher = nullptr;
    // The firewall's tasks run at once, unless a test holds them until it
    // calls runHeldTasks.
    bool holdTasks = false;
    std::vector<std::function<void()>> heldTasks;
    void runHeldTasks() {
        std::vector<std::function<void()>> tasks = std::move(heldTasks);
        heldTasks.clear();
        for (std::function<void()>& task : tasks) task();
    }
    SteadyClock::time_point clock = SteadyClock::time_point{} + std::chrono::hours(1);
    std::shared_ptr<DiscoveryState> discovery = std::make_shared<DiscoveryState>();
    std::shared_ptr<ReceivingState> receiverState;
    // The gate the last receiver started with, and the neighbour table the
    // window reads hardware addresses from.
    netlan::AskingGatePtr asking;
    std::map<std::string, std::string> neighbours;
    Handle background = 0;  // the window's brush
    // The time of day the received list gives a file that arrives.
    std::string timeOfDay = "14:05";
    // The client area the window is built with, in device pixels; 0: the
    // smallest at its DPI.
    int clientWidth = 0, clientHeight = 0;
    // What transfers raise when they end; none unless a test gives one.
    std::shared_ptr<CoalescedWake> wake;

private:
    // Nothing here reaches the user's settings, the network or the disk
    // unless a test puts the real operation back.
    void make() {
        WindowServices services{.controls = ui, .shell = shell};
        services.clock = [this] { return clock; };
        services.saveSettings = [this](const config::Config& cfg) {
            saved.push_back(cfg);
            return saveError;
        };
        services.receiving.startReceiver = [this](const ReceiverSettings& settings,
                                                  const storage::PreparedFolder& folder)
            -> Result<std::unique_ptr<Receiving>> {
            receiverStarts.push_back({settings.id, settings.name, folder.path(), settings.markReceivedFiles});
            asking = settings.asking;
            if (receiverStartError) return receiverStartError;
            receiverState = std::make_shared<ReceivingState>();
            receiverState->state = {true, i18n::msg("receive.waiting"), {}, 0};
            return std::unique_ptr<Receiving>(std::make_unique<FakeReceiving>(receiverState));
        };
        services.receiving.createFolder = [this](const std::string& path) { return createFolder(path); };
        services.receiving.prepareFolder = [this](std::string_view path) { return prepareFolder(path); };
        if (checkFirewall) {
            services.receiving.firewall.check = [this](bool includePublic) {
                ++firewallChecks;
                return checkFirewall(includePublic);
            };
        }
        services.receiving.firewall.launcher = launcher;
        services.receiving.firewall.executable = kFirewallTestProgram;
        services.receiving.firewall.runTask = [this](std::function<void()> task) {
            if (holdTasks) {
                heldTasks.push_back(std::move(task));
            } else {
                task();
            }
            return Error();
        };
        auto manager = std::make_unique<sendqueue::Manager>(
            [factory = senders.factory()] { return std::make_unique<sendqueue::Queue>(factory); });
        queue_ = manager.get();
        services.sending.queue = std::move(manager);
        discovery->snapshot.status = i18n::msg("scan.on");
        services.sending.startDiscovery = [state = discovery]() -> std::unique_ptr<Discovery> {
            return std::make_unique<FakeDiscovery>(state);
        };
        if (loadCatalog) services.loadCatalog = loadCatalog;
        services.tray = {.area = &area, .startup = &startupEntry};
        services.neighbours = [this](const std::string& address) {
            auto found = neighbours.find(address);
            return found == neighbours.end() ? std::string() : found->second;
        };
        services.received.timeOfDay = [this] { return timeOfDay; };
        area.onHide = [this] { shell.shown = false; };
        services.wake = wake;
        window_ = std::make_unique<Window>(std::move(services), start);
    }

    int dpi_;
    Fonts fonts_;
    std::unique_ptr<Window> window_;
    sendqueue::Manager* queue_ = nullptr;
    int handOvers_ = 0;
};

}  // namespace ambrix::app::testing
