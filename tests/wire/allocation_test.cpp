// Memory use of the decoders and the transfer loop, watched through a counting
// global operator new: lengths read off the wire never size an allocation, and
// the transfer loop allocates the same whatever the number of chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "streams.h"
#include "wire/protocol.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gCount{0};
std::atomic<std::size_t> gBytes{0};
std::atomic<std::size_t> gLargest{0};

void* allocate(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) {
        gCount.fetch_add(1, std::memory_order_relaxed);
        gBytes.fetch_add(size, std::memory_order_relaxed);
        std::size_t largest = gLargest.load(std::memory_order_relaxed);
        while (size > largest && !gLargest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::abort();  // a test binary out of memory has nothing better to do
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ambrix::wire {
namespace {

using testing::Bytes;

struct Allocations {
    std::size_t count;
    std::size_t bytes;
    std::size_t largest;
};

// Only the calling thread may allocate meanwhile; the body must not use gtest
// assertions, which allocate.
template <class Body>
Allocations allocationsOf(Body&& body) {
    gCount = 0;
    gBytes = 0;
    gLargest = 0;
    gCounting = true;
    body();
    gCounting = false;
    return {gCount.load(), gBytes.load(), gLargest.load()};
}

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Allocations probe = allocationsOf([] { delete new int(1); });
        if (probe.count != 1) GTEST_SKIP() << "operator new is not replaceable in this build";
        warmUp();
    }

    // Runs one transfer first, so that one-time set-up below the wire code (the
    // platform's hash provider, for one) is not counted against either side.
    static void warmUp() {
        MemoryWriter wire;
        MemoryReader file(std::string_view("warm"));
        ASSERT_FALSE(writeFile(wire, "w", file).err);
        MemoryReader in(wire.bytes());
        testing::CountingWriter out;
        ASSERT_TRUE(readHeader(in).ok());
        ASSERT_FALSE(readBody(in, out).err);
    }
};

// The receiver's one buffer: a block of frames, and room to finish a payload
// that starts at its end.
constexpr std::size_t kMaxFrame = kReceiveBlock + kMaxChunk + 4;

TEST_F(AllocationTest, ChunkLengthSizesNoAllocation) {
    for (std::uint32_t length : {65537u, 0x80000000u, 0xffffffffu}) {
        const Bytes stream = testing::be32(length);
        MemoryReader in(stream);
        testing::CountingWriter out;
        ReadBodyResult got;
        const Allocations seen = allocationsOf([&] { got = readBody(in, out); });
        EXPECT_EQ(testing::keyOf(got.err), "error.chunk");
        EXPECT_LE(seen.largest, kMaxFrame) << length;
    }
}

TEST_F(AllocationTest, ReadBodyAllocatesTheSameForOneChunkOrMany) {
    const Bytes one = testing::bodyOf({testing::pattern(1000)});
    std::vector<Bytes> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(testing::pattern(1000 + i, i));
    const Bytes many = testing::bodyOf(chunks);

    auto receive = [](const Bytes& stream) {
        MemoryReader in(stream);
        testing::CountingWriter out;
        std::uint64_t lastProgress = 0;
        ReadBodyResult got;
        const Allocations seen =
            allocationsOf([&] { got = readBody(in, out, [&](std::uint64_t n) { lastProgress = n; }); });
        EXPECT_FALSE(got.err) << got.err.text();
        EXPECT_EQ(lastProgress, got.received);
        return seen;
    };
    const Allocations forOne = receive(one);
    const Allocations forMany = receive(many);
    EXPECT_EQ(forMany.count, forOne.count);
    EXPECT_LE(forMany.largest, kMaxFrame);
}

TEST_F(AllocationTest, WriteFileAllocatesTheSameForOneChunkOrMany) {
    auto send = [](std::size_t size) {
        const Bytes data = testing::pattern(size);
        testing::TrickleReader file(data, 1000);
        testing::CountingWriter out;
        WriteFileResult sent;
        const Allocations seen = allocationsOf([&] { sent = writeFile(out, "a.txt", file, [](std::uint64_t) {}); });
        EXPECT_FALSE(sent.err) << sent.err.text();
        EXPECT_EQ(sent.written, size);
        return seen;
    };
    const Allocations forOne = send(1000);
    const Allocations forMany = send(40000);
    EXPECT_EQ(forMany.count, forOne.count);
    // One block of frames and the trailer.
    EXPECT_LE(forMany.largest, kChunksPerBlock * (4 + kMaxChunk) + 4 + 32);
}

TEST_F(AllocationTest, ReadUTFAllocatesNoMoreThanTheDeclaredLength) {
    // 10922 emoji and a euro sign: 65535 bytes of surrogate pairs.
    MemoryWriter wire;
    std::string text;
    for (int i = 0; i < 10922; ++i) text += "\U0001F600";
    text += "\u20ac";
    ASSERT_FALSE(writeUtf(wire, text));
    ASSERT_EQ(wire.bytes().size(), 2u + 65535u);

    MemoryReader in(wire.bytes());
    std::string decoded;
    bool ok = false;
    const Allocations seen = allocationsOf([&] {
        Result<std::string> got = readUtf(in);
        ok = got.ok();
        if (ok) decoded = std::move(got).value();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(decoded, text);
    EXPECT_LE(seen.bytes, 65535u + 1u);  // the text and its terminator
}

}  // namespace
}  // namespace ambrix::wire
