// Hashing on a thread of its own: the digest of the pieces in the order they
// were added, bytes free to change once their mark is hashed, and no thread
// left once the pipeline is gone, however it ends.
#include "base/hash_pipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/tasks.h"

namespace ambrix {
namespace {

std::vector<std::uint8_t> bytesOf(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = seed;
    for (auto& b : out) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return out;
}

class HashPipelineTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(hashThreadsRunning(), 0); }
};

TEST_F(HashPipelineTest, DigestIsOfThePrefixAndThePiecesInOrder) {
    const std::vector<std::uint8_t> data = bytesOf(3'000'000, 1);
    Sha256 digest;
    digest.update(std::span(data).first(1000));
    {
        HashPipeline hashing(digest);
        EXPECT_TRUE(hashing.aside());
        // More pieces than the queue holds, of every size, an empty one among them.
        std::size_t at = 1000;
        for (std::size_t size = 0; at < data.size(); size = (size * 7 + 13) % 40000) {
            const std::size_t n = std::min(size, data.size() - at);
            hashing.add(std::span(data).subspan(at, n));
            at += n;
        }
        hashing.finish();
        EXPECT_FALSE(hashing.aside());
    }
    EXPECT_EQ(digest.finish(), sha256(data));
}

TEST_F(HashPipelineTest, BytesMayChangeOnceTheirMarkIsHashed) {
    // Two buffers in turn, refilled as soon as their earlier bytes are hashed.
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(65536), std::vector<std::uint8_t>(65536)};
    std::uint64_t marks[2] = {0, 0};
    Sha256 expected;
    Sha256 digest;
    {
        HashPipeline hashing(digest);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::uint8_t>& buffer = buffers[round % 2];
            hashing.waitHashed(marks[round % 2]);
            buffer = bytesOf(buffer.size(), static_cast<std::uint8_t>(round));
            expected.update(buffer);
            hashing.add(buffer);
            marks[round % 2] = hashing.mark();
        }
        hashing.finish();
    }
    EXPECT_EQ(digest.finish(), expected.finish());
}

TEST_F(HashPipelineTest, WithoutAThreadItHashesInPlace) {
    const std::vector<std::uint8_t> data = bytesOf(100000, 2);
    Sha256 digest;
    failThreadStartsForTesting(1);
    {
        HashPipeline hashing(digest);
        failThreadStartsForTesting(0);
        EXPECT_FALSE(hashing.aside());
        hashing.add(std::span(data).first(500));
        hashing.waitHashed(hashing.mark());
        hashing.add(std::span(data).subspan(500));
        hashing.finish();
    }
    EXPECT_EQ(digest.finish(), sha256(data));
}

TEST_F(HashPipelineTest, EndingEarlyLeavesNoThreadBehind) {
    // A transfer that fails or is cancelled drops its pipeline with pieces
    // still queued; the destructor returns only once the thread let go.
    const std::vector<std::uint8_t> data = bytesOf(1 << 20, 3);
    for (int i = 0; i < 20; ++i) {
        Sha256 digest;
        HashPipeline hashing(digest);
        for (int piece = 0; piece < 16; ++piece) hashing.add(std::span(data).subspan(piece * 65536, 65536));
    }
}

}  // namespace
}  // namespace ambrix
