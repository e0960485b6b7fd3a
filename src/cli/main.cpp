// ambrix: the command-line front end on the same core as the window.
//
//   ambrix receive [--folder DIR] [--name NAME] [--id ID]
//   ambrix discover [--seconds N] [--watch]
//   ambrix send [--to RECEIVER] FILE...
#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "cli/platform.h"
#include "base/notify.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "i18n/catalog.h"
#include "netlan/receiver.h"
#include "netlan/scanner.h"
#include "netlan/sender.h"
#include "storage/folder.h"
#include "wire/protocol.h"

namespace ambrix::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage:\n"
    "  ambrix receive [--folder DIR] [--name NAME] [--id ID]\n"
    "      Receives files until Ctrl+C. Defaults come from the settings file\n"
    "      the window uses: its receive folder (else the Downloads folder plus\n"
    "      \"Ambrix\"), its device name and number as \"NAME #NUMBER\", and its\n"
    "      instance ID.\n"
    "  ambrix discover [--seconds N] [--watch]\n"
    "      Lists the receivers that answer within N seconds (default 4), except\n"
    "      this installation's own. With --watch, prints each one the moment it\n"
    "      first answers, with the time since the scan started.\n"
    "  ambrix send [--to RECEIVER] FILE...\n"
    "      Sends the files one after another to the receiver with that name, ID\n"
    "      or address (found by discovery), or straight to --to IP:PORT. Without\n"
    "      --to, the only receiver found. Each file starts the moment the one\n"
    "      before it is confirmed. On a terminal one line shows the whole run\n"
    "      (file N of M, bytes, rate, time left); otherwise plain lines. Exit\n"
    "      code 0 only when every file was confirmed by the receiver.\n";

void printLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A line that carries text from the network or the file system (a receiver's
// name or reply, a file name): escaped, so that it stays one harmless line.
void printShown(std::FILE* stream, std::string_view text) { printLine(stream, shownText(text)); }

int usageError(std::string_view problem) {
    printShown(stderr, "ambrix: " + std::string(problem));
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return kExitUsage;
}

struct ReceiveOptions {
    std::string folder;
    std::string name;
    std::string id;
};

// Parses "--option VALUE" and "--option=VALUE"; the problem text on failure.
std::optional<std::string> parseReceiveOptions(const std::vector<std::string>& arguments, ReceiveOptions& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::string_view option = argument.substr(0, argument.find('='));
        std::string* target = option == "--folder" ? &options.folder
                              : option == "--name" ? &options.name
                              : option == "--id"   ? &options.id
                                                   : nullptr;
        if (!target) return "unknown argument \"" + std::string(argument) + "\"";
        if (option.size() < argument.size()) {
            *target = std::string(argument.substr(option.size() + 1));
        } else if (i + 1 < arguments.size()) {
            *target = arguments[++i];
        } else {
            return std::string(option) + " needs a value";
        }
    }
    return std::nullopt;
}

int fail(const Error& err) {
    printShown(stderr, "ambrix: " + i18n::builtinEnglish().FormatError(err));
    return kExitFailure;
}

// This installation's settings, as the window uses them. Absent (after a
// message) when they give no identity; settings that could not be saved serve
// this run after a warning.
std::optional<config::Config> loadSettings() {
    config::LoadResult loaded = config::Load();
    if (loaded.config.InstanceID.empty() || loaded.config.DeviceID.empty()) {
        fail(loaded.error ? loaded.error : makeError("the settings hold no identity"));
        return std::nullopt;
    }
    if (loaded.error) {
        printLine(stderr, "ambrix: warning: the settings could not be saved: " +
                              i18n::builtinEnglish().FormatError(loaded.error));
    }
    return loaded.config;
}

// The shortest time between two progress lines of the receiver: a burst of
// small files changes that line thousands of times a second.
constexpr auto kProgressLinesEvery = std::chrono::milliseconds(50);

