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

namespace {

using namespace ambrix;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPatternSize = 1 << 20;
constexpr std::size_t kBlock = 64 * 1024;

// Pseudo-random bytes, enough that every read of up to one chunk can be served
// from one contiguous stretch starting anywhere in the first kPatternSize bytes.
std::vector<std::uint8_t> makePattern() {
    std::vector<std::uint8_t> bytes(kPatternSize + wire::kMaxChunk);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

// Hands out `total` bytes copied from the pattern, at a moving offset so that the
// data do not repeat chunk by chunk; allocates nothing per read.
class PatternReader final : public Reader {
public:
    PatternReader(const std::vector<std::uint8_t>& pattern, std::uint64_t total) : pattern_(pattern), left_(total) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        if (left_ == 0) return {0, errEOF()};
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({buffer.size(), left_, pattern_.size() - kPatternSize}));
        std::memcpy(buffer.data(), pattern_.data() + offset_, n);
        offset_ = (offset_ + n + 1) % kPatternSize;
        left_ -= n;
        return {n, Error()};
    }

private:
    const std::vector<std::uint8_t>& pattern_;
    std::uint64_t left_;
    std::size_t offset_ = 0;
};

class DiscardWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override { return {data.size(), Error()}; }
};

double megabytesPerSecond(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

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
        sent = wire::WriteFile(pipe.writer(), "bench.bin", source);
        pipe.closeWrite();
    });
    DiscardWriter sink;
    const Result<std::string> name = wire::ReadHeader(pipe.reader());
    const wire::ReadBodyResult got = name.ok() ? wire::ReadBody(pipe.reader(), sink) : wire::ReadBodyResult{};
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

Clock::duration timeSha256(const std::vector<std::uint8_t>& pattern, std::uint64_t total) {
    Sha256 digest;
    const auto start = Clock::now();
    std::size_t offset = 0;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - done));
        digest.update({pattern.data() + offset, n});
        offset = (offset + n + 1) % kPatternSize;
        done += n;
    }
    (void)digest.finish();
    return Clock::now() - start;
}

bool parseSize(int argc, char** argv, std::string_view flag, std::uint64_t& value) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] != flag) continue;
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || parsed == 0) return false;
        value = parsed;
    }
    return true;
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
