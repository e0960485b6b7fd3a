/*
 * Checks SHA-256 against known digests, in pieces as well as in one call, and exercises random
 * bytes and span comparison. The incremental test puts several messages through one Sha256 object
 * and relies on finish() to reset it in between. Digests are turned into lowercase hex where they
 * are compared with published text.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"

namespace ambrix {
namespace {

std::string hex(const Sha256Digest& digest) {
    std::string out;
    for (std::uint8_t b : digest) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, IncrementalEqualsOneShotAndFinishStartsAnew) {
    std::string data(200000, 'x');
    // The pattern repeats after 251 bytes, which does not divide 65536, so a swapped or repeated
    // piece would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    Sha256 hash;
    // Makes three pieces of 65536 bytes and a last one of 3392, where substr() stops at the end of
    // the data.
    for (std::size_t i = 0; i < data.size(); i += 65536) {
        hash.update(asBytes(std::string_view(data).substr(i, 65536)));
    }
    EXPECT_EQ(hash.finish(), sha256(asBytes(data)));
    EXPECT_EQ(hex(hash.finish()), hex(sha256({})));
    // A million 'a': the standard long test vector.
    std::string million(1000000, 'a');
    hash.update(asBytes(million));
    EXPECT_EQ(hex(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RandomTest, FillsAndDiffers) {
    // Both start as zeros, so calls that reported success without writing would leave them equal
    // and fail the test.
    std::uint8_t a[32] = {}, b[32] = {};
    ASSERT_FALSE(randomBytes(a));
    ASSERT_FALSE(randomBytes(b));
    EXPECT_FALSE(constantTimeEqual(a, b));
}

TEST(ConstantTimeEqualTest, ComparesWholeSpans) {
    std::uint8_t x[] = {1, 2, 3}, y[] = {1, 2, 3}, z[] = {1, 2, 4};
    EXPECT_TRUE(constantTimeEqual(x, y));
    EXPECT_FALSE(constantTimeEqual(x, z));
    EXPECT_FALSE(constantTimeEqual(x, std::span<const std::uint8_t>(y, 2)));
}

}  // namespace
}  // namespace ambrix
