// A folder is in use only once it is prepared, saved in the settings and,
// while receiving, taken by the receiver.
#include "app/receive_panel.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "app/plain_text.h"
#include "app/reachable.h"
#include "base/unicode.h"

namespace ambrix::app {
namespace {

// The real receiver behind the window's view of it.
class NetworkReceiving final : public Receiving {
public:
    explicit NetworkReceiving(std::unique_ptr<netlan::Receiver> receiver) : receiver_(std::move(receiver)) {}
    netlan::ReceiverState snapshot() const override { return receiver_->snapshot(); }
    netlan::OutcomesSince outcomesSince(std::uint64_t seen) const override { return receiver_->outcomesSince(seen); }
    // The empty Error means success, so with this class applyFolder never has to take its settings
    // back; another Receiving may refuse the folder.
    Error setFolder(const storage::PreparedFolder& folder) override {
        receiver_->setFolder(folder);
        return {};
    }
    void stop() override { receiver_->stop(); }

private:
    std::unique_ptr<netlan::Receiver> receiver_;
};

}  // namespace

Result<std::unique_ptr<Receiving>> startNetworkReceiver(const ReceiverSettings& settings,
                                                        const storage::PreparedFolder& folder) {
    netlan::ReceiverOptions options;
    options.markReceivedFiles = settings.markReceivedFiles;
    options.asking = settings.asking;
    options.publicNetworks = settings.publicNetworks;
    // The options are moved into the receiver, so they must be complete before this call.
    Result<std::unique_ptr<netlan::Receiver>> started =
        netlan::Receiver::newReceiver(settings.id, settings.name, folder, std::move(options));
    if (!started) return started.error();
    return std::unique_ptr<Receiving>(std::make_unique<NetworkReceiving>(std::move(*started)));
}

namespace {

constexpr int kNameLimit = 100;
constexpr int kFolderLimit = 32000;

constexpr std::uint32_t kEditStyle = style::kEsAutoHScroll | style::kWsTabStop;

// Places in the window's creation order are ten apart (see layout.cpp). Each
// field's label comes right before it: it names the field.
constexpr ControlRow kRows[] = {
    fieldLabelRow(65, 0, "device.name_label", 24, 80, 300, 20, FontRole::small),
    {70, "EDIT", ReceivePanel::kNameEdit, kEditStyle, style::kWsExClientEdge, 24, 100, 300, 29, FontRole::normal,
     Caption::fromPart, {}, false, kNameLimit},
    keyLabelRow(100, 0, "section.receiver", 24, 150, 380, 21, FontRole::heading),
    // Beside the heading, over the end of the status line it belongs to;
    // shown only while the firewall blocks.
    buttonRow(105, ReceivePanel::kAllowButton, "firewall.allow", 424, 146, 120, 26),
    labelRow(110, ReceivePanel::kReceiveStatus, "", 24, 174, 520, 52, FontRole::normal),
    labelRow(120, ReceivePanel::kReceiveProgress, "", 24, 228, 520, 30, FontRole::small),
    buttonRow(130, ReceivePanel::kReceiveButton, "", 24, 262, 160, 32),
    buttonRow(140, ReceivePanel::kFolderButton, "folder.open", 192, 262, 140, 32),
    fieldLabelRow(150, 0, "folder.label", 24, 370, 520, 20, FontRole::small),
    {160, "EDIT", ReceivePanel::kFolderEdit, kEditStyle, style::kWsExClientEdge, 24, 390, 296, 28, FontRole::normal,
     Caption::fromPart, {}, true, kFolderLimit},
    buttonRow(170, ReceivePanel::kFolderBrowse, "folder.browse", 328, 390, 108, 28),
    buttonRow(180, ReceivePanel::kFolderApply, "folder.apply", 444, 390, 100, 28),
    labelRow(190, ReceivePanel::kFolderNote, "", 24, 420, 520, 30, FontRole::small),
};

}  // namespace

// firewall_ is built from the member services_, because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so services_ has to be declared
// before firewall_.
ReceivePanel::ReceivePanel(Frame& frame, Services services, std::string defaultFolder,
                           std::shared_ptr<CoalescedWake> wake)
    : frame_(frame),
      services_(std::move(services)),
      defaultFolder_(std::move(defaultFolder)),
      firewall_(services_.firewall, std::move(wake)) {}

std::span<const ControlRow> ReceivePanel::rows() const { return kRows; }

std::string ReceivePanel::initialText(const ControlRow& row) const {
    if (row.id == kNameEdit) return frame_.settings().deviceName;
    if (row.id == kFolderEdit) return folder();
    return {};
}

void ReceivePanel::command(int id, int code) {
    switch (id) {
        case kReceiveButton: toggleReceiver(); break;
        case kFolderButton: openFolder(); break;
        case kFolderEdit:
            // An edit field sends other notifications too; just a change of its text makes the
            // folder unsaved.
            if (code == notify::kEnChange) folderEdited();
            break;
        case kFolderBrowse: browseFolder(); break;
        case kFolderApply: applyFolder(frame_.texts().read(control(kFolderEdit))); break;
        case kAllowButton: allowThroughFirewall(); break;
        default: break;
    }
}

TextStyle ReceivePanel::textStyle(Handle handle) const {
    if (handle == 0) return TextStyle::normal;
    if (handle == control(kFolderNote)) return TextStyle::muted;
    if (handle == control(kReceiveStatus) && isReceiving_) {
        // Receiving, but phones cannot get through: not the colour of "all is well".
        return firewallShown_ ? TextStyle::warning : TextStyle::receiving;
    }
    return TextStyle::normal;
}

// The result refers to the settings or to defaultFolder_. A caller that needs the path beyond a
// change of settings must copy it, as openFolder does.
const std::string& ReceivePanel::folder() const {
    return frame_.settings().receiveFolder.empty() ? defaultFolder_ : frame_.settings().receiveFolder;
}

// A receiver can exist without being active, so a non-null receiver_ alone does not mean that
// files can arrive.
bool ReceivePanel::active() const { return receiver_ && receiver_->snapshot().active; }

// Unlike toggleReceiver, this keeps the stopped receiver, so refresh can still read its last state
// and outcomes.
void ReceivePanel::stop() {
    if (receiver_) receiver_->stop();
}

Result<storage::PreparedFolder> ReceivePanel::preparedFolder() {
    // Reuses the folder prepared last as long as its path is still the one in the settings. A
    // failed preparation leaves the earlier prepared_ alone, and the path test keeps it from being
    // used for another folder.
    if (prepared_ && prepared_->path() == folder()) return *prepared_;
    Result<storage::PreparedFolder> made = services_.prepareFolder(folder());
    if (made) prepared_ = *made;
    return made;
}

void ReceivePanel::toggleReceiver() {
    // An inactive receiver falls through to the start below, where a successful startReceiver
    // replaces it.
    if (active()) {
        receiver_->stop();
        receiver_.reset();
        frame_.sync();
        return;
    }

    // A folder typed but not applied is applied first; receiving waits for a
    // usable one.
    std::string typed(trimSpace(frame_.texts().read(control(kFolderEdit))));
    // applyFolder has already told the user of a failure, so the start is dropped without a second
    // box. On success folder() names the typed folder, which startReceiver then uses.
    if (typed != folder() && !applyFolder(typed)) return;

    const Handle nameEdit = control(kNameEdit);
    std::string typedName = frame_.texts().read(nameEdit);
    frame_.texts().remember(nameEdit, typedName);  // what the field holds now
    std::string name = config::cleanName(typedName);
    frame_.texts().set(nameEdit, name);
    config::Config named = frame_.settings();
    named.deviceName = name;
    // The name holds for this run, saved or not.
    frame_.adoptSettings(named);
    if (Error error = frame_.saveSettings(named)) {
        frame_.show(i18n::msg("app.name_save_error", "error", error), box::kIconWarning);
        // The window can be closed while the box is up; receiving must not start after that.
        if (frame_.closed()) return;
    }

    if (Error error = startReceiver()) {
        frame_.show(i18n::msg("receive.start_error", "error", error), box::kIconError);
        return;
    }
    frame_.sync();
}

// Used by the button and by startUnasked, so it shows no box and leaves telling the error to its
// caller. Until the new receiver has started, every failure returns with receiver_ and the
// counters as they were.
Error ReceivePanel::startReceiver() {
    Result<storage::PreparedFolder> into = preparedFolder();
    if (!into) return into.error();
    const config::Config& settings = frame_.settings();
    // A name edited in the settings file by hand is announced cleaned.
    ReceiverSettings receiving{settings.instanceId, config::cleanName(settings.deviceName) + " #" + settings.deviceId,
                               settings.markReceivedFiles, nullptr, nullptr};
    // trustSource_ is optional and has to run before the service gets the settings.
    if (trustSource_) trustSource_(receiving);
    Result<std::unique_ptr<Receiving>> started = services_.startReceiver(receiving, *into);
    if (!started) return started.error();
    receiver_ = std::move(*started);
    // These marks belong to one receiver. If savedSeen_ stayed at 5 and the new receiver reached
    // 2, noteEnded would add 2 - min(5, 2) = 0 and lose both files.
    savedSeen_ = 0;
    failedSeen_ = 0;
    endedSeen_ = 0;
    return {};
}

// Starts receiving without any box: the problem is returned and also stays on the folder's note
// line. An existing receiver, even an inactive one, is left as it is.
std::optional<i18n::Message> ReceivePanel::startUnasked() {
    if (receiver_) return std::nullopt;
    std::optional<i18n::Message> problem;
    if (Error error = startReceiver()) {
        problem = i18n::msg("tray.start_error", "error", error);
        folderNotice_ = *problem;
    }
    frame_.sync();
    return problem;
}

// Adds what ended since the last refresh to ended_. The min makes a total below its mark add 0
// instead of a difference below zero. savedSeen_ is not moved here, because refresh still compares
// it to find new arrivals.
void ReceivePanel::noteEnded(const netlan::ReceiverState& state) {
    ended_.saved += state.saved - std::min(savedSeen_, state.saved);
    ended_.failed += state.failed - std::min(failedSeen_, state.failed);
    failedSeen_ = state.failed;
    netlan::OutcomesSince since = receiver_->outcomesSince(endedSeen_);
    // The last serial becomes the mark for the next call, so no outcome is collected twice. It is
    // read before the files are moved out below.
    if (!since.files.empty()) endedSeen_ = since.files.back().serial;
    std::move(since.files.begin(), since.files.end(), std::back_inserter(ended_.files));
    // Nobody took them: only the latest matter.
    if (ended_.files.size() > netlan::kKeptOutcomes) {
        // Drops from the front, where the oldest outcomes are, and keeps the last kKeptOutcomes.
        ended_.files.erase(ended_.files.begin(), ended_.files.end() - netlan::kKeptOutcomes);
    }
}

// Every failure returns before adoptSettings, so folder() goes on naming the old folder. Returns
// true once the new one is in use, which toggleReceiver needs to know before it starts.
bool ReceivePanel::applyFolder(std::string_view path) {
    Result<storage::PreparedFolder> prepared = services_.prepareFolder(path);
    if (!prepared) {
        frame_.show(i18n::msg("folder.error", "error", prepared.error()), box::kIconError);
        return false;
    }
    // Works on a copy and takes the path as prepared, not as typed, so that preparedFolder later
    // finds a matching path.
    config::Config next = frame_.settings();
    next.receiveFolder = prepared->path();
    if (Error error = frame_.saveSettings(next)) {
        frame_.show(i18n::msg("folder.config_error", "error", error), box::kIconError);
        return false;
    }
    if (receiver_) {
        if (Error error = receiver_->setFolder(*prepared)) {
            // The settings must name the folder still in use.
            (void)frame_.saveSettings(frame_.settings());
            frame_.show(i18n::msg("folder.error", "error", error), box::kIconError);
            return false;
        }
    }
    // Has to come before the field is written, since folder() reads the adopted settings.
    frame_.adoptSettings(std::move(next));
    prepared_ = std::move(*prepared);

    // Writing the field sends EN_CHANGE at once; settingFolder_ keeps that
    // from counting as the user's change.
    const Handle folderEdit = control(kFolderEdit);
    settingFolder_ = true;
    // The user may have typed since the last set, so the cache first learns what the field really
    // holds.
    frame_.texts().remember(folderEdit, frame_.texts().read(folderEdit));
    frame_.texts().set(folderEdit, folder());
    settingFolder_ = false;

    folderNotice_ = i18n::msg("folder.applied");
    frame_.sync();
    return true;
}

void ReceivePanel::browseFolder() {
    // Holding the language keeps it alive while the dialog is open, even if the window changes to
    // another one meanwhile.
    std::shared_ptr<const i18n::Language> lang = frame_.heldLanguage();
    Result<std::string> chosen = frame_.shell().chooseFolder(frame_.hwnd(), folder(), *lang);
    if (!chosen) {
        frame_.message(plainError(*lang, chosen.error()), box::kIconError);
        return;
    }
    // An empty path means that there is nothing to apply. The window may also have closed while
    // the dialog was open.
    if (!chosen->empty() && !frame_.closed()) applyFolder(*chosen);
}

void ReceivePanel::openFolder() {
    // Copied: a refresh during the box below may change the folder.
    const std::string path = folder();
    // Creating the folder first gives Explorer something to open, even before anything has been
    // received.
    if (Error error = services_.createFolder(path)) {
        frame_.show(i18n::msg("folder.open_error", "error", error), box::kIconError);
        return;
    }
    if (!frame_.shell().openInExplorer(frame_.hwnd(), path)) {
        // openInExplorer gives no Error to show, so the path stands in the message's error place.
        frame_.show(i18n::msg("folder.open_error", "error", path), box::kIconError);
    }
}

void ReceivePanel::allowThroughFirewall() {
    firewall_.allow(frame_.hwnd());
    // The sync lets refresh show the button and the note as the fix now stands.
    frame_.sync();
}

void ReceivePanel::folderEdited() {
    // Ignores changes that arrive while the field has no handle yet, and those that applyFolder
    // causes itself.
    if (control(kFolderEdit) == 0 || settingFolder_) return;
    folderNotice_ = i18n::msg("folder.unsaved");
    frame_.sync();
}

// Brings every control of the panel in line with the receiver, the firewall and the folder's
// notice, and returns whether files can arrive. It also collects outcomes, so each call moves the
// marks forward.
bool ReceivePanel::refresh(const i18n::Language& lang) {
    TextCache& texts = frame_.texts();
    bool receiving = false;
    if (!receiver_) {
        texts.set(control(kReceiveStatus), lang.t("receive.off"));
        reachableTip_ = {};
        firewall_.stop();
        firewallShown_.reset();
        texts.set(control(kReceiveProgress), lang.t("receive.initial"));
        incoming_ = 0;
    } else {
        // One snapshot serves the whole pass, so status, progress and counts describe the same
        // moment.
        netlan::ReceiverState state = receiver_->snapshot();
        if (state.active) {
            firewall_.follow(state.addresses, frame_.settings().receiveOnPublicNetworks);
        } else {
            firewall_.stop();
        }
        // An inactive receiver clears the block, so that no firewall sentence outlives receiving.
        firewallShown_ = state.active ? firewall_.block() : std::nullopt;
        const bool blocked = state.active && firewallShown_;
        texts.set(control(kReceiveStatus), plainText(lang, blocked ? firewallShown_->sentence : receiveLine(state)));
        // The tip keeps it short: "Receiving files" while the firewall blocks.
        reachableTip_ = blocked ? i18n::Message() : app::reachableTip(state);
        // While it blocks, the line under it tells how the fix went or what to
        // ask of an administrator, unless a file is coming in.
        const i18n::Message note = blocked ? firewall_.note() : i18n::Message();
        const bool showNote = !note.key.empty() && state.incoming == 0;
        texts.set(control(kReceiveProgress), plainText(lang, showNote ? note : state.progress));
        receiving = state.active;
        // Must run before savedSeen_ moves. With savedSeen_ at 3 and state.saved at 5, it adds 2
        // to ended_.saved and arrived_ becomes true; with the mark moved first, both would miss
        // the two files.
        noteEnded(state);
        if (state.saved > savedSeen_) arrived_ = true;
        savedSeen_ = state.saved;
        incoming_ = state.incoming;
    }
    texts.set(control(kFolderNote), plainText(lang, folderNotice_));
    const bool warned = receiving && firewallShown_.has_value();
    // textStyle reads isReceiving_ and firewallShown_, so the line is repainted when either the
    // receiving state or the warning changes, even if its text stays the same.
    if (receiving != isReceiving_ || warned != warnedShown_) {
        isReceiving_ = receiving;
        warnedShown_ = warned;
        frame_.ui().invalidate(control(kReceiveStatus));  // its colour follows the state
    }
    // The name is handed over when the receiver starts, so it cannot be edited while receiving.
    frame_.ui().enable(control(kNameEdit), !receiving);
    // The button stays visible while a fix runs but is disabled below unless a fix is on offer, so
    // it does not vanish under the user's click.
    const bool offered = receiving && firewallShown_ && (firewall_.offersFix() || firewall_.fixRunning());
    if (offered != allowShown_) {
        allowShown_ = offered;
        frame_.ui().show(control(kAllowButton), offered);
    }
    frame_.ui().enable(control(kAllowButton), offered && firewall_.offersFix());
    texts.set(control(kReceiveButton), lang.t(receiving ? "receive.stop" : "receive.start"));
    return receiving;
}

}  // namespace ambrix::app
