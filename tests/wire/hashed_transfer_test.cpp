// Large transfers, whose hashing and output each run on a thread of their
// own beside the copying once kHashAsideAfter bytes have passed: the digest is
// still over exactly the bytes that went out, a failure at any stage ends the
// transfer as before, and no thread outlives the call, a cancel included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/guarded.h"
#include "base/hash_pipeline.h"
#include "base/lane.h"
#include "base/tasks.h"
#include "streams.h"
#include "wire/protocol.h"

namespace ambrix::wire {
namespace {

using testing::Bytes;
using testing::pattern;

// Past the threshold by several blocks of both sides, and not a whole number of chunks.
constexpr std::size_t kLarge = kHashAsideAfter + 9 * kReceiveBlock + 12345;

// Keeps what is written, notes whether a hashing thread ran meanwhile and
// whether it was written from another thread than its maker's, and changes
// nothing it was given (the data is checked against its source).
class WatchingWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override {
        if (hashThreadsRunning() > 0) sawHashing_ = true;
        if (std::this_thread::get_id() != maker_) wroteAside_ = true;
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return {data.size(), Error()};
    }
    const Bytes& bytes() const { return bytes_; }
    bool sawHashing() const { return sawHashing_; }
    bool wroteAside() const { return wroteAside_; }

private:
    const std::thread::id maker_ = std::this_thread::get_id();
    Bytes bytes_;
    bool sawHashing_ = false;
    bool wroteAside_ = false;
};

// The payloads of a sent body (after the name) and the digest it carries.
struct ParsedBody {
    Bytes payload;
    Bytes digest;
    bool wellFormed = false;
};

ParsedBody parseBody(std::span<const std::uint8_t> stream) {
    ParsedBody body;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::uint32_t length = (std::uint32_t{stream[at]} << 24) | (std::uint32_t{stream[at + 1]} << 16) |
                                     (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
        at += 4;
        if (length == 0) {
            if (stream.size() - at != 32) return body;
            body.digest.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
            body.wellFormed = true;
            return body;
        }
        if (length > kMaxChunk || at + length > stream.size()) return body;
        body.payload.insert(body.payload.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return body;
}

// The stream `writeFile` makes of `data`, with the header and name cut off.
Bytes bodyStream(const Bytes& data, std::size_t piece) {
    testing::TrickleReader file(data, piece);
    MemoryWriter wire;
    EXPECT_FALSE(writeFile(wire, "big.bin", file).err);
    MemoryReader in(wire.bytes());
    EXPECT_TRUE(readHeader(in).ok());
    return Bytes(wire.bytes().end() - static_cast<std::ptrdiff_t>(in.remaining()), wire.bytes().end());
}

class NoThreadLeft : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(hashThreadsRunning(), 0) << "a hashing thread outlived its transfer";
        EXPECT_EQ(laneThreadsRunning(), 0) << "a lane outlived its transfer";
    }
};

class HashedTransfer : public NoThreadLeft, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HashedTransfer, SenderDigestIsOverExactlyThePayloadsSent) {
    const Bytes data = pattern(kLarge, 7);
    testing::TrickleReader file(data, GetParam());
    WatchingWriter wire;
    const WriteFileResult sent = writeFile(wire, "big.bin", file);
    ASSERT_FALSE(sent.err) << sent.err.text();
    EXPECT_EQ(sent.written, data.size());
    EXPECT_TRUE(wire.sawHashing());
    EXPECT_TRUE(wire.wroteAside());

    MemoryReader in(wire.bytes());
    ASSERT_TRUE(readHeader(in).ok());
    const ParsedBody body = parseBody(std::span(wire.bytes()).last(in.remaining()));
    ASSERT_TRUE(body.wellFormed);
    EXPECT_TRUE(body.payload == data);
    const Sha256Digest expected = sha256(data);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), body.digest.begin(), body.digest.end()));
}

TEST_P(HashedTransfer, ReceiverWritesAndChecksEveryByte) {
    const Bytes data = pattern(kLarge, 8);
    const Bytes body = bodyStream(data, 65536);
    testing::TrickleReader connection(body, GetParam());
    WatchingWriter file;
    std::uint64_t lastProgress = 0;
    const ReadBodyResult got = readBody(connection, file, [&](std::uint64_t n) { lastProgress = n; });
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.received, data.size());
    EXPECT_EQ(lastProgress, data.size());
    EXPECT_TRUE(file.bytes() == data);
    EXPECT_TRUE(file.sawHashing());
    EXPECT_TRUE(file.wroteAside());
}

// Reads of a whole chunk, of odd sizes that split length fields and payloads
// across blocks, and of many blocks at once.
INSTANTIATE_TEST_SUITE_P(Pieces, HashedTransfer, ::testing::Values(65536, 4093, 1 << 22));

