// The receiving side of a transfer on arbitrary bytes: ReadHeader, then ReadBody
// into a writer that drops the data. The name must come out safe, and the count
// of received bytes must match what reached the writer and the progress reports.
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
    MemoryReader reader(std::span<const std::uint8_t>(data, size));
    const Result<std::string> name = wire::ReadHeader(reader);
    if (!name.ok()) return 0;
    if (!looksSafe(*name)) std::abort();

    DiscardWriter sink;
    std::uint64_t lastProgress = 0;
    const wire::ReadBodyResult body =
        wire::ReadBody(reader, sink, [&](std::uint64_t total) { lastProgress = total; });
    if (body.received != sink.count || body.received != lastProgress) std::abort();
    if (body.received > size) std::abort();
    return 0;
}
