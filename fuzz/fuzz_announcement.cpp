// DecodeAnnouncement on arbitrary packets: an accepted announcement keeps every
// limit and encodes back to a packet that decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ambrix::wire;
    const std::span<const std::uint8_t> packet(data, size);
    (void)IsRequest(packet);
    const auto decoded = DecodeAnnouncement(packet);
    if (!decoded.ok()) return 0;

    const Announcement& a = *decoded;
    if (javaLength(a.ID) < 1 || javaLength(a.ID) > kMaxIDUnits) std::abort();
    if (javaLength(a.Name) < 1 || javaLength(a.Name) > kMaxNameUnits) std::abort();
    if (a.Port == 0) std::abort();

    const auto encoded = EncodeAnnouncement(a.ID, a.Name, a.Port);
    if (!encoded.ok()) std::abort();
    const auto again = DecodeAnnouncement(*encoded);
    if (!again.ok() || again->ID != a.ID || again->Name != a.Name || again->Port != a.Port) std::abort();
    return 0;
}