// Prints the status and progress lines whenever they change: a new status at
// once, progress at most every kProgressLinesEvery.
class StatePrinter {
public:
    // Waits for each change of the receiver's lines until `stop` ends.
    void follow(const netlan::Receiver& receiver, const Context& stop) {
        // The count is read before the snapshot: a change in between is
        // caught by the next wait rather than lost.
        const ChangeCounter& changes = receiver.Changes();
        std::uint64_t seen = changes.value();
        print(receiver.Snapshot());
        while (!stop.done()) {
            seen = changes.waitPast(seen, stop, std::chrono::hours(1));
            netlan::ReceiverState state = receiver.Snapshot();
            SteadyClock::duration early = lastProgress_ + kProgressLinesEvery - SteadyClock::now();
            if (english().Render(state.Status) == status_ && early > SteadyClock::duration::zero()) {
                (void)stop.waitDone(early);
                state = receiver.Snapshot();
            }
            print(state);
        }
    }

    void print(const netlan::ReceiverState& state) {
        show(english().Render(state.Status), status_);
        if (show(english().Render(state.Progress), progress_)) lastProgress_ = SteadyClock::now();
    }

private:
    static const i18n::Language& english() { return i18n::builtinEnglish(); }
    static bool show(std::string text, std::string& last) {
        if (text == last) return false;
        last = std::move(text);
        if (!last.empty()) printShown(stdout, last);
        return true;
    }
    std::string status_;
    std::string progress_;
    SteadyClock::time_point lastProgress_{};
};

int receive(const std::vector<std::string>& arguments) {
    ReceiveOptions options;
    if (std::optional<std::string> problem = parseReceiveOptions(arguments, options)) return usageError(*problem);
    std::optional<config::Config> settings = loadSettings();
    if (!settings) return kExitFailure;
    if (options.id.empty()) options.id = settings->InstanceID;
    if (options.name.empty()) options.name = settings->DeviceName + " #" + settings->DeviceID;
    if (options.folder.empty()) options.folder = settings->ReceiveFolder;
    if (options.folder.empty()) options.folder = defaultReceiveFolder();
    if (options.folder.empty()) return usageError("no home folder is known: give --folder");

    Result<storage::PreparedFolder> folder = storage::PrepareFolder(options.folder);
    if (!folder) return fail(folder.error());
    const Context& interrupted = stopOnInterrupt();
    Result<std::unique_ptr<netlan::Receiver>> receiver =
        netlan::Receiver::NewReceiver(options.id, options.name, *folder);
    if (!receiver) return fail(receiver.error());
    StatePrinter printer;
    printer.follow(**receiver, interrupted);
    (*receiver)->Stop();
    printer.print((*receiver)->Snapshot());
    return kExitOk;
}

// --- discover and send -----------------------------------------------------------

constexpr auto kDefaultDiscovery = std::chrono::seconds(4);

std::string deviceLine(const netlan::Device& device) {
    return device.Name + "  " + device.IP + ":" + std::to_string(device.Port) + "  via " + device.InterfaceName +
           " (" + device.LocalIP + ")  id " + quote(device.ID);
}

std::optional<int> parseCount(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 3600) return std::nullopt;
    return value;
}

using DeviceCallback = std::function<void(const netlan::Device&, SteadyClock::duration since)>;

// Scans until `seconds` pass or, when `wanted` matches a device, until it does;
// announcements carrying `ownID` (this installation's) are ignored. `appeared` hears of each device key the first time a snapshot lists it.
std::vector<netlan::Device> discover(const Context& stop, const std::string& ownID, SteadyClock::duration seconds,
                                     const std::function<bool(const netlan::Device&)>& wanted = {},
                                     const DeviceCallback& appeared = {}) {
    SteadyClock::time_point started = SteadyClock::now();
    netlan::ScannerPtr scanner = netlan::NewScanner(ownID);
    SteadyClock::time_point end = started + seconds;
    std::vector<netlan::Device> devices;
    std::vector<std::string> announced;
    if (appeared) printLine(stdout, "scanning");
    const ChangeCounter& changes = scanner->Changes();
    // Read before each snapshot, so a change in between is caught by the
    // wait; woken by each change of the list, the moment of appearance is
    // seen as it happens.
    std::uint64_t seen = changes.value();
    for (;;) {
        devices = scanner->Snapshot().devices;
        for (const netlan::Device& device : devices) {
            if (!appeared || std::find(announced.begin(), announced.end(), device.Key) != announced.end()) continue;
            announced.push_back(device.Key);
            appeared(device, SteadyClock::now() - started);
        }
        if (wanted && std::any_of(devices.begin(), devices.end(), wanted)) break;
        SteadyClock::time_point now = SteadyClock::now();
        if (now >= end || stop.done()) break;
        seen = changes.waitPast(seen, stop, end - now);
    }
    scanner->Close();
    return devices;
}

