// The floor for sending many files: bare TCP exchanges, one per file, one
// after another. Each connects, sends an 8-byte length and the file's bytes,
// reads a 2-byte reply and closes; no names, no hashing, no files written.
// What the real programs do per file beyond this is their own overhead.
// Plain POSIX sockets: it runs only between the benchmark's network namespaces
// (bench/many_files.py), never on the machine's own network.
//
//   exchange_baseline server             prints "listening on TCP <port>", serves until killed
//   exchange_baseline client IP:PORT FILE...
//                                        prints "exchanged N files in S s (F files/s, R MB/s)"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHeader = 8;
constexpr char kReply[2] = {'O', 'K'};

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string lastError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Empty on success, else what went wrong.
std::string sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return lastError("send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string receiveAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError("recv");
        if (n == 0) return "recv: connection closed early";
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// One exchange as the server sees it: the length, that many bytes, the reply.
std::string serveOne(int fd, std::vector<std::uint8_t>& buffer) {
    std::uint8_t header[kHeader];
    if (std::string err = receiveAll(fd, header, kHeader); !err.empty()) return err;
    std::uint64_t left = 0;
    for (std::uint8_t byte : header) left = (left << 8) | byte;
    while (left > 0) {
        ssize_t n = ::recv(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError("recv");
        if (n == 0) return "recv: connection closed early";
        left -= static_cast<std::uint64_t>(n);
    }
    return sendAll(fd, reinterpret_cast<const std::uint8_t*>(kReply), sizeof kReply);
}

int server() {
    Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        std::fprintf(stderr, "exchange_baseline: %s\n", lastError("socket").c_str());
        return 1;
    }
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "exchange_baseline: %s\n", lastError("listen").c_str());
        return 1;
    }
    std::printf("listening on TCP %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    // The client sends one file at a time, so one connection at a time is
    // all the server needs.
    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "exchange_baseline: %s\n", lastError("accept").c_str());
            return 1;
        }
        Descriptor connection(fd);
        if (std::string err = serveOne(fd, buffer); !err.empty()) {
            std::fprintf(stderr, "exchange_baseline: %s\n", err.c_str());
        }
    }
}

// One exchange as the client sees it. The length goes out with the first
// chunk, so that a lone 8-byte write cannot leave the data waiting for an
// acknowledgement (Nagle) and slow the baseline down artificially.
std::string exchangeOne(const sockaddr_in& to, const char* path, std::vector<std::uint8_t>& buffer,
                        std::uint64_t& bytes) {
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return lastError(path);
    off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) return lastError(path);
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return lastError("socket");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return lastError("connect");

    std::uint64_t left = static_cast<std::uint64_t>(size);
    for (std::size_t i = 0; i < kHeader; ++i) buffer[i] = static_cast<std::uint8_t>(left >> (8 * (kHeader - 1 - i)));
    std::size_t filled = kHeader;
    do {
        ssize_t n = 0;
        if (left > 0) {
            n = ::read(file.get(), buffer.data() + filled,
                       static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() - filled)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return lastError(path);
            if (n == 0) return std::string(path) + ": shorter than its size";
        }
        if (std::string err = sendAll(socket.get(), buffer.data(), filled + static_cast<std::size_t>(n)); !err.empty())
            return err;
        left -= static_cast<std::uint64_t>(n);
        filled = 0;
    } while (left > 0);

    std::uint8_t reply[sizeof kReply];
    if (std::string err = receiveAll(socket.get(), reply, sizeof reply); !err.empty()) return err;
    if (std::memcmp(reply, kReply, sizeof reply) != 0) return "unexpected reply";
    bytes += static_cast<std::uint64_t>(size);
    return {};
}

int client(std::string_view to, int count, char** paths) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::size_t colon = to.rfind(':');
    int port = 0;
    if (colon != std::string_view::npos) {
        auto [end, ec] = std::from_chars(to.data() + colon + 1, to.data() + to.size(), port);
        if (ec != std::errc() || end != to.data() + to.size()) port = 0;
    }
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, std::string(to.substr(0, colon)).c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "exchange_baseline: not IP:PORT: %.*s\n", static_cast<int>(to.size()), to.data());
        return 2;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    std::vector<std::uint8_t> buffer(kHeader + kChunk);
    std::uint64_t bytes = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (std::string err = exchangeOne(address, paths[i], buffer, bytes); !err.empty()) {
            std::fprintf(stderr, "exchange_baseline: file %d of %d: %s\n", i + 1, count, err.c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("exchanged %d files in %.4f s (%.1f files/s, %.2f MB/s)\n", count, seconds, count / seconds,
                static_cast<double>(bytes) / 1e6 / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "server") return server();
    if (argc >= 4 && std::string_view(argv[1]) == "client") return client(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr, "usage: %s server | %s client IP:PORT FILE...\n", argv[0], argv[0]);
    return 2;
}
