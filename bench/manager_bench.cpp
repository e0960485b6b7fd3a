// Many files through the batch manager with real network senders, driven the
// way the window drives it.
//
// The window learns that a transfer ended from a coalesced posted message and
// then ticks the manager; besides, it ticks on a 300 ms timer. Here a
// CoalescedWake posts by bumping a ChangeCounter, and the loop waits on that
// counter for at most 300 ms, takes the wake and ticks. The files are added
// as already waiting longer than the start delay, so the batch starts at the
// first tick, as it does when a receiver is chosen for files listed a while
// ago. The time runs from Start until the list is empty, that is until the
// receiver confirmed the last file; the settling after it is not counted.
// Run it only inside a private network namespace (bench/many_files.py does).
//
//   manager_bench [--read-list] [--in-flight N] --to IP:PORT FILE...
//
// --read-list also reads the rows and the status line on every tick, as the
// window's refresh does, so that their cost shows up in the figure.
// --in-flight N keeps at most N files in flight (default: as the window does;
// 1 sends one file after the other).
// Prints "confirmed N files in S s (F files/s, R MB/s) via ADAPTER (LOCAL IP)";
// exits 1 when a file fails (with the batch's stop message), 2 on wrong arguments.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/notify.h"
#include "i18n/catalog.h"
#include "netlan/routes.h"
#include "netlan/sender.h"
#include "netlan/socket.h"
#include "sendqueue/manager.h"

namespace {

using namespace ambrix;
using namespace std::chrono_literals;

// The window's refresh timer.
constexpr SteadyClock::duration kRefreshEvery = 300ms;
// A run that has not finished by then is stuck; the benchmark gives up.
constexpr SteadyClock::duration kGiveUpAfter = 600s;

struct Arguments {
    std::string ip;
    int port = 0;
    bool readList = false;
    int inFlight = 0;  // adapts
    std::vector<std::string> files;
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--read-list") {
            arguments.readList = true;
        } else if (argument == "--in-flight" && i + 1 < argc) {
            std::string_view count = argv[++i];
            auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), arguments.inFlight);
            if (ec != std::errc() || end != count.data() + count.size() || arguments.inFlight < 1 ||
                arguments.inFlight > sendqueue::kMaxInFlight)
                return std::nullopt;
        } else if (argument == "--to" && i + 1 < argc) {
            std::string_view to = argv[++i];
            std::size_t colon = to.rfind(':');
            if (colon == std::string_view::npos) return std::nullopt;
            auto [end, ec] = std::from_chars(to.data() + colon + 1, to.data() + to.size(), arguments.port);
            if (ec != std::errc() || end != to.data() + to.size() || arguments.port < 1 || arguments.port > 65535)
                return std::nullopt;
            arguments.ip = std::string(to.substr(0, colon));
            if (!netlan::parseIPv4(arguments.ip)) return std::nullopt;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            arguments.files.emplace_back(argument);
        }
    }
    if (arguments.ip.empty() || arguments.files.empty()) return std::nullopt;
    return arguments;
}

bool sameSubnet(const netlan::IPv4& a, const netlan::IPv4& b, const netlan::IPv4& mask) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
    }
    return true;
}

// The receiver as discovery would have listed it: tied to the route whose
// subnet holds its address, so that the senders are pinned to that adapter as
// the window's are. Without such a route the connection is left unpinned.
netlan::Device deviceFor(const std::string& ip, int port) {
    netlan::Device device;
    device.id = "bench-receiver";
    device.name = "Bench";
    device.ip = ip;
    device.port = port;
    std::string routeKey = "unpinned";
    const netlan::IPv4 address = *netlan::parseIPv4(ip);
    netlan::RoutesResult routes = netlan::interfaceRoutes();
    for (const netlan::ScanRoute& route : routes.routes) {
        if (!sameSubnet(route.localIp, address, route.mask)) continue;
        device.localIp = netlan::formatIPv4(route.localIp);
        device.interfaceIndex = route.index;
        device.interfaceName = route.name;
        routeKey = netlan::key(route);
        break;
    }
    device.key = "\"" + device.id + "\"@" + ip + "/" + routeKey;
    return device;
}

