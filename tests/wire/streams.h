// Readers, writers and byte helpers shared by the wire tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "i18n/message.h"

namespace ambrix::wire::testing {

using Bytes = std::vector<std::uint8_t>;

// "00 03 e2 82 ac" to bytes; spaces are ignored.
inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    return out;
}

// Bytes as "00 03 e2 82 ac", so that a failed comparison shows where they differ.
inline std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline Bytes toBytes(std::string_view text) { return {text.begin(), text.end()}; }

inline Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A deterministic, non-repeating-looking byte pattern for payloads.
inline Bytes pattern(std::size_t size, std::uint32_t seed = 1) {
    Bytes out(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

// The body of a transfer after the name: each chunk, the end marker and the digest
// of the payloads joined.
inline Bytes bodyOf(const std::vector<Bytes>& chunks) {
    Bytes out;
    Sha256 digest;
    for (const Bytes& chunk : chunks) {
        const Bytes length = be32(static_cast<std::uint32_t>(chunk.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), chunk.begin(), chunk.end());
        digest.update(chunk);
    }
    const Bytes end = be32(0);
    out.insert(out.end(), end.begin(), end.end());
    const Sha256Digest sum = digest.finish();
    out.insert(out.end(), sum.begin(), sum.end());
    return out;
}

inline std::string keyOf(const Error& err) { return std::string(i18n::errorKey(err)); }

// Plays back a fixed list of read results; each step hands out its bytes (which
// must fit the caller's buffer) together with its error. Past the end it reports
// errEOF, or fails the test when built strict.
class ScriptedReader final : public Reader {
public:
    struct Step {
        Bytes data;
        Error err;
    };
    explicit ScriptedReader(std::deque<Step> steps, bool strict = false)
        : steps_(std::move(steps)), strict_(strict) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        ++reads_;
        if (steps_.empty()) {
            if (strict_) ADD_FAILURE() << "read past the end of the script";
            return {0, errEOF()};
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        EXPECT_LE(step.data.size(), buffer.size());
        const std::size_t n = std::min(step.data.size(), buffer.size());
        if (n > 0) std::memcpy(buffer.data(), step.data.data(), n);
        return {n, step.err};
    }
    int reads() const { return reads_; }

private:
    std::deque<Step> steps_;
    bool strict_;
    int reads_ = 0;
};

// Serves fixed bytes at most `piece` at a time; a read after the bytes are gone
// fails the test, so it proves that a decoder stops where it must.
class ExactReader final : public Reader {
public:
    explicit ExactReader(Bytes data, std::size_t piece = SIZE_MAX) : data_(std::move(data)), piece_(piece) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        if (position_ == data_.size()) {
            ADD_FAILURE() << "read asked for " << buffer.size() << " bytes after all " << data_.size()
                          << " were consumed";
            return {0, errEOF()};
        }
        const std::size_t n = std::min({buffer.size(), data_.size() - position_, piece_});
        std::memcpy(buffer.data(), data_.data() + position_, n);
        position_ += n;
        return {n, Error()};
    }
    std::size_t remaining() const { return data_.size() - position_; }

private:
    Bytes data_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

// Serves `data` at most `piece` bytes per read, then errEOF.
class TrickleReader final : public Reader {
public:
    TrickleReader(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        if (position_ == data_.size()) return {0, errEOF()};
        const std::size_t n = std::min({buffer.size(), data_.size() - position_, piece_});
        std::memcpy(buffer.data(), data_.data() + position_, n);
        position_ += n;
        return {n, Error()};
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

// Accepts `capacity` bytes, then fails every write with `err`.
class FailingWriter final : public Writer {
public:
    FailingWriter(std::size_t capacity, Error err) : capacity_(capacity), err_(std::move(err)) {}
    IoResult write(std::span<const std::uint8_t> data) override {
        const std::size_t n = std::min(data.size(), capacity_ - accepted_.size());
        accepted_.insert(accepted_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < data.size()) return {n, err_};
        return {n, Error()};
    }
    const Bytes& accepted() const { return accepted_; }

private:
    std::size_t capacity_;
    Error err_;
    Bytes accepted_;
};

// Counts and drops what is written.
class CountingWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override {
        count_ += data.size();
        ++writes_;
        return {data.size(), Error()};
    }
    std::uint64_t count() const { return count_; }
    int writes() const { return writes_; }

private:
    std::uint64_t count_ = 0;
    int writes_ = 0;
};

}  // namespace ambrix::wire::testing
