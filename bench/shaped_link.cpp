// A link like Wi-Fi between two network namespaces, for kernels without a
// delaying queue discipline: an Ethernet (TAP) device in each namespace, and
// this program carrying every frame from one to the other after a one-way
// delay, paced to a rate, with a drop-tail queue in front of the "wire" of
// each direction. The two devices then behave like the two ends of a cable:
// ARP, broadcasts and TCP pass as they would.
//
// It carries frames only between the two devices it made; it opens no socket.
// Used by the end-to-end checks and the benchmarks, which run it inside their
// own private namespaces (scripts/test, scripts/bench).
//
//   shaped_link --a NETNS_PATH:DEVICE --b NETNS_PATH:DEVICE [--delay-ms 2.5]
//               [--mbit 300] [--queue-kib 1024] [--seconds 3600]
//
// NETNS_PATH is a namespace file such as /proc/PID/ns/net. Prints "ready" on
// standard output once both devices exist (they are down and have no address:
// the caller sets them up), then carries frames until SIGINT or SIGTERM, until
// its parent ends, or for --seconds at most; then it prints what it carried
// on standard error and the devices go with it.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Nanoseconds = std::int64_t;

Nanoseconds monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

struct End {
    std::string namespacePath;
    std::string device;
};

struct Options {
    End a, b;
    double delayMs = 2.5;
    double mbit = 300;
    std::int64_t queueKib = 1024;
    double seconds = 3600;
};

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<End> parseEnd(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    End end{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
    if (end.device.size() >= IFNAMSIZ) return std::nullopt;
    return end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool haveA = false, haveB = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i], value = argv[i + 1];
        if (name == "--a" || name == "--b") {
            std::optional<End> end = parseEnd(value);
            if (!end) return std::nullopt;
            (name == "--a" ? options.a : options.b) = *end;
            (name == "--a" ? haveA : haveB) = true;
            continue;
        }
        std::optional<double> number = parseNumber(value);
        if (!number) return std::nullopt;
        if (name == "--delay-ms") options.delayMs = *number;
        else if (name == "--mbit" && *number > 0) options.mbit = *number;
        else if (name == "--queue-kib") options.queueKib = static_cast<std::int64_t>(*number);
        else if (name == "--seconds" && *number > 0) options.seconds = *number;
        else return std::nullopt;
    }
    if (argc % 2 == 0 || !haveA || !haveB) return std::nullopt;
    return options;
}

// Opens a TAP device named `end.device` inside the namespace `end.namespacePath`;
// the thread is back in its own namespace afterwards. -1 after a message.
int openTap(const End& end) {
    const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(end.namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || target < 0) {
        std::fprintf(stderr, "shaped_link: %s: %s\n", end.namespacePath.c_str(), std::strerror(errno));
        if (own >= 0) close(own);
        if (target >= 0) close(target);
        return -1;
    }
    int tap = -1;
    if (setns(target, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "shaped_link: entering %s: %s\n", end.namespacePath.c_str(), std::strerror(errno));
    } else {
        tap = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ifreq request{};
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::memcpy(request.ifr_name, end.device.c_str(), end.device.size());
        if (tap < 0 || ioctl(tap, TUNSETIFF, &request) != 0) {
            std::fprintf(stderr, "shaped_link: TAP %s: %s\n", end.device.c_str(), std::strerror(errno));
            if (tap >= 0) close(tap);
            tap = -1;
        }
        if (setns(own, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "shaped_link: back to the own namespace: %s\n", std::strerror(errno));
            if (tap >= 0) close(tap);
            tap = -1;
        }
    }
    close(own);
    close(target);
    return tap;
}

constexpr std::size_t kMaxFrame = 65536;
// Frames read from one device before the other gets its turn.
constexpr int kReadBurst = 64;

// One direction of the link: frames wait for the wire (drop-tail beyond the
// queue's size), take their time on it at the rate, then travel the delay.
class Direction {
public:
    Direction(int from, int to, const Options& options)
        : from_(from),
          to_(to),
          nanosPerByte_(8e3 / options.mbit),
          delay_(static_cast<Nanoseconds>(options.delayMs * 1e6)),
          queueBytes_(options.queueKib * 1024) {}