int discoverCommand(const std::vector<std::string>& arguments) {
    SteadyClock::duration seconds = kDefaultDiscovery;
    bool watch = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::optional<int> count;
        if (arguments[i] == "--watch") {
            watch = true;
            continue;
        }
        if (arguments[i] == "--seconds" && i + 1 < arguments.size()) count = parseCount(arguments[++i]);
        else if (arguments[i].starts_with("--seconds=")) count = parseCount(arguments[i].substr(10));
        else return usageError("unknown argument \"" + arguments[i] + "\"");
        if (!count) return usageError("--seconds takes a whole number from 1 to 3600");
        seconds = std::chrono::seconds(*count);
    }
    std::optional<config::Config> settings = loadSettings();
    if (!settings) return kExitFailure;
    const std::string& ownID = settings->InstanceID;
    const Context& stop = stopOnInterrupt();
    if (watch) {
        DeviceCallback print = [](const netlan::Device& device, SteadyClock::duration since) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "+%.3f s  ", std::chrono::duration<double>(since).count());
            printShown(stdout, elapsed + deviceLine(device));
        };
        std::vector<netlan::Device> devices = discover(stop, ownID, seconds, {}, print);
        if (devices.empty()) printLine(stderr, "ambrix: no receiver answered");
        return kExitOk;
    }
    std::vector<netlan::Device> devices = discover(stop, ownID, seconds);
    for (const netlan::Device& device : devices) printShown(stdout, deviceLine(device));
    if (devices.empty()) printLine(stderr, "ambrix: no receiver answered");
    return kExitOk;
}

// "IP:PORT" as a direct target, or nothing.
std::optional<netlan::SendTarget> directTarget(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
    if (!netlan::parseIPv4(text.substr(0, colon))) return std::nullopt;
    netlan::SendTarget target;
    target.Name = std::string(text);
    target.IP = std::string(text.substr(0, colon));
    target.Port = value;
    return target;
}

netlan::SendTarget targetOf(const netlan::Device& device) {
    return {device.Name, device.IP, device.Port, device.LocalIP, device.InterfaceIndex};
}

// How often the progress shown is brought up to date while a file is under
// way. Only the display follows this: a file that ends wakes the run at once.
constexpr auto kLiveRefresh = std::chrono::milliseconds(200);
constexpr auto kPlainRefresh = std::chrono::seconds(1);

// The byte count of a Bytes argument of `status`, if it has one under `name`.
std::optional<std::int64_t> bytesArgument(const i18n::Message& status, std::string_view name) {
    if (!status.Args) return std::nullopt;
    auto it = status.Args->find(name);
    if (it == status.Args->end()) return std::nullopt;
    const auto* bytes = std::get_if<i18n::Bytes>(&it->second.storage());
    return bytes ? std::optional<std::int64_t>(bytes->count) : std::nullopt;
}

// "1:05" for a number of whole seconds; "h:mm:ss" from an hour on.
std::string clockText(long long seconds) {
    char text[48];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    }
    return text;
}

// The size of each file as it is now; 0 where it cannot be read (the sender
// then reports why).
std::vector<std::int64_t> fileSizes(const std::vector<std::string>& files) {
    std::vector<std::int64_t> sizes;
    sizes.reserve(files.size());
    for (const std::string& file : files) {
        Result<fs::Facts> facts = fs::stat(file);
        sizes.push_back(facts.ok() ? facts->size : 0);
    }
    return sizes;
}

