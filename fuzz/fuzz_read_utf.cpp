// ReadUTF on arbitrary bytes: never reads past the announced length, and what it
// accepts is valid UTF-8 that survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/io.h"
#include "base/utf.h"
#include "wire/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ambrix;
    MemoryReader reader(std::span<const std::uint8_t>(data, size));
    const Result<std::string> text = wire::readUtf(reader);
    if (!text.ok()) return 0;

    const std::size_t declared = size >= 2 ? (std::size_t{data[0]} << 8 | data[1]) : 0;
    if (size - reader.remaining() != 2 + declared) std::abort();
    if (text->size() > declared || !isValidUtf8(*text)) std::abort();

    MemoryWriter again;
    if (wire::writeUtf(again, *text)) std::abort();
    MemoryReader back(again.bytes());
    const Result<std::string> reread = wire::readUtf(back);
    if (!reread.ok() || *reread != *text) std::abort();
    return 0;
}
