// ambrix: the command-line front end on the same core as the window.
//
//   ambrix receive [--folder DIR] [--name NAME] [--id ID] [--from WHOM] [--trust ADDRESS]...
//   ambrix discover [--seconds N] [--watch] [--json]
//   ambrix send [--to RECEIVER] [--] FILE...
//   ambrix help [COMMAND] | COMMAND --help | --version
//
// The command line, the usage texts, the exit codes and the listings are in
// command_line.h and device_output.h.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "cli/command_line.h"
#include "cli/device_output.h"
#include "cli/platform.h"
#include "base/notify.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "i18n/catalog.h"
#include "netlan/neighbours.h"
#include "netlan/receiver.h"
#include "netlan/scanner.h"
#include "netlan/sender.h"
#include "sendqueue/in_flight.h"
#include "storage/folder.h"
#include "wire/protocol.h"

namespace ambrix::cli {
namespace {

void printText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void printLine(std::FILE* stream, std::string_view text) { printText(stream, std::string(text) + "\n"); }

// A line that carries text from the network or the file system (a receiver's
// name or reply, a file name): escaped, so that it stays one harmless line.
void printShown(std::FILE* stream, std::string_view text) { printLine(stream, shownText(text)); }

// The problem, then the usage of the command it concerns, on standard error.
int usageError(const UsageProblem& problem) {
    printShown(stderr, "ambrix: " + problem.text);
    printText(stderr, usageText(problem.command));
    return kExitUsage;
}

int fail(const Error& err) {
    printShown(stderr, "ambrix: " + i18n::builtinEnglish().formatError(err));
    return kExitFailure;
}

// This installation's settings, as the window uses them. Absent (after a
// message) when they give no identity; settings that could not be saved serve
// this run after a warning.
std::optional<config::Config> loadSettings() {
    config::LoadResult loaded = config::load();
    if (loaded.config.instanceId.empty() || loaded.config.deviceId.empty()) {
        fail(loaded.error ? loaded.error : makeError("the settings hold no identity"));
        return std::nullopt;
    }
    if (loaded.error) {
        printLine(stderr, "ambrix: warning: the settings could not be saved: " +
                              i18n::builtinEnglish().formatError(loaded.error));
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
        const ChangeCounter& changes = receiver.changes();
        std::uint64_t seen = changes.value();
        print(receiver.snapshot());
        while (!stop.done()) {
            seen = changes.waitPast(seen, stop, std::chrono::hours(1));
            netlan::ReceiverState state = receiver.snapshot();
            SteadyClock::duration early = lastProgress_ + kProgressLinesEvery - SteadyClock::now();
            if (english().render(state.status) == status_ && early > SteadyClock::duration::zero()) {
                (void)stop.waitDone(early);
                state = receiver.snapshot();
            }
            print(state);
        }
    }

    void print(const netlan::ReceiverState& state) {
        show(english().render(state.status), status_);
        if (show(english().render(state.progress), progress_)) lastProgress_ = SteadyClock::now();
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

// The senders this run trusts: the settings' trusted devices and --trust.
std::vector<netlan::TrustedSender> trustedSenders(const config::Config& settings, const ReceiveOptions& options) {
    std::vector<netlan::TrustedSender> trusted;
    for (const config::TrustedDevice& device : settings.trustedDevices) {
        trusted.push_back({device.address, device.hardwareAddress});
    }
    for (const std::string& address : options.trust) trusted.push_back({address, ""});
    return trusted;
}

// Keeps a sender answered "always" among the settings' trusted devices.
void rememberTrusted(const netlan::SendRequest& request) {
    config::LoadResult loaded = config::load();
    if (loaded.config.instanceId.empty()) return;
    config::Config settings = loaded.config;
    settings.trustedDevices.push_back({request.address, request.hardwareAddress, request.address});
    if (Error error = config::save(settings)) {
        printLine(stderr, "ambrix: warning: the trusted device could not be saved: " +
                              i18n::builtinEnglish().formatError(error));
    }
}

// The terminal's answer to one request: yes, no or always (a first letter
// will do); anything else, and the end of input, is no.
netlan::Answer askOnTerminal(const netlan::SendRequest& request) {
    printShown(stdout, i18n::builtinEnglish().render(netlan::requestMessage(request, request.address)));
    printText(stdout, "Accept? [y]es, [n]o, [a]lways from this device: ");
    std::string line;
    if (!std::getline(std::cin, line)) return netlan::Answer::decline;
    const std::string word = std::string(trimSpace(line));
    if (word == "y" || word == "yes" || word == "Y") return netlan::Answer::accept;
    if (word == "a" || word == "always" || word == "A") return netlan::Answer::always;
    return netlan::Answer::decline;
}

// Answers each request of `gate` once until `stop` ends: on the terminal
// when standard input is one, else by declining at once.
void answerRequests(const netlan::AskingGatePtr& gate, const Context& stop, bool terminal) {
    std::set<std::uint64_t> asked;
    std::uint64_t seen = gate->changes().value();
    while (!stop.done()) {
        for (const netlan::SendRequest& request : gate->requests()) {
            if (!asked.insert(request.id).second) continue;
            const netlan::Answer answer = terminal ? askOnTerminal(request) : netlan::Answer::decline;
            std::optional<netlan::SendRequest> answered = gate->answer(request.id, answer);
            if (terminal && !answered) printLine(stdout, "Too late: the request was declined meanwhile.");
            if (answered && answer == netlan::Answer::always) rememberTrusted(*answered);
        }
        seen = gate->changes().waitPast(seen, stop, std::chrono::hours(1));
    }
}

int receive(ReceiveOptions options) {
    std::optional<config::Config> settings = loadSettings();
    if (!settings) return kExitFailure;
    if (options.id.empty()) options.id = settings->instanceId;
    if (options.name.empty()) options.name = settings->deviceName + " #" + settings->deviceId;
    if (options.folder.empty()) options.folder = settings->receiveFolder;
    if (options.folder.empty()) options.folder = defaultReceiveFolder();
    if (options.folder.empty()) {
        return usageError({.text = "no home folder is known: give --folder", .command = Command::receive});
    }

    Result<storage::PreparedFolder> folder = storage::prepareFolder(options.folder);
    if (!folder) return fail(folder.error());
    const Context& interrupted = stopOnInterrupt();
    netlan::ReceiverOptions receiving;
    receiving.markReceivedFiles = settings->markReceivedFiles;
    receiving.asking = std::make_shared<netlan::AskingGate>(options.from, trustedSenders(*settings, options),
                                                            netlan::neighbourHardwareAddress);
    // Every network, as before there were public ones: a command line runs
    // where its user put it (the window keeps out of public networks).
    receiving.publicNetworks = std::make_shared<netlan::PublicNetworks>(netlan::publicAdapters, true);
    Result<std::unique_ptr<netlan::Receiver>> receiver =
        netlan::Receiver::newReceiver(options.id, options.name, *folder, receiving);
    if (!receiver) return fail(receiver.error());
    if (options.from == netlan::ReceivePolicy::ask) {
        // Detached: a person may never answer the last question before Ctrl+C.
        std::thread([gate = receiving.asking, &interrupted, terminal = inputIsTerminal()] {
            answerRequests(gate, interrupted, terminal);
        }).detach();
    }
    StatePrinter printer;
    printer.follow(**receiver, interrupted);
    (*receiver)->stop();
    printer.print((*receiver)->snapshot());
    return kExitOk;
}

// --- discover and send -----------------------------------------------------------

using DeviceCallback = std::function<void(const netlan::Device&, SteadyClock::duration since)>;

// Scans until `seconds` pass or, when `wanted` matches a device, until it does;
// announcements carrying `ownID` (this installation's) are ignored. `appeared` hears of each device key the first time a snapshot lists it.
// `announceStart` prints "scanning" once the scan is under way.
// The receivers added by address: the settings file's, then those of the
// command line, each once.
std::vector<std::string> scanAddresses(const config::Config& settings, const std::vector<std::string>& given) {
    std::vector<std::string> addresses = settings.receiverAddresses;
    for (const std::string& address : given) {
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    return addresses;
}

// Says on standard error what went wrong with the added addresses.
void printAddressNotes(const netlan::ScanSnapshot& snapshot) {
    for (const i18n::Message& note : snapshot.addressNotes) {
        printShown(stderr, "ambrix: " + i18n::builtinEnglish().render(note));
    }
}

std::vector<netlan::Device> discover(const Context& stop, const config::Config& settings,
                                     const std::vector<std::string>& addresses, SteadyClock::duration seconds,
                                     const std::function<bool(const netlan::Device&)>& wanted = {},
                                     const DeviceCallback& appeared = {}, bool announceStart = false) {
    SteadyClock::time_point started = SteadyClock::now();
    netlan::ScannerOptions options;
    options.addresses = scanAddresses(settings, addresses);
    netlan::ScannerPtr scanner = netlan::newScanner(settings.instanceId, std::move(options));
    SteadyClock::time_point end = started + seconds;
    std::vector<netlan::Device> devices;
    std::vector<std::string> announced;
    if (announceStart) printLine(stdout, "scanning");
    const ChangeCounter& changes = scanner->changes();
    // Read before each snapshot, so a change in between is caught by the
    // wait; woken by each change of the list, the moment of appearance is
    // seen as it happens.
    std::uint64_t seen = changes.value();
    for (;;) {
        devices = scanner->snapshot().devices;
        for (const netlan::Device& device : devices) {
            if (!appeared || std::find(announced.begin(), announced.end(), device.key) != announced.end()) continue;
            announced.push_back(device.key);
            appeared(device, SteadyClock::now() - started);
        }
        if (wanted && std::any_of(devices.begin(), devices.end(), wanted)) break;
        SteadyClock::time_point now = SteadyClock::now();
        if (now >= end || stop.done()) break;
        seen = changes.waitPast(seen, stop, end - now);
    }
    printAddressNotes(scanner->snapshot());
    scanner->close();
    return devices;
}

// One receiver as --json writes it, or as a line for people (made safe to show).
void printDevice(const netlan::Device& device, bool json, std::optional<SteadyClock::duration> since = {}) {
    if (json) printLine(stdout, deviceJson(device, since));
    else printShown(stdout, (since ? elapsedPrefix(*since) : std::string()) + deviceLine(device));
}

int discoverCommand(const DiscoverOptions& options) {
    std::optional<config::Config> settings = loadSettings();
    if (!settings) return kExitFailure;
    const Context& stop = stopOnInterrupt();
    const SteadyClock::duration seconds = std::chrono::seconds(options.seconds);
    std::vector<netlan::Device> devices;
    if (options.watch) {
        DeviceCallback print = [json = options.json](const netlan::Device& device, SteadyClock::duration since) {
            printDevice(device, json, since);
        };
        // JSON lines are receivers only: no "scanning" line among them.
        devices = discover(stop, *settings, options.addresses, seconds, {}, print, !options.json);
    } else {
        devices = discover(stop, *settings, options.addresses, seconds);
        for (const netlan::Device& device : devices) printDevice(device, options.json);
    }
    if (devices.empty()) printLine(stderr, "ambrix: no receiver answered");
    return kExitOk;
}

// A direct target as the device the transfers go to: no adapter is pinned
// unless the target names one.
netlan::Device deviceOf(const netlan::SendTarget& target) {
    netlan::Device device;
    device.name = target.name;
    device.ip = target.ip;
    device.port = target.port;
    device.localIp = target.localIp;
    device.interfaceIndex = target.interfaceIndex;
    return device;
}

// How often the progress shown is brought up to date while files are under
// way. Only the display follows this: a file that ends wakes the run at once.
constexpr auto kLiveRefresh = std::chrono::milliseconds(200);
constexpr auto kPlainRefresh = std::chrono::seconds(1);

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

// The byte count of a Bytes argument of `status`, if it has one under `name`.
std::optional<std::int64_t> bytesArgument(const i18n::Message& status, std::string_view name) {
    if (!status.args) return std::nullopt;
    auto it = status.args->find(name);
    if (it == status.args->end()) return std::nullopt;
    const auto* bytes = std::get_if<i18n::Bytes>(&it->second.storage());
    return bytes ? std::optional<std::int64_t>(bytes->count) : std::nullopt;
}

// The progress of the whole run. Each file's final line comes in the order of
// the command line, however the files in flight end. On a terminal: one live
// line, "file N of M · done of total · rate · time left", under the final
// lines. Otherwise plain lines: the status of the first file in flight when it
// changes (at most once a second), each final line, and a summary.
class RunProgress {
public:
    RunProgress(bool live, std::vector<std::int64_t> sizes)
        : live_(live),
          sizes_(std::move(sizes)),
          finals_(sizes_.size()),
          started_(SteadyClock::now()),
          lastStatusAt_(started_) {
        for (std::int64_t size : sizes_) total_ += size;
    }

    // The file at `index` has ended for good: its line comes once every file
    // before it has had its own.
    void fileEnded(std::size_t index, netlan::SenderState final) {
        if (final.status.key == "send.done") {
            ++confirmed_;
            done_ += bytesArgument(final.status, "size").value_or(sizes_[index]);
        }
        finals_[index] = std::move(final);
        bool printed = false;
        while (printed_ < finals_.size() && finals_[printed_]) {
            if (!printed) clearLine();
            printed = true;
            printShown(stdout, english().render(finals_[printed_]->status));
            finals_[printed_].reset();  // printed: nothing more needs it
            ++printed_;
        }
    }

    // A look at the files in flight: `first` the one that started first,
    // `inFlight` the bytes they have sent. The live line comes back at most
    // once per display interval, however quickly files end; a plain status
    // line at most once per plain interval.
    // Both are asked for only when something is to be shown: a look at
    // them takes every transfer's lock.
    void show(const std::function<std::optional<netlan::SenderState>()>& first,
              const std::function<std::uint64_t()>& inFlight) {
        const SteadyClock::time_point now = SteadyClock::now();
        if (live_) {
            if (drawn_.empty() || now - lastDraw_ >= kLiveRefresh) {
                inFlight_ = static_cast<std::int64_t>(inFlight());
                draw(liveLine(), now);
            }
            return;
        }
        if (now - lastStatusAt_ < kPlainRefresh) return;
        // A file that ended since the look has its final line to come.
        const std::optional<netlan::SenderState> shown = first();
        if (!shown || !shown->active) return;
        std::string status = english().render(shown->status);
        if (status == lastStatus_) return;
        lastStatus_ = std::move(status);
        lastStatusAt_ = now;
        printShown(stdout, lastStatus_);
    }

    // The number of files confirmed so far.
    std::size_t confirmed() const { return confirmed_; }
    // Whether the progress is one live line on a terminal.
    bool live() const { return live_; }

    void finish() {
        clearLine();
        double seconds = elapsedSeconds();
        char timing[96];
        std::snprintf(timing, sizeof timing, " in %.2f s (%.1f files/s, %.1f MB/s)", seconds,
                      seconds > 0 ? static_cast<double>(confirmed_) / seconds : 0.0,
                      seconds > 0 ? static_cast<double>(done_) / seconds / 1e6 : 0.0);
        printLine(stdout, "sent " + std::to_string(confirmed_) + " of " + std::to_string(sizes_.size()) +
                              " files, " + english().formatSize(done_) + timing);
    }

private:
    static const i18n::Language& english() { return i18n::builtinEnglish(); }

    double elapsedSeconds() const { return std::chrono::duration<double>(SteadyClock::now() - started_).count(); }

    std::string liveLine() const {
        std::int64_t done = done_ + inFlight_;
        const std::size_t number = std::min(printed_ + 1, sizes_.size());
        std::string line = "file " + std::to_string(number) + " of " + std::to_string(sizes_.size()) + " \u00b7 " +
                           english().formatSize(done) + " of " + english().formatSize(total_);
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

    void draw(const std::string& line, SteadyClock::time_point now) {
        lastDraw_ = now;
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
    std::vector<std::optional<netlan::SenderState>> finals_;  // by file, once ended, until printed
    std::size_t printed_ = 0;  // files whose final line is out
    SteadyClock::time_point started_;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;      // bytes of the confirmed files
    std::int64_t inFlight_ = 0;  // bytes the files under way have sent, as last reported
    std::size_t confirmed_ = 0;
    std::string lastStatus_;
    SteadyClock::time_point lastStatusAt_;  // the first status line comes a plain interval in
    std::string drawn_;
    SteadyClock::time_point lastDraw_{};
};

// Sends every file to `device`, up to `inFlight` of them under way at once
// (sendqueue::InFlight; 0: as many as the link holds), woken by each
// transfer that ends. Unlike a batch of the window, a run goes on past a
// failed file. A file whose stream the receiver did not take goes again
// later. Ctrl+C cancels the files in flight and starts no more.
void sendAll(const netlan::Device& device, const std::vector<std::string>& files, int inFlight, const Context& stop,
             RunProgress& progress, const std::vector<std::int64_t>& sizes) {
    ChangeCounter finished;
    // Each transfer's own task starts the file that follows it.
    sendqueue::InFlight flight(sendqueue::preparedNetworkSenders(), [finished]() mutable { finished.bump(); }, inFlight);
    // The files not started yet, in order; a refused file goes back among them.
    std::deque<std::size_t> waiting(files.size());
    std::iota(waiting.begin(), waiting.end(), std::size_t{0});
    // Ended transfers whose tasks may still be letting go of their
    // connections: waited for before the run ends. Those whose tasks have
    // ended are let go as the run goes, so that a run of many files keeps
    // only the few still letting go.
    std::vector<std::unique_ptr<sendqueue::Transfer>> ended;
    auto take = [&](sendqueue::Ended&& done) {
        const auto index = static_cast<std::size_t>(done.tag);
        if (done.kind == sendqueue::Ended::Kind::refused || done.kind == sendqueue::Ended::Kind::notStarted) {
            waiting.insert(std::lower_bound(waiting.begin(), waiting.end(), index), index);
        } else {
            progress.fileEnded(index, std::move(done.state));
        }
        if (done.transfer) ended.push_back(std::move(done.transfer));
    };
    const SteadyClock::duration refresh = progress.live() ? SteadyClock::duration(kLiveRefresh) : kPlainRefresh;
    std::uint64_t seen = finished.value();
    while (!stop.done()) {
        while (!waiting.empty() && flight.room(sizes[waiting.front()])) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            flight.start(device, files[index], sizes[index], index);
        }
        while (!waiting.empty() && flight.followRoom(sizes[waiting.front()])) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            flight.follow(device, files[index], sizes[index], index);
        }
        SteadyClock::duration wait = refresh;
        if (flight.empty()) {
            // Nothing under way: done, or a pause before a refused file goes again.
            const std::optional<SteadyClock::time_point> paused = flight.pausedTill(SteadyClock::now());
            if (waiting.empty() || !paused) break;
            wait = std::min(wait, *paused - SteadyClock::now());
        }
        seen = finished.waitPast(seen, stop, wait);
        for (sendqueue::Ended& done : flight.collect()) take(std::move(done));
        std::erase_if(ended, [](const std::unique_ptr<sendqueue::Transfer>& transfer) { return transfer->settled(); });
        progress.show([&flight] { return flight.first(); }, [&flight] { return flight.sentBytes(); });
    }
    for (sendqueue::Ended& done : flight.cancel()) take(std::move(done));
    for (const std::unique_ptr<sendqueue::Transfer>& transfer : ended) transfer->close();
}

int sendCommand(const SendOptions& options) {
    const std::string& to = options.to;
    const std::vector<std::string>& files = options.files;
    const Context& stop = stopOnInterrupt();

    std::optional<netlan::Device> device;
    if (std::optional<netlan::SendTarget> direct = directTarget(to)) device = deviceOf(*direct);
    if (!device) {
        std::optional<config::Config> settings = loadSettings();
        if (!settings) return kExitFailure;
        auto matches = [&to](const netlan::Device& d) { return to.empty() || d.name == to || d.id == to || d.ip == to; };
        std::vector<netlan::Device> devices = discover(stop, *settings, options.addresses, std::chrono::seconds(8), to.empty() ? nullptr : std::function<bool(const netlan::Device&)>(matches));
        std::vector<netlan::Device> found;
        std::copy_if(devices.begin(), devices.end(), std::back_inserter(found), matches);
        if (found.empty()) {
            printLine(stderr, "ambrix: no receiver " + (to.empty() ? std::string("answered") : "matches " + quote(to)));
            return kExitNoReceiver;
        }
        if (to.empty() && found.size() > 1) {
            printLine(stderr, "ambrix: several receivers answered; choose one with --to:");
            for (const netlan::Device& candidate : found) printShown(stderr, "  " + deviceLine(candidate));
            return kExitUsage;
        }
        device = found.front();
    }
    const std::vector<std::int64_t> sizes = fileSizes(files);
    RunProgress progress(isTerminal(), sizes);
    sendAll(*device, files, options.inFlight, stop, progress, sizes);
    progress.finish();
    if (progress.confirmed() == files.size()) return kExitOk;
    return progress.confirmed() > 0 ? kExitPartlySent : kExitFailure;
}

int run(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed = parseCommandLine(arguments);
    if (parsed.problem) return usageError(*parsed.problem);
    const Invocation& invocation = parsed.invocation;
    switch (invocation.action) {
    case Invocation::Action::help:
        printText(stdout, usageText(invocation.command));
        return kExitOk;
    case Invocation::Action::version:
        printLine(stdout, versionLine());
        return kExitOk;
    case Invocation::Action::run:
        break;
    }
    switch (invocation.command) {
    case Command::receive:
        return receive(invocation.receive);
    case Command::discover:
        return discoverCommand(invocation.discover);
    case Command::send:
        return sendCommand(invocation.send);
    case Command::none:
        break;
    }
    return kExitUsage;
}

}  // namespace
}  // namespace ambrix::cli

int main(int argc, char** argv) {
    ambrix::cli::prepareConsole();
    return ambrix::cli::run(ambrix::cli::utf8Arguments(argc, argv));
}