// The progress of the whole run. On a terminal: one live line, "file N of M ·
// done of total · rate · time left", under the final line of each file.
// Otherwise plain lines: each status change of a file (at most once a second),
// its final line, and a summary.
class RunProgress {
public:
    RunProgress(bool live, std::vector<std::int64_t> sizes)
        : live_(live), sizes_(std::move(sizes)), started_(SteadyClock::now()) {
        for (std::int64_t size : sizes_) total_ += size;
    }

    // On a terminal the live line comes back under the final lines at most
    // once per display interval, however quickly files end.
    void fileStarted(std::size_t index) {
        index_ = index;
        lastStatus_.clear();
        if (live_ && (!lastDraw_ || SteadyClock::now() - *lastDraw_ >= kLiveRefresh)) draw(liveLine());
    }

    // A look at the file in flight, after each display interval.
    void show(const netlan::SenderState& state) {
        inFlight_ = bytesArgument(state.Status, "done").value_or(0);
        if (live_) {
            draw(liveLine());
            return;
        }
        std::string status = english().Render(state.Status);
        if (status == lastStatus_) return;
        lastStatus_ = std::move(status);
        printShown(stdout, lastStatus_);
    }

    // The file's final line, above the live line.
    void fileEnded(const netlan::SenderState& final) {
        if (final.Status.Key == "send.done") {
            ++confirmed_;
            done_ += bytesArgument(final.Status, "size").value_or(sizes_[index_]);
        }
        inFlight_ = 0;
        clearLine();
        printShown(stdout, english().Render(final.Status));
    }

    void finish() {
        clearLine();
        double seconds = elapsedSeconds();
        char timing[96];
        std::snprintf(timing, sizeof timing, " in %.2f s (%.1f files/s, %.1f MB/s)", seconds,
                      seconds > 0 ? confirmed_ / seconds : 0.0,
                      seconds > 0 ? static_cast<double>(done_) / seconds / 1e6 : 0.0);
        printLine(stdout, "sent " + std::to_string(confirmed_) + " of " + std::to_string(sizes_.size()) +
                              " files, " + english().FormatSize(done_) + timing);
    }

private:
    static const i18n::Language& english() { return i18n::builtinEnglish(); }

    double elapsedSeconds() const { return std::chrono::duration<double>(SteadyClock::now() - started_).count(); }

    std::string liveLine() const {
        std::int64_t done = done_ + inFlight_;
        std::string line = "file " + std::to_string(index_ + 1) + " of " + std::to_string(sizes_.size()) + " \u00b7 " +
                           english().FormatSize(done) + " of " + english().FormatSize(total_);
        double seconds = elapsedSeconds();
        if (done <= 0 || seconds <= 0) return line;
        double rate = static_cast<double>(done) / seconds;
        char text[96];
        std::snprintf(text, sizeof text, " \u00b7 %.1f MB/s", rate / 1e6);
        line += text;
        if (total_ > done) {
            line += " \u00b7 " + clockText(static_cast<long long>(static_cast<double>(total_ - done) / rate + 0.5)) +
                    " left";
        }
        return line;
    }

    void draw(const std::string& line) {
        lastDraw_ = SteadyClock::now();
        if (line == drawn_) return;
        drawn_ = line;
        std::fprintf(stdout, "\r\033[K%s", line.c_str());
        std::fflush(stdout);
    }

    void clearLine() {
        if (!live_ || drawn_.empty()) return;
        std::fputs("\r\033[K", stdout);
        drawn_.clear();
    }

    bool live_;
    std::vector<std::int64_t> sizes_;
    SteadyClock::time_point started_;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;      // bytes of the confirmed files
    std::int64_t inFlight_ = 0;  // bytes of the file under way, as last reported
    std::size_t index_ = 0;
    int confirmed_ = 0;
    std::string lastStatus_;
    std::string drawn_;
    std::optional<SteadyClock::time_point> lastDraw_;
};

