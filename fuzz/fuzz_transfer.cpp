// The receiving side of a transfer on arbitrary bytes: ReadHeader, then ReadBody
// into a writer that drops the data. The stream is handed out in pieces whose
// size follows from the input's length, so that frames arrive split anywhere.
// The name must come out safe, and the count of received bytes must match what
// reached the writer and the progress reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/io.h"
#include "base/unicode.h"
#include "base/utf.h"
#include "wire/protocol.h"

namespace {

class DiscardWriter final : public ambrix::Writer {
public:
    ambrix::IoResult write(std::span<const std::uint8_t> data) override {
        count += data.size();
        return {data.size(), ambrix::Error()};
    }
    std::uint64_t count = 0;
};

class PieceReader final : public ambrix::Reader {
public:
    PieceReader(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
    ambrix::IoResult read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return {};
        if (position_ == data_.size()) return {0, ambrix::errEOF()};
        const std::size_t n = std::min({buffer.size(), piece_, data_.size() - position_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return {n, ambrix::Error()};
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

bool isUnsafe(char32_t rune) {
    constexpr std::string_view kReserved = "/\\:*?\"<>|";
    return ambrix::isControl(rune) || ambrix::isFormat(rune) ||
           (rune < 0x80 && kReserved.find(static_cast<char>(rune)) != std::string_view::npos);
}

// What SafeFileName promises. Not that it is a fixed point: a cut at 120
// characters may leave white space at the end, which a second pass trims.
bool looksSafe(std::string_view name) {
    if (name.empty() || name.front() == '.' || !ambrix::isValidUtf8(name)) return false;
    if (ambrix::runeCount(name) > ambrix::wire::kMaxFileNameRunes) return false;
    if (ambrix::isWhiteSpace(ambrix::decodeRune(name, 0).rune)) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const ambrix::DecodedRune decoded = ambrix::decodeRune(name, pos);
        if (isUnsafe(decoded.rune)) return false;
        pos += decoded.width;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ambrix;
    PieceReader reader(std::span<const std::uint8_t>(data, size), 1 + size % 97);
    const Result<std::string> name = wire::readHeader(reader);
    if (!name.ok()) return 0;
    if (!looksSafe(*name)) std::abort();

    DiscardWriter sink;
    std::uint64_t lastProgress = 0;
    const wire::ReadBodyResult body =
        wire::readBody(reader, sink, [&](std::uint64_t total) { lastProgress = total; });
    if (body.received != sink.count || body.received != lastProgress) std::abort();
    if (body.received > size) std::abort();
    return 0;
}
