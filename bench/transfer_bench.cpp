// Throughput of the transfer stream against bare SHA-256 on the same machine.
//
// A sender thread runs WriteFile over a pseudo-random source into a Pipe; the
// receiving thread runs ReadHeader and ReadBody from it into a writer that drops
// the data. Both sides hash every byte, so bare SHA-256 speed is the ceiling; the
// ratio shows what the stream itself costs on top.
//
//   transfer_bench [--mib N] [--pipe-kib K]     (defaults: 1024 MiB, 1024 KiB)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "wire/protocol.h"
#include "bench_support.h"

namespace {

using namespace ambrix;
using namespace ambrix::bench;

struct TransferOutcome {
    Clock::duration elapsed;
    std::uint64_t received;
    bool ok;
};

TransferOutcome timeTransfer(const std::vector<std::uint8_t>& pattern, std::uint64_t total, std::size_t pipeSize) {
    Pipe pipe(pipeSize);
    PatternReader source(pattern, total);
    wire::WriteFileResult sent;
    const auto start = Clock::now();
    std::thread sender([&] {
        sent = wire::writeFile(pipe.writer(), "bench.bin", source);
        pipe.closeWrite();
    });
    DiscardWriter sink;
    const Result<std::string> name = wire::readHeader(pipe.reader());
    const wire::ReadBodyResult got = name.ok() ? wire::readBody(pipe.reader(), sink) : wire::ReadBodyResult{};
    pipe.closeRead(Error());
    sender.join();
    const auto elapsed = Clock::now() - start;

    bool ok = true;
    if (!name.ok()) {
        std::fprintf(stderr, "header: %s\n", name.error().text().c_str());
        ok = false;
    }
    if (sent.err) {
        std::fprintf(stderr, "send: %s\n", sent.err.text().c_str());
        ok = false;
    }
    if (got.err) {
        std::fprintf(stderr, "receive: %s\n", got.err.text().c_str());
        ok = false;
    }
    return {elapsed, got.received, ok && got.received == total};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    std::uint64_t pipeKib = 1024;
    if (argc % 2 == 0 || !parseSize(argc, argv, "--mib", mib) || !parseSize(argc, argv, "--pipe-kib", pipeKib)) {
        std::fprintf(stderr, "usage: %s [--mib N] [--pipe-kib K]\n", argv[0]);
        return 2;
    }
    const std::uint64_t total = mib << 20;
    if (total > wire::kMaxFileSize) {
        std::fprintf(stderr, "at most %llu MiB fit one transfer\n",
                     static_cast<unsigned long long>(wire::kMaxFileSize >> 20));
        return 2;
    }
    const std::vector<std::uint8_t> pattern = makePattern();

    const TransferOutcome transfer = timeTransfer(pattern, total, static_cast<std::size_t>(pipeKib) << 10);
    if (!transfer.ok) {
        std::fprintf(stderr, "transfer failed after %llu bytes\n", static_cast<unsigned long long>(transfer.received));
        return 1;
    }
    const Clock::duration sha = timeSha256(pattern, total);

    const double transferRate = megabytesPerSecond(total, transfer.elapsed);
    const double shaRate = megabytesPerSecond(total, sha);
    std::printf("transfer: %.1f MB/s  sha256: %.1f MB/s  ratio: %.2f\n", transferRate, shaRate,
                transferRate / shaRate);
    return 0;
}
