/*
 * Hashes a whole buffer in one call, and compares spans by collecting differing bits: 0x12 against
 * 0x13 leaves 0x01, so they are unequal.
 */
#include "base/crypto.h"

namespace ambrix {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace ambrix
