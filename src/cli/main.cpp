// ambrix: the command-line front end on the same core as the window.
//
//   ambrix receive [--folder DIR] [--name NAME] [--id ID]
//   ambrix discover [--seconds N] [--watch]
//   ambrix send [--to RECEIVER] FILE...
#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <thread>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "cli/platform.h"
#include "base/unicode.h"
#include "i18n/catalog.h"
#include "netlan/receiver.h"
#include "netlan/scanner.h"
#include "netlan/sender.h"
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
    "      --to, the only receiver found. Exit code 0 only when every file was\n"
    "      confirmed by the receiver.\n";

void printLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int usageError(std::string_view problem) {
    printLine(stderr, "ambrix: " + std::string(problem));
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
    printLine(stderr, "ambrix: " + i18n::builtinEnglish().FormatError(err));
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

// Prints the status and progress lines whenever they change.
class StatePrinter {
public:
    void print(const netlan::ReceiverState& state) {
        const i18n::Language& english = i18n::builtinEnglish();
        show(english.Render(state.Status), status_);
        show(english.Render(state.Progress), progress_);
    }

private:
    static void show(std::string text, std::string& last) {
        if (text == last) return;
        last = std::move(text);
        if (!last.empty()) printLine(stdout, last);
    }
    std::string status_;
    std::string progress_;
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

    const Context& interrupted = stopOnInterrupt();
    Result<std::unique_ptr<netlan::Receiver>> receiver =
        netlan::Receiver::NewReceiver(options.id, options.name, options.folder);
    if (!receiver) return fail(receiver.error());
    StatePrinter printer;
    while (!interrupted.waitDone(std::chrono::milliseconds(100))) printer.print((*receiver)->Snapshot());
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
    // Polled every 20 ms so that the moment of appearance is seen closely.
    while (SteadyClock::now() < end && !stop.waitDone(std::chrono::milliseconds(20))) {
        devices = scanner->Snapshot().devices;
        for (const netlan::Device& device : devices) {
            if (!appeared || std::find(announced.begin(), announced.end(), device.Key) != announced.end()) continue;
            announced.push_back(device.Key);
            appeared(device, SteadyClock::now() - started);
        }
        if (wanted && std::any_of(devices.begin(), devices.end(), wanted)) break;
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
            printLine(stdout, elapsed + deviceLine(device));
        };
        std::vector<netlan::Device> devices = discover(stop, ownID, seconds, {}, print);
        if (devices.empty()) printLine(stderr, "ambrix: no receiver answered");
        return kExitOk;
    }
    std::vector<netlan::Device> devices = discover(stop, ownID, seconds);
    for (const netlan::Device& device : devices) printLine(stdout, deviceLine(device));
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

// Shows a sender's status: a live line on a terminal, plain lines otherwise.
class ProgressPrinter {
public:
    explicit ProgressPrinter(bool live) : live_(live) {}
    void show(const std::string& text) {
        if (text == last_) return;
        last_ = text;
        if (live_) {
            std::fprintf(stdout, "\r\033[K%s", text.c_str());
            std::fflush(stdout);
        } else {
            printLine(stdout, text);
        }
    }
    void finish(const std::string& text) {
        if (live_) std::fputs("\r\033[K", stdout);
        printLine(stdout, text);
        last_.clear();
    }

private:
    bool live_;
    std::string last_;
};

// The byte count of a Bytes argument of `status`, if it has one under `name`.
std::optional<std::int64_t> bytesArgument(const i18n::Message& status, std::string_view name) {
    if (!status.Args) return std::nullopt;
    auto it = status.Args->find(name);
    if (it == status.Args->end()) return std::nullopt;
    const auto* bytes = std::get_if<i18n::Bytes>(&it->second.storage());
    return bytes ? std::optional<std::int64_t>(bytes->count) : std::nullopt;
}

// " · 12.3 MB/s · 0:42 left" for a transfer under way, from its start time.
std::string rateAndTimeLeft(const i18n::Message& status, SteadyClock::time_point started) {
    std::optional<std::int64_t> done = bytesArgument(status, "done");
    std::optional<std::int64_t> total = bytesArgument(status, "total");
    double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    if (!done || *done <= 0 || seconds <= 0) return {};
    double rate = static_cast<double>(*done) / seconds;
    char text[96];
    if (!total || *total <= *done) {
        std::snprintf(text, sizeof text, " \u00b7 %.1f MB/s", rate / 1e6);
    } else {
        auto left = static_cast<long long>(static_cast<double>(*total - *done) / rate + 0.5);
        std::snprintf(text, sizeof text, " \u00b7 %.1f MB/s \u00b7 %lld:%02lld left", rate / 1e6, left / 60, left % 60);
    }
    return text;
}

// Sends one file; true when the receiver confirmed it.
bool sendOne(const netlan::SendTarget& target, const std::string& path, const Context& stop,
             ProgressPrinter& printer) {
    const i18n::Language& english = i18n::builtinEnglish();
    std::unique_ptr<netlan::Sender> sender = netlan::Sender::NewSender(target, path);
    CancelHook cancelOnStop = stop.onDone([&sender] { sender->Cancel(); });
    netlan::SenderState state = sender->Snapshot();
    SteadyClock::time_point started = SteadyClock::now();
    std::string lastStatus;
    while (state.Active) {
        // The rate is worked out when the sender reports progress, not in between.
        std::string status = english.Render(state.Status);
        if (status != lastStatus) printer.show(status + rateAndTimeLeft(state.Status, started));
        lastStatus = std::move(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = sender->Snapshot();
    }
    cancelOnStop.reset();
    sender->Close();
    printer.finish(english.Render(state.Status));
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
            for (const netlan::Device& device : found) printLine(stderr, "  " + deviceLine(device));
            return kExitUsage;
        }
        target = targetOf(found.front());
    }
    ProgressPrinter printer(isTerminal());
    bool allConfirmed = true;
    for (const std::string& file : files) {
        if (stop.done()) {
            allConfirmed = false;
            break;
        }
        allConfirmed = sendOne(*target, file, stop, printer) && allConfirmed;
    }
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
