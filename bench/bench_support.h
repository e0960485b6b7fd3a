// Pieces shared by the benchmarks: pseudo-random data without per-read
// allocation, a writer that drops what it gets, bare SHA-256 timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "wire/protocol.h"

namespace ambrix::bench {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPatternSize = 1 << 20;
constexpr std::size_t kBlock = 64 * 1024;

// Pseudo-random bytes, enough that every read of up to one chunk can be served
// from one contiguous stretch starting anywhere in the first kPatternSize bytes.
inline std::vector<std::uint8_t> makePattern() {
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

inline double megabytesPerSecond(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

inline Clock::duration timeSha256(const std::vector<std::uint8_t>& pattern, std::uint64_t total) {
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

inline bool parseSize(int argc, char** argv, std::string_view flag, std::uint64_t& value) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] != flag) continue;
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || parsed == 0) return false;
        value = parsed;
    }
    return true;
}


}  // namespace ambrix::bench
