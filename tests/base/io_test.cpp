/*
 * Drives the stream helpers and the buffering wrappers with small in-memory readers and writers
 * whose piece sizes and failures are scripted. The doubles cut transfers short on purpose, so a
 * helper passes only if it loops, counts and keeps its place correctly. Sinks and sources record
 * what reached them, which lets a test check the bytes and, where it matters, how they were
 * grouped into calls. The pipe tests add a second thread and depend on one end being closed to let
 * the other finish. An Error converts to true when something failed, hence the many EXPECT_FALSE
 * checks around calls that should succeed.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <thread>

namespace ambrix {
namespace {

// Hands out its data in pieces of at most `step` bytes, then a given end error.
class SteppingReader final : public Reader {
public:
    // `step` must be above 0: otherwise read() returns no bytes and no error, and position_ never
    // reaches the end.
    SteppingReader(std::string data, std::size_t step, Error end) : data_(std::move(data)), step_(step), end_(end) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        // The end error comes in a call of its own with 0 bytes, and again on each later call. It
        // never accompanies data.
        if (position_ == data_.size()) return {0, end_};
        std::size_t n = std::min({buffer.size(), step_, data_.size() - position_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return {n, Error()};
    }

private:
    std::string data_;
    std::size_t step_;
    Error end_;
    std::size_t position_ = 0;
};

// Accepts at most `step` bytes a call and records them; fails once `limit` is reached.
class SteppingWriter final : public Writer {
public:
    SteppingWriter(std::size_t step, std::size_t limit) : step_(step), limit_(limit) {}
    IoResult write(std::span<const std::uint8_t> data) override {
        ++calls;
        // Checked before anything is taken, so the call that reaches the limit still succeeds with
        // a short count and only the next one fails. It also keeps the subtraction below from
        // wrapping around.
        if (got.size() >= limit_) return {0, makeError("disk full")};
        std::size_t n = std::min({data.size(), step_, limit_ - got.size()});
        got.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, Error()};
    }
    std::string got;
    int calls = 0;

private:
    std::size_t step_;
    std::size_t limit_;
};

TEST(ReadFullTest, EndErrorsTellWhereTheStreamStopped) {
    std::uint8_t buffer[4];
    SteppingReader empty("", 1, errEOF());
    EXPECT_TRUE(readFull(empty, buffer).is(errEOF()));
    // Two of four bytes arrive before the end. That must differ from the empty stream above, where
    // the end falls cleanly before the first byte.
    SteppingReader cut("ab", 1, errEOF());
    EXPECT_TRUE(readFull(cut, buffer).is(errUnexpectedEOF()));
    // An error other than the end of the stream comes back unchanged, even after part of the data.
    Error reset = makeError("connection reset");
    SteppingReader broken("ab", 1, reset);
    EXPECT_EQ(readFull(broken, buffer), reset);
    // Pieces of 3 and then 1 fill the buffer. The second read may ask only for the space left, so
    // "ef" stays in the source.
    SteppingReader whole("abcdef", 3, errEOF());
    EXPECT_FALSE(readFull(whole, buffer));
    EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
}

TEST(WriteAllTest, LoopsOverShortWritesAndStopsAtTheFirstError) {
    SteppingWriter slow(3, 100);
    EXPECT_FALSE(writeAll(slow, asBytes("hello world")));
    EXPECT_EQ(slow.got, "hello world");
    // The sink takes "hel", then "lo" as only 2 bytes of room remain, and refuses the third call.
    SteppingWriter full(3, 5);
    Error err = writeAll(full, asBytes("hello world"));
    EXPECT_EQ(err.text(), "disk full");
    EXPECT_EQ(full.got, "hello");
}

TEST(WritePartsTest, WritesEachPartInTurnAndCountsUpToTheError) {
    // 5 + 0 + 4 + 2 = 11 bytes. The empty part must not end the loop or count as a writer that
    // makes no progress.
    const std::vector<std::span<const std::uint8_t>> parts = {asBytes("hello"), asBytes(""), asBytes(" wor"),
                                                               asBytes("ld")};
    SteppingWriter slow(3, 100);
    const IoResult whole = slow.writeParts(parts);
    EXPECT_FALSE(whole.err);
    EXPECT_EQ(whole.n, 11u);
    EXPECT_EQ(slow.got, "hello world");
    // All of "hello" and 2 bytes of " wor" fit into 7. The count must include the bytes of the
    // part that was cut, not just whole parts.
    SteppingWriter full(3, 7);
    const IoResult cut = full.writeParts(parts);
    EXPECT_EQ(cut.err.text(), "disk full");
    EXPECT_EQ(cut.n, 7u);
    EXPECT_EQ(full.got, "hello w");
}

TEST(WriteAllTest, WriterThatMakesNoProgressIsAShortWrite) {
    struct Stuck final : Writer {
        // Zero bytes and no error: a loop that simply tried again would never end.
        IoResult write(std::span<const std::uint8_t>) override { return {}; }
    } stuck;
    struct Liar final : Writer {
        // Claims 2 bytes for a 1-byte write. Believing the count would move the position past the
        // end of the data.
        IoResult write(std::span<const std::uint8_t> data) override { return {data.size() + 1, Error()}; }
    } liar;
    EXPECT_EQ(writeAll(stuck, asBytes("x")), errShortWrite());
    EXPECT_EQ(writeAll(liar, asBytes("x")), errShortWrite());
}

TEST(BufferedReaderTest, SmallReadsCoalesceAndBytesComeBeforeTheError) {
    SteppingReader source("0123456789", 4, makeError("reset"));
    BufferedReader reader(source, 8);
    std::uint8_t buffer[16];
    std::string got;
    Error end;
    for (;;) {
        IoResult r = reader.read({buffer, 3});
        // Append before looking at the error, so bytes delivered together with an error would
        // still be counted.
        got.append(buffer, buffer + r.n);
        if (r.err) {
            end = r.err;
            break;
        }
    }
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(end.text(), "reset");
}

TEST(BufferedWriterTest, HoldsSmallWritesUntilFlushAndPassesLargeOnes) {
    SteppingWriter sink(1000, 1000);
    BufferedWriter writer(sink, 8);
    EXPECT_FALSE(writeAll(writer, asBytes("abc")));
    EXPECT_EQ(sink.calls, 0);
    // 3 held bytes plus these 13 exceed the buffer of 8, so the order of old and new bytes is at
    // stake here.
    EXPECT_FALSE(writeAll(writer, asBytes("defghijklmnop")));
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(sink.got, "abcdefghijklmnop");
    EXPECT_EQ(writer.buffered(), 0u);
}

TEST(BufferedWriterTest, FailureIsSticky) {
    SteppingWriter sink(1000, 4);
    BufferedWriter writer(sink, 4);
    EXPECT_FALSE(writeAll(writer, asBytes("ab")));
    // "ab" goes out first, then the large write straight on: "cd" fits.
    Error err = writeAll(writer, asBytes("cdefgh"));
    EXPECT_EQ(err.text(), "disk full");
    // One byte would fit into the buffer, yet the write must report the earlier error instead of
    // accepting data that cannot reach the sink.
    EXPECT_EQ(writeAll(writer, asBytes("i")), err);
    EXPECT_EQ(writer.flush(), err);
    EXPECT_EQ(sink.got, "abcd");
}

TEST(BufferedWriterTest, LargeWritesReachTheSinkWholeAfterWhatIsHeld) {
    // Keeps each call as a separate string, so the test sees the boundaries between writes and not
    // just the joined bytes.
    struct Recording final : Writer {
        std::vector<std::string> writes;
        IoResult write(std::span<const std::uint8_t> data) override {
            writes.emplace_back(data.begin(), data.end());
            return {data.size(), Error()};
        }
    } sink;
    BufferedWriter writer(sink, 8);
    EXPECT_FALSE(writeAll(writer, asBytes("AMBX")));
    // Topping up the buffer first would give "AMBX0123" and "456789". Expected instead: the 4 held
    // bytes go out alone, then all 10 in one call.
    EXPECT_FALSE(writeAll(writer, asBytes("0123456789")));  // larger than the buffer
    EXPECT_FALSE(writeAll(writer, asBytes("abcdefgh")));    // exactly its size
    EXPECT_FALSE(writeAll(writer, asBytes("xyz")));
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(sink.writes, (std::vector<std::string>{"AMBX", "0123456789", "abcdefgh", "xyz"}));
}

TEST(BufferedReaderTest, ReadsFromTheDirectSizeOnBypassAnEmptyBuffer) {
    struct Counting final : Reader {
        MemoryReader data{std::string_view("0123456789abcdefghijklmnopqrstuvwxyz")};
        std::vector<std::size_t> asked;
        IoResult read(std::span<std::uint8_t> buffer) override {
            asked.push_back(buffer.size());
            return data.read(buffer);
        }
    } source;
    BufferedReader reader(source, 16, 6);
    std::uint8_t out[16];
    ASSERT_FALSE(readFull(reader, {out, 2}));   // small: fills the buffer (16)
    ASSERT_FALSE(readFull(reader, {out, 14}));  // served from the buffer
    ASSERT_FALSE(readFull(reader, {out, 6}));   // buffer empty, 6 bytes: straight from the source
    EXPECT_EQ(std::string(out, out + 6), "ghijkl");
    ASSERT_FALSE(readFull(reader, {out, 5}));   // below the direct size: buffered again
    // The requests are a fill of 16, the direct read of 6 and another fill of 16. The read of 14
    // adds none, since 2 + 14 uses up the first fill exactly.
    EXPECT_EQ(source.asked, (std::vector<std::size_t>{16, 6, 16}));
}

TEST(PipeTest, CarriesBytesBetweenThreadsInOrder) {
    // Pipe size 7, writes of 13 and reads of 5 do not line up, so pieces keep being split at
    // different places.
    Pipe pipe(7);
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
    std::thread writer([&] {
        for (std::size_t i = 0; i < data.size(); i += 13) {
            EXPECT_FALSE(writeAll(pipe.writer(), asBytes(std::string_view(data).substr(i, 13))));
        }
        // Ends the reading loop below, which stops only on an error. Without it the reader would
        // wait forever once the data ran out.
        pipe.closeWrite();
    });
    std::string got;
    std::uint8_t buffer[5];
    for (;;) {
        IoResult r = pipe.reader().read(buffer);
        got.append(buffer, buffer + r.n);
        if (r.err) {
            EXPECT_TRUE(r.err.is(errEOF()));
            break;
        }
    }
    writer.join();
    EXPECT_EQ(got, data);
}

TEST(PipeTest, ClosedReadEndFailsBlockedWriter) {
    Pipe pipe(4);
    Error gone = makeError("reader gone");
    // Nobody reads, so 20 bytes cannot pass through a pipe of 4. Whether closeRead comes before or
    // during the write, the writer must get the very error given there.
    std::thread writer([&] { EXPECT_EQ(writeAll(pipe.writer(), asBytes("more than four bytes")), gone); });
    pipe.closeRead(gone);
    writer.join();
}

}  // namespace
}  // namespace ambrix