// Sends one file and waits for its end, woken by the sender itself; true
// when the receiver confirmed it. `winding` holds the sender of the file
// before, whose task may still be closing its connection: it is waited for
// only once this file is under way, and this file's sender takes its place.
bool sendOne(const netlan::SendTarget& target, const std::string& path, const Context& stop, bool live,
             RunProgress& progress, std::unique_ptr<netlan::Sender>& winding) {
    ChangeCounter finished;
    netlan::SenderOptions options;
    options.onFinished = [finished]() mutable { finished.bump(); };
    std::uint64_t seen = finished.value();
    std::unique_ptr<netlan::Sender> sender = netlan::Sender::NewSender(target, path, options);
    if (winding) winding->Close();
    winding.reset();
    CancelHook cancelOnStop = stop.onDone([&sender] { sender->Cancel(); });
    const SteadyClock::duration refresh = live ? SteadyClock::duration(kLiveRefresh) : kPlainRefresh;
    netlan::SenderState state;
    for (;;) {
        seen = finished.waitPast(seen, Context(), refresh);
        state = sender->Snapshot();
        if (!state.Active) break;
        progress.show(state);
    }
    cancelOnStop.reset();
    winding = std::move(sender);
    progress.fileEnded(state);
    return state.Status.Key == "send.done";
}

int sendCommand(const std::vector<std::string>& arguments) {
    std::string to;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--to" && i + 1 < arguments.size()) to = arguments[++i];
        else if (arguments[i].starts_with("--to=")) to = arguments[i].substr(5);
        else if (arguments[i].starts_with("--")) return usageError("unknown argument \"" + arguments[i] + "\"");
        else files.push_back(arguments[i]);
    }
    if (files.empty()) return usageError("no file given");
    const Context& stop = stopOnInterrupt();

    std::optional<netlan::SendTarget> target = directTarget(to);
    if (!target) {
        std::optional<config::Config> settings = loadSettings();
        if (!settings) return kExitFailure;
        auto matches = [&to](const netlan::Device& d) { return to.empty() || d.Name == to || d.ID == to || d.IP == to; };
        std::vector<netlan::Device> devices = discover(stop, settings->InstanceID, std::chrono::seconds(8), to.empty() ? nullptr : std::function<bool(const netlan::Device&)>(matches));
        std::vector<netlan::Device> found;
        std::copy_if(devices.begin(), devices.end(), std::back_inserter(found), matches);
        if (found.empty()) {
            printLine(stderr, "ambrix: no receiver " + (to.empty() ? std::string("answered") : "matches " + quote(to)));
            return kExitFailure;
        }
        if (to.empty() && found.size() > 1) {
            printLine(stderr, "ambrix: several receivers answered; choose one with --to:");
            for (const netlan::Device& device : found) printShown(stderr, "  " + deviceLine(device));
            return kExitUsage;
        }
        target = targetOf(found.front());
    }
    const bool live = isTerminal();
    RunProgress progress(live, fileSizes(files));
    bool allConfirmed = true;
    std::unique_ptr<netlan::Sender> winding;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stop.done()) {
            allConfirmed = false;
            break;
        }
        progress.fileStarted(i);
        allConfirmed = sendOne(*target, files[i], stop, live, progress, winding) && allConfirmed;
    }
    if (winding) winding->Close();
    progress.finish();
    return allConfirmed ? kExitOk : kExitFailure;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("no command given");
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "receive") return receive(rest);
    if (arguments[0] == "discover") return discoverCommand(rest);
    if (arguments[0] == "send") return sendCommand(rest);
    if (arguments[0] == "--help" || arguments[0] == "help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return kExitOk;
    }
    return usageError("unknown command \"" + arguments[0] + "\"");
}

}  // namespace
}  // namespace ambrix::cli

int main(int argc, char** argv) {
    ambrix::cli::prepareConsole();
    return ambrix::cli::run(ambrix::cli::utf8Arguments(argc, argv));
}