// A peer's small chunks make several writes per block, more than the writes
// the receiver keeps unsettled at once: each still lands once, in order.
TEST_F(NoThreadLeft, ReceiverWritesSmallChunksInOrder) {
    const Bytes data = pattern(kLarge, 15);
    const Bytes body = bodyStream(data, 1000);
    MemoryReader connection(body);
    WatchingWriter file;
    const ReadBodyResult got = readBody(connection, file);
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.received, data.size());
    EXPECT_TRUE(file.bytes() == data);
    EXPECT_TRUE(file.wroteAside());
}

TEST_F(NoThreadLeft, OneWrongByteLateInTheBodyFailsTheDigest) {
    const Bytes data = pattern(kLarge, 9);
    Bytes body = bodyStream(data, 65536);
    // A payload byte well past the threshold, hashed on the other thread.
    body[body.size() - 40 - 3 * kReceiveBlock] ^= 0x01;
    MemoryReader connection(body);
    WatchingWriter file;
    const ReadBodyResult got = readBody(connection, file);
    EXPECT_EQ(testing::keyOf(got.err), "error.hash");
    EXPECT_EQ(file.bytes().size(), data.size());
}

// Each side asks for two threads, the hashing's first: with one refused the
// hashing stays in place, with both refused everything does.
class WithoutThreads : public NoThreadLeft, public ::testing::WithParamInterface<int> {};

TEST_P(WithoutThreads, TheRefusedStagesStayInPlace) {
    const int refused = GetParam();
    const Bytes data = pattern(kLarge, 10);
    const Bytes body = bodyStream(data, 65536);
    failThreadStartsForTesting(refused);
    MemoryReader connection(body);
    WatchingWriter file;
    const ReadBodyResult got = readBody(connection, file);
    failThreadStartsForTesting(refused);
    testing::TrickleReader source(data, 65536);
    WatchingWriter wire;
    const WriteFileResult sent = writeFile(wire, "big.bin", source);
    failThreadStartsForTesting(0);
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_TRUE(file.bytes() == data);
    EXPECT_FALSE(file.sawHashing());
    EXPECT_EQ(file.wroteAside(), refused < 2);
    ASSERT_FALSE(sent.err) << sent.err.text();
    EXPECT_FALSE(wire.sawHashing());
    EXPECT_EQ(wire.wroteAside(), refused < 2);
    EXPECT_TRUE(body == Bytes(wire.bytes().end() - static_cast<std::ptrdiff_t>(body.size()), wire.bytes().end()));
}

INSTANTIATE_TEST_SUITE_P(Refused, WithoutThreads, ::testing::Values(1, 2));

// A connection that takes (or gives) `until` bytes, then blocks until it is
// closed from another thread and fails, as a socket does at a cancel.
class StallingConnection final : public Reader, public Writer {
public:
    StallingConnection(std::span<const std::uint8_t> data, std::size_t until) : data_(data), until_(until) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = std::min({buffer.size(), until_ - position_, std::size_t{65536}});
        if (n == 0) return {0, stall()};
        std::memcpy(buffer.data(), data_.data() + position_, n);
        position_ += n;
        return {n, Error()};
    }
    IoResult write(std::span<const std::uint8_t> data) override {
        const std::size_t n = std::min(data.size(), until_ - position_);
        position_ += n;
        if (n < data.size()) return {n, stall()};
        return {n, Error()};
    }
    void close() {
        state_.lock()->closed = true;
        state_.notifyAll();
    }
    bool stalled() const { return state_.lock()->stalled; }

private:
    struct State {
        bool stalled = false;
        bool closed = false;
    };
    Error stall() {
        auto locked = state_.lock();
        locked->stalled = true;
        state_.notifyAll();
        locked.wait([](const State& s) { return s.closed; });
        return makeError("connection closed");
    }

    std::span<const std::uint8_t> data_;
    const std::size_t until_;
    std::size_t position_ = 0;
    Guarded<State> state_;
};