    // Reads what the sending device has, up to a burst; false on a failure.
    bool take(Nanoseconds now) {
        for (int i = 0; i < kReadBurst; ++i) {
            const ssize_t n = read(from_, buffer_.data(), buffer_.size());
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (n == 0) return true;
            std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + n);
            const Nanoseconds start = std::max(now, wireFree_);
            // The bytes ahead of this frame that have not reached the wire.
            const double waiting = static_cast<double>(start - now) / nanosPerByte_;
            if (waiting > static_cast<double>(queueBytes_)) {
                ++dropped_;
                continue;
            }
            wireFree_ = start + static_cast<Nanoseconds>(static_cast<double>(n) * nanosPerByte_);
            inFlight_.push_back({wireFree_ + delay_, std::move(frame)});
        }
        return true;
    }

    // Hands over every frame whose time has come.
    void deliver(Nanoseconds now) {
        while (!inFlight_.empty() && inFlight_.front().due <= now) {
            const std::vector<std::uint8_t>& frame = inFlight_.front().bytes;
            if (write(to_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
                ++carried_;
                bytes_ += frame.size();
            } else {
                ++dropped_;
            }
            inFlight_.pop_front();
        }
    }

    std::optional<Nanoseconds> nextDue() const {
        if (inFlight_.empty()) return std::nullopt;
        return inFlight_.front().due;
    }

    void report(const char* name) const {
        std::fprintf(stderr, "shaped_link: %s: %llu frames (%llu bytes) carried, %llu dropped\n", name,
                     static_cast<unsigned long long>(carried_), static_cast<unsigned long long>(bytes_),
                     static_cast<unsigned long long>(dropped_));
    }

private:
    struct Frame {
        Nanoseconds due;
        std::vector<std::uint8_t> bytes;
    };
    int from_, to_;
    double nanosPerByte_;
    Nanoseconds delay_;
    std::int64_t queueBytes_;
    Nanoseconds wireFree_ = 0;
    std::deque<Frame> inFlight_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMaxFrame);
    std::uint64_t carried_ = 0, bytes_ = 0, dropped_ = 0;
};

int carry(int tapA, int tapB, const Options& options) {
    Direction toB(tapA, tapB, options), toA(tapB, tapA, options);
    const Nanoseconds end = monotonicNow() + static_cast<Nanoseconds>(options.seconds * 1e9);
    std::array<pollfd, 2> polls{pollfd{tapA, POLLIN, 0}, pollfd{tapB, POLLIN, 0}};
    int status = 0;
    while (!stopRequested) {
        Nanoseconds now = monotonicNow();
        if (now >= end) break;
        Nanoseconds wake = std::min(end, now + 1'000'000'000);
        for (const Direction* direction : {&toB, &toA}) {
            if (std::optional<Nanoseconds> due = direction->nextDue()) wake = std::min(wake, *due);
        }
        const Nanoseconds wait = std::max<Nanoseconds>(0, wake - now);
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        if (ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR) {
            std::fprintf(stderr, "shaped_link: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        now = monotonicNow();
        if (((polls[0].revents & POLLIN) && !toB.take(now)) || ((polls[1].revents & POLLIN) && !toA.take(now))) {
            std::fprintf(stderr, "shaped_link: read: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        toB.deliver(now);
        toA.deliver(now);
    }
    toB.report("A -> B");
    toA.report("B -> A");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s --a NETNS_PATH:DEVICE --b NETNS_PATH:DEVICE [--delay-ms MS] [--mbit RATE] "
                     "[--queue-kib KIB] [--seconds MAX]\n",
                     argv[0]);
        return 2;
    }
    // The link ends with whoever started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    const int tapA = openTap(options->a);
    const int tapB = tapA < 0 ? -1 : openTap(options->b);
    if (tapA < 0 || tapB < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const int status = carry(tapA, tapB, *options);
    close(tapA);
    close(tapB);
    return status;
}
