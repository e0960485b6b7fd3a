// Throughput of a real receiver against bare SHA-256 on the same machine.
//
// Starts a Receiver on this host, connects to its fallback TCP port over
// loopback and sends a pseudo-random file with WriteFile through a buffered
// writer, as the sender does; the receiver checks the digest and saves the file.
// Both ends hash every byte. Run it only inside a private network namespace
// (scripts/bench does).
//
//   receive_bench [--mib N] --folder DIR     (default 1024 MiB; DIR receives the file)
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.h"
#include "netlan/receiver.h"
#include "storage/folder.h"

namespace {

using namespace ambrix;
using namespace ambrix::bench;

constexpr std::uint16_t kBenchDiscoveryPort = 39499;

// The fallback port once the receiver has opened its listener.
std::uint16_t waitForPort(netlan::Receiver& receiver) {
    for (int i = 0; i < 1000; ++i) {
        netlan::ReceiverState state = receiver.snapshot();
        if (state.port != 0) return static_cast<std::uint16_t>(state.port);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::string folderArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--folder") return argv[i + 1];
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    std::string folder = folderArgument(argc, argv);
    if (!parseSize(argc, argv, "--mib", mib) || folder.empty()) {
        std::fprintf(stderr, "usage: %s [--mib N] --folder DIR\n", argv[0]);
        return 2;
    }
    const std::uint64_t total = mib << 20;
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(folder);
    if (!prepared) {
        std::fprintf(stderr, "folder: %s\n", prepared.error().text().c_str());
        return 1;
    }
    netlan::ReceiverOptions options;
    options.discoveryPort = kBenchDiscoveryPort;
    Result<std::unique_ptr<netlan::Receiver>> receiver =
        netlan::Receiver::newReceiver("bench", "Bench", *prepared, std::move(options));
    if (!receiver) {
        std::fprintf(stderr, "receiver: %s\n", receiver.error().text().c_str());
        return 1;
    }
    std::uint16_t port = waitForPort(**receiver);
    const std::vector<std::uint8_t> pattern = makePattern();
    PatternReader source(pattern, total);

    const auto start = Clock::now();
    auto connection = netlan::dialTCP(Context(), netlan::Endpoint{{127, 0, 0, 1}, port}, std::nullopt, nullptr,
                                      std::chrono::seconds(8));
    if (!connection) {
        std::fprintf(stderr, "connect: %s\n", connection.error().text().c_str());
        return 1;
    }
    BufferedWriter writer(**connection, 65536);
    wire::WriteFileResult sent = wire::writeFile(writer, "bench.bin", source);
    Error err = sent.err ? sent.err : writer.flush();
    BufferedReader reader(**connection, 65536);
    Result<std::string> saved = err ? Result<std::string>(err) : wire::readReply(reader);
    const auto elapsed = Clock::now() - start;
    (*receiver)->stop();
    if (!saved) {
        std::fprintf(stderr, "transfer: %s\n", saved.error().text().c_str());
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(prepared->path()) / *saved, ignored);

    const double receiveRate = megabytesPerSecond(total, elapsed);
    const double shaRate = megabytesPerSecond(total, timeSha256(pattern, total));
    std::printf("receive: %.1f MB/s  sha256: %.1f MB/s  ratio: %.2f\n", receiveRate, shaRate, receiveRate / shaRate);
    return 0;
}