// Closes `connection` once it stalls, as a cancel does.
std::thread closerOf(StallingConnection& connection) {
    return std::thread([&connection] {
        while (!connection.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        connection.close();
    });
}

TEST_F(NoThreadLeft, ACancelWhileSendingAsideEndsEveryThreadBeforeTheCallReturns) {
    const Bytes data = pattern(kLarge, 13);
    testing::TrickleReader file(data, 65536);
    StallingConnection connection({}, kHashAsideAfter + 4 * kReceiveBlock);
    std::thread closer = closerOf(connection);
    const WriteFileResult sent = writeFile(connection, "big.bin", file);
    closer.join();
    EXPECT_EQ(sent.err.text(), "connection closed");
    EXPECT_LT(sent.written, data.size());
}

TEST_F(NoThreadLeft, ACancelWhileReceivingAsideEndsEveryThreadBeforeTheCallReturns) {
    const Bytes data = pattern(kLarge, 14);
    const Bytes body = bodyStream(data, 65536);
    StallingConnection connection(body, kHashAsideAfter + 6 * kReceiveBlock + 3);
    WatchingWriter file;
    std::thread closer = closerOf(connection);
    const ReadBodyResult got = readBody(connection, file);
    closer.join();
    EXPECT_EQ(got.err.text(), "connection closed");
    EXPECT_TRUE(file.wroteAside());
    // Every payload that arrived whole was written, in order.
    EXPECT_EQ(got.received, file.bytes().size());
    EXPECT_GT(got.received, kHashAsideAfter);
    EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().end(), data.begin()));
}

// A failure at each stage once the work runs aside: the error as it came,
// the bytes before it delivered, and no thread left behind.
struct StageFailure {
    const char* stage;
    std::size_t at;  // where in the data it fails
};

class HashedTransferFailure : public NoThreadLeft,
                              public ::testing::WithParamInterface<StageFailure> {};

// Serves `data` up to `failAt`, then fails with `err` (a read error, a closed
// connection, or the end of a file cut short).
class BreakingReader final : public Reader {
public:
    BreakingReader(std::span<const std::uint8_t> data, std::size_t failAt, Error err)
        : data_(data.first(failAt)), err_(std::move(err)) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        if (position_ == data_.size()) return {0, err_};
        const std::size_t n = std::min({buffer.size(), data_.size() - position_, std::size_t{65536}});
        std::memcpy(buffer.data(), data_.data() + position_, n);
        position_ += n;
        return {n, Error()};
    }

private:
    std::span<const std::uint8_t> data_;
    Error err_;
    std::size_t position_ = 0;
};

TEST_P(HashedTransferFailure, SenderStopsWithTheError) {
    const StageFailure c = GetParam();
    const Bytes data = pattern(kLarge, 11);
    const bool writing = std::string_view(c.stage) == "write";
    // A file cut short fails its read (netlan's UnchangedFileReader says
    // error.file_changed): on this side it is a read failure like any other.
    BreakingReader file(data, writing ? data.size() : c.at, makeError("read failed"));
    testing::FailingWriter wire(writing ? c.at : SIZE_MAX, makeError("connection reset"));
    const WriteFileResult sent = writeFile(wire, "big.bin", file);
    ASSERT_TRUE(sent.err);
    EXPECT_EQ(sent.err.text(), writing ? "connection reset" : "read failed");
    // What went out is the stream as far as it got, every byte as read.
    MemoryReader in(wire.accepted());
    ASSERT_TRUE(readHeader(in).ok());
    const ParsedBody body = parseBody(std::span(wire.accepted()).last(in.remaining()));
    EXPECT_FALSE(body.wellFormed);
    EXPECT_TRUE(std::equal(body.payload.begin(), body.payload.end(), data.begin()));
    EXPECT_EQ(sent.written, body.payload.size());
    if (!writing) {
        EXPECT_EQ(sent.written, c.at);
    }
}

TEST_P(HashedTransferFailure, ReceiverStopsWithTheError) {
    const StageFailure c = GetParam();
    const Bytes data = pattern(kLarge, 12);
    const Bytes body = bodyStream(data, 65536);
    const bool writing = std::string_view(c.stage) == "write";
    const bool cut = std::string_view(c.stage) == "short";
    // In the stream, `at` data bytes are preceded by one length field per chunk.
    const std::size_t streamAt = c.at + 4 * (c.at / kMaxChunk + 1);
    BreakingReader connection(body, writing ? body.size() : streamAt, cut ? errEOF() : makeError("read failed"));
    testing::FailingWriter file(writing ? c.at : SIZE_MAX, makeError("disk full"));
    const ReadBodyResult got = readBody(connection, file);
    ASSERT_TRUE(got.err);
    if (writing) {
        EXPECT_EQ(got.err.text(), "disk full");
    } else if (cut) {
        EXPECT_TRUE(got.err.is(errUnexpectedEOF())) << got.err.text();
    } else {
        EXPECT_EQ(got.err.text(), "read failed");
    }
    EXPECT_EQ(got.received, file.accepted().size());
    EXPECT_TRUE(std::equal(file.accepted().begin(), file.accepted().end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Stages, HashedTransferFailure,
                         ::testing::Values(StageFailure{"read", kHashAsideAfter + 5 * kReceiveBlock + 1000},
                                           StageFailure{"write", kHashAsideAfter + 3 * kReceiveBlock + 77},
                                           StageFailure{"short", kHashAsideAfter + 7 * kReceiveBlock + 2}),
                         [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace ambrix::wire