std::uint64_t totalBytes(const std::vector<std::string>& files) {
    std::uint64_t total = 0;
    for (const std::string& file : files) {
        std::error_code ignored;
        const std::uintmax_t size = std::filesystem::file_size(file, ignored);
        if (size != static_cast<std::uintmax_t>(-1)) total += size;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: %s [--read-list] [--in-flight N] --to IP:PORT FILE...\n", argv[0]);
        return 2;
    }
    const i18n::Language& english = i18n::builtinEnglish();

    // Transfers raise the wake from their own tasks; they may outlive this
    // scope only through the shared pointers they hold.
    ChangeCounter changed;
    // Bumping the counter never fails, unlike posting to a full message queue.
    auto wake = std::make_shared<CoalescedWake>([changed]() mutable {
        changed.bump();
        return true;
    });
    const sendqueue::SenderFactory senders = sendqueue::networkSenders([wake] { wake->raise(); });
    auto manager = std::make_unique<sendqueue::Manager>(
        [senders, inFlight = arguments->inFlight] { return std::make_unique<sendqueue::Queue>(senders, inFlight); });

    const SteadyClock::time_point listed = SteadyClock::now() - sendqueue::kStartDelay - 500ms;
    selection::AddResult added = manager->addPending(arguments->files, listed);
    if (added.added != static_cast<int>(arguments->files.size())) {
        std::fprintf(stderr, "manager_bench: only %d of %zu files were listed\n", added.added,
                     arguments->files.size());
        for (const selection::Rejection& rejection : added.rejections) {
            std::fprintf(stderr, "  %s: %s\n", rejection.path.c_str(), rejection.err.text().c_str());
        }
        return 1;
    }
    const netlan::Device device = deviceFor(arguments->ip, arguments->port);

    const SteadyClock::time_point start = SteadyClock::now();
    if (!manager->start(start, device)) {
        std::fprintf(stderr, "manager_bench: the batch did not start\n");
        return 1;
    }
    // The window refreshes right after starting a batch, which ticks it.
    std::uint64_t seen = changed.value();
    wake->take();
    std::optional<i18n::Message> event = manager->tick(SteadyClock::now());
    std::size_t rowsRead = 0;
    while (!event && manager->len() > 0) {
        if (SteadyClock::now() - start > kGiveUpAfter) {
            std::fprintf(stderr, "manager_bench: %d files still listed after %lld s\n", manager->len(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count()));
            manager->close();
            return 1;
        }
        seen = changed.waitPast(seen, Context(), kRefreshEvery);
        // Taken before the tick, so that a transfer ending during the tick
        // posts again and is not missed.
        wake->take();
        event = manager->tick(SteadyClock::now());
        if (arguments->readList) {
            rowsRead += manager->entries().size();
            (void)english.render(manager->status(0));
        }
    }
    const SteadyClock::duration elapsed = SteadyClock::now() - start;
    const int left = manager->len();
    manager->close();
    if (event) {
        std::fprintf(stderr, "manager_bench: %s (%d of %zu files not confirmed)\n", english.render(*event).c_str(),
                     left, arguments->files.size());
        return 1;
    }

    const double seconds = std::chrono::duration<double>(elapsed).count();
    const std::size_t count = arguments->files.size();
    const std::string route = device.interfaceIndex > 0
                                  ? " via " + device.interfaceName + " (" + device.localIp + ")"
                                  : std::string(" unpinned");
    std::printf("confirmed %zu files in %.4f s (%.1f files/s, %.2f MB/s)%s%s\n", count, seconds,
                static_cast<double>(count) / seconds, static_cast<double>(totalBytes(arguments->files)) / 1e6 / seconds,
                route.c_str(), arguments->readList ? (", " + std::to_string(rowsRead) + " rows read").c_str() : "");
    return 0;
}
