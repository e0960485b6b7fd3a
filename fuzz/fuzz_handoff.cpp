// The hand-off record on arbitrary bytes: a record is taken only when it is one
// JSON object from end to end, and a taken record encodes to bytes that decode
// to the same record. Then the same bytes as an ID and paths: their encoding
// always decodes, to the same strings where they were valid UTF-8 and to valid
// UTF-8 that encodes the same where they were not.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "desktop/handoff.h"

namespace {

using ambrix::desktop::decodeForwardRequest;
using ambrix::desktop::encodeForwardRequest;
using ambrix::desktop::ForwardRequest;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkDecoding(std::string_view bytes) {
    const std::optional<ForwardRequest> request = decodeForwardRequest(bytes);
    if (!request) return;
    require(!decodeForwardRequest(std::string(bytes) + "}"));
    const std::string again = encodeForwardRequest(request->id, request->paths);
    require(decodeForwardRequest(again) == request);
}

// What survives an encoding: the text itself when it is valid UTF-8; else
// valid UTF-8 with a U+FFFD in it.
bool carriedOver(const std::string& sent, const std::string& received) {
    if (ambrix::isValidUtf8(sent)) return received == sent;
    return ambrix::isValidUtf8(received) && received.find("\xEF\xBF\xBD") != std::string::npos;
}

void checkEncoding(FuzzedDataProvider& input) {
    const std::string id = input.ConsumeRandomLengthString(64);
    std::vector<std::string> paths;
    while (input.remaining_bytes() > 0 && paths.size() < 16) paths.push_back(input.ConsumeRandomLengthString());
    const std::string encoded = encodeForwardRequest(id, paths);
    const std::optional<ForwardRequest> decoded = decodeForwardRequest(encoded);
    require(decoded.has_value());
    require(carriedOver(id, decoded->id));
    require(decoded->paths.size() == paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) require(carriedOver(paths[i], decoded->paths[i]));
    require(encodeForwardRequest(decoded->id, decoded->paths) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkDecoding(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    checkEncoding(input);
    return 0;
}
