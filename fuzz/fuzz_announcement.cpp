// DecodeAnnouncement on arbitrary packets: an accepted announcement keeps every
// limit and encodes back to a packet that decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ambrix::wire;
    const std::span<const std::uint8_t> packet(data, size);
    (void)isRequest(packet);
    const auto decoded = decodeAnnouncement(packet);
    if (!decoded.ok()) return 0;

    const Announcement& a = *decoded;
    if (javaLength(a.id) < 1 || javaLength(a.id) > kMaxIDUnits) std::abort();
    if (javaLength(a.name) < 1 || javaLength(a.name) > kMaxNameUnits) std::abort();
    if (a.port == 0) std::abort();

    const auto encoded = encodeAnnouncement(a.id, a.name, a.port);
    if (!encoded.ok()) std::abort();
    const auto again = decodeAnnouncement(*encoded);
    if (!again.ok() || again->id != a.id || again->name != a.name || again->port != a.port) std::abort();
    return 0;
}
