// SHA-256 and the cryptographic random source, one interface over the platform
// back ends (OpenSSL libcrypto on Linux, CNG on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace ambrix {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256. Creating one never fails; a platform that cannot hash
// at all stops the program.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> data);
    // The digest of everything added; afterwards the object starts anew.
    Sha256Digest finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);

// Fills `out` from the system's cryptographic random source.
Error randomBytes(std::span<std::uint8_t> out);

// Compares every byte, whatever the first difference, so the time taken does not
// tell where two digests differ. Different sizes compare unequal.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ambrix
