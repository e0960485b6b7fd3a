// The file transfer stream: names, chunks, limits, digest, reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "streams.h"
#include "wire/protocol.h"

namespace ambrix::wire {
namespace {

using namespace std::string_literals;
using testing::be32;
using testing::bodyOf;
using testing::Bytes;
using testing::concat;
using testing::fromHex;
using testing::keyOf;
using testing::pattern;
using testing::toBytes;
using testing::toHex;

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// "AMBX" 01 and the name "a.txt".
const Bytes kHeaderAndName = fromHex("41 4d 42 58 01 00 05 61 2e 74 78 74");

// ---- SafeFileName ----

TEST(SafeFileName, MakesNamesSafe) {
    const std::string emoji = "\U0001F600";
    struct Case {
        std::string name;
        std::string safe;
    };
    // The results show the order of the steps. Forbidden characters become "_", blanks at both
    // ends are trimmed, and then a name that starts with a dot gets "file" put before it, so "
    // .hidden  " becomes "file.hidden". A name with nothing left becomes plain "file". Dots inside
    // a name stay, and each stray byte of a cut sequence gives its own U+FFFD, hence two for
    // "cut\xe2\x82".
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"a:b?.txt", "a_b_.txt"},
        {"/\\:*?\"<>|", "_________"},
        {"dir/../x", "dir_.._x"},
        {"   ", "file"},
        {"", "file"},
        {"..", "file.."},
        {".profile", "file.profile"},
        {"  .hidden  ", "file.hidden"},
        {"\u00a0\u3000photo.jpg\u3000\u2029", "photo.jpg"},
        {"inner  space.txt", "inner  space.txt"},
        // Control characters are replaced before trimming, so they stay as "_".
        {"\tname\n", "_name_"},
        {"\u0085x", "_x"},
        {"a\0b"s, "a_b"},
        {"del\x7f", "del_"},
        // Format characters.
        {"a\u200bb.txt", "a_b.txt"},
        {"\ufeffbom", "_bom"},
        {"soft\u00adhyphen", "soft_hyphen"},
        {"evil\u202etxt.exe", "evil_txt.exe"},
        // Invalid bytes.
        {"bad\xffname", "bad\ufffdname"},
        {"cut\xe2\x82", "cut\ufffd\ufffd"},
        {"\ufffd.txt", "\ufffd.txt"},
        {"\u0436\u0435\u043b\u0435\u0437\u043e.png", "\u0436\u0435\u043b\u0435\u0437\u043e.png"},
        {emoji + ".heic", emoji + ".heic"},
    };
    // The label is the name in hex, because several inputs hold control characters or invalid
    // UTF-8 that would be unreadable in a failure message.
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << toHex(toBytes(c.name));
}

// An extension counts with its dot and is kept up to 20 units, where an emoji is two units but one
// character. Nine emoji and the dot make 19 units and 10 characters, so 110 letters stay before
// them; ten make 21 units, and the name is simply cut after 120 characters.
TEST(SafeFileName, CutsLongNamesTo120CharactersKeepingShortExtensions) {
    const std::string emoji = "\U0001F600";
    struct Case {
        const char* what;
        std::string name;
        std::string safe;
    };
    // In the kept cases the stem gives way: 117 letters and ".txt" are 121 characters, so one
    // letter goes. With "long last extension" the part after the last dot is too long, so the
    // plain cut leaves 100 + 5 + 15 characters. The "file" prefix is added before the cut and
    // counts towards the 120: 5 + 115.
    const Case cases[] = {
        {"120 characters stay", std::string(116, 'a') + ".txt", std::string(116, 'a') + ".txt"},
        {"121 characters", std::string(117, 'a') + ".txt", std::string(116, 'a') + ".txt"},
        {"200 characters ending in .jpeg", std::string(195, 'a') + ".jpeg", std::string(115, 'a') + ".jpeg"},
        {"no dot", std::string(200, 'a'), std::string(120, 'a')},
        {"20-unit extension", std::string(180, 'a') + "." + std::string(19, 'e'),
         std::string(100, 'a') + "." + std::string(19, 'e')},
        {"21-unit extension", std::string(179, 'a') + "." + std::string(20, 'e'), std::string(120, 'a')},
        // Units, not characters, decide whether an extension is kept...
        {"9 emoji extension (19 units)", std::string(150, 'a') + "." + repeat(emoji, 9),
         std::string(110, 'a') + "." + repeat(emoji, 9)},
        {"10 emoji extension (21 units)", std::string(150, 'a') + "." + repeat(emoji, 10), std::string(120, 'a')},
        // ...but characters, not bytes or units, are what the cut counts.
        {"130 Cyrillic letters", repeat("\u0436", 130), repeat("\u0436", 120)},
        {"130 emoji", repeat(emoji, 125) + ".png", repeat(emoji, 116) + ".png"},
        {"last dot decides", std::string(130, 'a') + ".tar.gz", std::string(117, 'a') + ".gz"},
        {"long last extension", std::string(100, 'a') + ".tar." + std::string(30, 'b'),
         std::string(100, 'a') + ".tar." + std::string(15, 'b')},
        // The cut comes after trimming, so blanks before it stay.
        {"blank at the cut", std::string(119, 'a') + "  " + std::string(10, 'b'), std::string(119, 'a') + " "},
        {"leading dot, then cut", std::string(".").append(150, 'x'), std::string("file.").append(115, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.what;
}

// The receiver applies the rule again to what the sender made safe; for names
// that need no cut that changes nothing.
TEST(SafeFileName, SecondPassKeepsNamesThatNeedNoCut) {
    // The inputs pass through each kind of change: replacement, trimming, the prefix and invalid
    // bytes. Names that are cut are left out because a cut can leave a blank at the end, as in
    // "blank at the cut" above, and a second pass would trim it.
    for (const std::string& name : {"a:b?.txt"s, "  .x "s, "\u3000 \tname.txt"s, "\xff\xfe"s, ".."s}) {
        const std::string once = safeFileName(name);
        EXPECT_EQ(safeFileName(once), once);
    }
}

// ---- Stream layout ----

TEST(WriteFile, EmptyFileIsHeaderNameEndMarkerAndDigestOfNothing) {
    // An empty file has no data chunk at all. After the name comes a length field of zero, which
    // is the end marker, and then the 32-byte digest, so the receiver can tell an empty file from
    // a broken stream.
    MemoryWriter out;
    MemoryReader empty(std::string_view{});
    const WriteFileResult sent = writeFile(out, "a.txt", empty);
    EXPECT_FALSE(sent.err);
    EXPECT_EQ(sent.written, 0u);
    EXPECT_EQ(toHex(out.bytes()),
              "41 4d 42 58 01 00 05 61 2e 74 78 74 00 00 00 00 "
              "e3 b0 c4 42 98 fc 1c 14 9a fb f4 c8 99 6f b9 24 27 ae 41 e4 64 9b 93 4c a4 95 99 1b 78 52 b8 55");

    // The same bytes go back through the receiving side. Nothing may remain afterwards, which
    // shows that readBody takes the digest off the stream as well as the end marker.
    MemoryReader in(out.bytes());
    const Result<std::string> name = readHeader(in);
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name, "a.txt");
    MemoryWriter data;
    const ReadBodyResult got = readBody(in, data);
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.received, 0u);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(WriteFile, SendsTheSafeName) {
    MemoryWriter out;
    MemoryReader empty(std::string_view{});
    ASSERT_FALSE(writeFile(out, " a:b ", empty).err);
    // Ten bytes cover the 5-byte header, the 2-byte name length and the three bytes of "a_b". The
    // length field must count the name after it was made safe: 3, not the 5 bytes passed in.
    EXPECT_EQ(toHex(Bytes(out.bytes().begin(), out.bytes().begin() + 10)), "41 4d 42 58 01 00 03 61 5f 62");
}

TEST(WriteFile, MakesOneChunkOfEveryRead) {
    // The last step returns data together with the end of the file. That byte must still be sent
    // as a chunk before the end marker.
    testing::ScriptedReader file({{toBytes("hel"), Error()}, {toBytes("lo"), Error()}, {toBytes("!"), errEOF()}},
                                 /*strict=*/true);
    MemoryWriter out;
    std::vector<std::uint64_t> progress;
    const WriteFileResult sent = writeFile(out, "a.txt", file, [&](std::uint64_t n) { progress.push_back(n); });
    EXPECT_FALSE(sent.err);
    EXPECT_EQ(sent.written, 6u);
    // Progress reports the running total after each chunk, not the size of the chunk: 3, then 3 +
    // 2, then 5 + 1.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{3, 5, 6}));
    EXPECT_EQ(toHex(out.bytes()), toHex(concat({kHeaderAndName, bodyOf({toBytes("hel"), toBytes("lo"), toBytes("!")})})));
}

// Keeps the size of every write.
class WriteSizes final : public Writer {
public:
    // Claims to have taken everything, so the sender never sees a short write, and drops the
    // bytes; how the stream is split into writes is what matters here.
    IoResult write(std::span<const std::uint8_t> data) override {
        sizes.push_back(data.size());
        return {data.size(), Error()};
    }
    std::vector<std::size_t> sizes;
};

// The data is one full block, one more full chunk and 10 bytes. The end marker and the digest must
// not cost a write of their own while chunks are still held: the last write is 4 + kMaxChunk, 4 +
// 10, then 4 + 32 for the trailer.
TEST(WriteFile, WritesChunksABlockAtATimeWithTheTrailerInTheLast) {
    const Bytes data = pattern((kChunksPerBlock + 1) * kMaxChunk + 10);
    MemoryReader file(data);
    WriteSizes out;
    const WriteFileResult sent = writeFile(out, "a.txt", file);
    ASSERT_FALSE(sent.err) << sent.err.text();
    // Header, the name's length, the name; then one block, then the rest.
    const std::vector<std::size_t> expected = {5, 2, 5, kChunksPerBlock * (4 + kMaxChunk),
                                               4 + kMaxChunk + 4 + 10 + 4 + 32};
    EXPECT_EQ(out.sizes, expected);
}

// A source whose first `slowReads` reads (all by default) take kMaxHold
// each, on a clock of the test's own; the others take no time.
SteadyClock::time_point slowSourceNow;
// Handed to writeFileWithLimit in place of the real clock, so no test has to sleep. The time is
// shared by the tests below and is not set back between them, so only differences between two
// readings mean anything.
SteadyClock::time_point slowSourceClock() { return slowSourceNow; }

// Hands out the given number of 100-byte pieces, then an end of file without data. Time moves
// inside read(), as it would for a source that blocks, so the sender notices the delay only by
// asking its clock after the read.
class SlowSource final : public Reader {
public:
    explicit SlowSource(int chunks, int slowReads = std::numeric_limits<int>::max())
        : left_(chunks), slowReads_(slowReads) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        // This comes before the check for the end, so a read that finds the end of the file takes
        // time too, as long as slow reads are left.
        if (slowReads_ > 0) {
            --slowReads_;
            slowSourceNow += detail::kMaxHold;
        }
        if (left_ == 0) return {0, errEOF()};
        --left_;
        // The caller's buffer must have room for at least 100 bytes; its size is not looked at
        // here.
        std::fill_n(buffer.begin(), 100, std::uint8_t{7});
        return {100, Error()};
    }

private:
    int left_;
    int slowReads_;
};

// Each read uses up the whole hold time, so a chunk may not wait for the next one to fill the
// block. Every chunk goes out alone as 4 + 100 bytes. The end of the file is found by a later
// read, so the trailer of 4 + 32 bytes has nothing left to travel with.
TEST(WriteFile, ASlowSourceSendsEachChunkBeforeReadingTheNext) {
    SlowSource file(3);
    WriteSizes out;
    const WriteFileResult sent =
        detail::writeFileWithLimit(out, "a.txt", file, {}, kMaxFileSize, slowSourceClock);
    ASSERT_FALSE(sent.err) << sent.err.text();
    const std::vector<std::size_t> expected = {5, 2, 5, 104, 104, 104, 36};
    EXPECT_EQ(out.sizes, expected);
}

// Being slow once must not switch the sender to single chunks for good. The first chunk goes out
// alone, and the other 2 * kChunksPerBlock fill exactly two blocks. A block is full by its number
// of chunks, even when they are far smaller than kMaxChunk. Nothing is held when the end comes, so
// the trailer is a write of 36 bytes again.
TEST(WriteFile, AfterOneSlowReadTheBlocksFillAgain) {
    SlowSource file(1 + 2 * kChunksPerBlock, 1);
    WriteSizes out;
    const WriteFileResult sent =
        detail::writeFileWithLimit(out, "a.txt", file, {}, kMaxFileSize, slowSourceClock);
    ASSERT_FALSE(sent.err) << sent.err.text();
    const std::vector<std::size_t> expected = {5, 2, 5, 104, kChunksPerBlock * 104, kChunksPerBlock * 104, 36};
    EXPECT_EQ(out.sizes, expected);
}

// The two piece sizes are independent: the sender's decides where chunks end, while the receiver's
// only splits the same bytes differently on their way in.
struct RoundTripCase {
    std::size_t size;
    std::size_t senderPiece;    // most bytes the file hands out per read
    std::size_t receiverPiece;  // most bytes the connection hands out per read
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Runs a whole transfer in memory, first the sender into a buffer, then the receiver out of it, so
// a failure on one side can't block the other.
TEST_P(RoundTrip, DeliversTheDataAndReportsProgressOnBothSides) {
    const RoundTripCase c = GetParam();
    const Bytes data = pattern(c.size);
    testing::TrickleReader file(data, c.senderPiece);
    MemoryWriter wire;
    std::vector<std::uint64_t> sentProgress;
    const WriteFileResult sent = writeFile(wire, "photo.jpg", file, [&](std::uint64_t n) { sentProgress.push_back(n); });
    ASSERT_FALSE(sent.err) << sent.err.text();
    EXPECT_EQ(sent.written, c.size);

    // Each read becomes one chunk, capped at kMaxChunk, and each chunk gives one report. For 65537
    // bytes read in pieces of 1 << 20 that is 65536, then 65537; for 100000 bytes in pieces of
    // 1000 it is a hundred reports. An empty file gives none.
    std::vector<std::uint64_t> expectedProgress;
    for (std::uint64_t done = 0; done < c.size;) {
        done += std::min<std::uint64_t>(std::min(c.senderPiece, kMaxChunk), c.size - done);
        expectedProgress.push_back(done);
    }
    EXPECT_EQ(sentProgress, expectedProgress);

    testing::TrickleReader connection(wire.bytes(), c.receiverPiece);
    const Result<std::string> name = readHeader(connection);
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name, "photo.jpg");
    MemoryWriter received;
    std::vector<std::uint64_t> receivedProgress;
    const ReadBodyResult got =
        readBody(connection, received, [&](std::uint64_t n) { receivedProgress.push_back(n); });
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.received, c.size);
    // The receiver reports per chunk and not per read, so it must repeat the sender's numbers
    // exactly, whatever receiverPiece is.
    EXPECT_EQ(receivedProgress, expectedProgress);
    EXPECT_TRUE(received.bytes() == data);
}

// The sizes sit around the edges of a chunk: nothing, one byte, exactly one chunk and one byte
// more. Sender pieces of 1 << 20 ask for more than a chunk may hold; receiver pieces of 1, 7 and
// 4093 split length fields and payloads at odd places.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(RoundTripCase{0, 65536, 65536}, RoundTripCase{1, 65536, 1},
                                           RoundTripCase{65536, 65536, 65536}, RoundTripCase{65537, 65536, 7},
                                           RoundTripCase{65537, 1 << 20, 4093},
                                           RoundTripCase{3 * 1024 * 1024 + 7, 1 << 20, 4093},
                                           RoundTripCase{100000, 1000, 1 << 20}));

// Here both sides run at the same time, so the receiver has to cope with data that arrives while
// it reads. The sender thread writes `sent`, and this thread looks at it only after join(), so it
// needs no lock.
TEST(RoundTripOverPipe, StreamsBetweenTwoThreads) {
    const Bytes data = pattern(2 * 1024 * 1024 + 3);
    Pipe pipe(4096);
    WriteFileResult sent;
    std::thread sender([&] {
        MemoryReader file(data);
        sent = writeFile(pipe.writer(), "x.bin", file);
        // Closes the stream even when writeFile failed, so that a receiver waiting for more gets
        // an end instead of waiting on.
        pipe.closeWrite();
    });
    const Result<std::string> name = readHeader(pipe.reader());
    MemoryWriter received;
    // Without a valid header the position in the stream means nothing, so the body is not read.
    const ReadBodyResult got = name.ok() ? readBody(pipe.reader(), received) : ReadBodyResult{};
    // Must come before join(): if the receiver stopped early, nobody empties the pipe any more,
    // and the sender could be stuck in a write that never returns.
    pipe.closeRead(Error());
    sender.join();
    // The assertions wait until after join(). ASSERT_TRUE leaves the function when it fails, and
    // destroying a std::thread that is still joinable ends the whole program.
    ASSERT_TRUE(name.ok()) << name.error().text();
    EXPECT_FALSE(sent.err) << sent.err.text();
    EXPECT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.received, data.size());
    EXPECT_TRUE(received.bytes() == data);
}

// ---- Sending side failures ----

TEST(WriteFile, FailsAtTheHundredthEmptyReadInARow) {
    // A default Step carries neither data nor an error, so each of these is a read that returns
    // nothing and gives no reason.
    std::deque<testing::ScriptedReader::Step> steps(100);
    testing::ScriptedReader file(steps, /*strict=*/true);
    MemoryWriter out;
    const WriteFileResult sent = writeFile(out, "a.txt", file);
    EXPECT_TRUE(sent.err.is(errNoProgress())) << sent.err.text();
    EXPECT_EQ(sent.written, 0u);
    // Exactly 100 reads: giving up one read earlier or later would fail here. The header and the
    // name are already out by then, but no chunk and no trailer.
    EXPECT_EQ(file.reads(), 100);
    EXPECT_EQ(toHex(out.bytes()), toHex(kHeaderAndName));
}

// There are 198 empty reads in total, but never more than 99 in a row. The bytes of "abc" start
// the count again, so a source that is slow but alive is not given up.
TEST(WriteFile, EmptyReadsBelowTheHundredAreSurvived) {
    std::deque<testing::ScriptedReader::Step> steps(99);
    steps.push_back({toBytes("abc"), Error()});
    steps.insert(steps.end(), 99, testing::ScriptedReader::Step{});
    steps.push_back({toBytes("d"), errEOF()});
    testing::ScriptedReader file(steps, /*strict=*/true);
    MemoryWriter out;
    const WriteFileResult sent = writeFile(out, "a.txt", file);
    EXPECT_FALSE(sent.err) << sent.err.text();
    EXPECT_EQ(sent.written, 4u);
    EXPECT_EQ(toHex(out.bytes()), toHex(concat({kHeaderAndName, bodyOf({toBytes("abc"), toBytes("d")})})));
}

// The bytes that came with the error are sent and counted, 3 + 2. The stream then stops without
// end marker or digest, so the receiver can't mistake it for a complete file.
TEST(WriteFile, SendsBytesThatCameWithAReadErrorThenStops) {
    const Error broken = makeError("disk gone");
    testing::ScriptedReader file({{toBytes("abc"), Error()}, {toBytes("de"), broken}}, /*strict=*/true);
    MemoryWriter out;
    const WriteFileResult sent = writeFile(out, "a.txt", file);
    EXPECT_EQ(sent.err, broken);
    EXPECT_EQ(sent.written, 5u);
    EXPECT_EQ(toHex(out.bytes()),
              toHex(concat({kHeaderAndName, be32(3), toBytes("abc"), be32(2), toBytes("de")})));
}

TEST(WriteFile, ReturnsTheFirstWriteErrorAndWhatWasWrittenBeforeIt) {
    const Error broken = makeError("connection reset");
    const Bytes data = pattern(200000);
    // 12 bytes: header, name length and name. The capacities below are offsets into the stream,
    // counted from here.
    const std::size_t headerSize = kHeaderAndName.size();
    struct Case {
        std::size_t capacity;
        std::uint64_t written;
    };
    // `written` counts payload only, and only chunks that got through. The data makes three full
    // chunks and one of 200000 - 3 * 65536 = 3392 bytes. In the last case the end marker and 10
    // digest bytes still fit, so the full 200000 is reported along with an error: the count alone
    // doesn't prove success.
    const Case cases[] = {
        {0, 0},                                   // header
        {headerSize - 1, 0},                      // name
        {headerSize + 3, 0},                      // first length field
        {headerSize + 4 + 65536, 65536},          // second chunk
        {headerSize + 3 * (4 + 65536) + 4 + 3392 + 4 + 10, 200000},  // digest
    };
    for (const auto& c : cases) {
        MemoryReader file(data);
        testing::FailingWriter out(c.capacity, broken);
        const WriteFileResult sent = writeFile(out, "a.txt", file);
        EXPECT_EQ(sent.err, broken) << c.capacity;
        EXPECT_EQ(sent.written, c.written) << c.capacity;
    }
}

// 60 + 41 is one byte over the limit of 100. The check comes before the length field is written,
// so the output ends cleanly after the first chunk and `written` stays at 60.
TEST(WriteFile, RefusesTheChunkThatWouldPassTheLimitBeforeWritingIt) {
    constexpr std::uint64_t kLimit = 100;
    testing::ScriptedReader file({{pattern(60), Error()}, {pattern(41, 2), Error()}}, /*strict=*/true);
    MemoryWriter out;
    const WriteFileResult sent = detail::writeFileWithLimit(out, "a.txt", file, {}, kLimit, SteadyClock::now);
    EXPECT_EQ(keyOf(sent.err), "error.file_too_large");
    EXPECT_EQ(sent.written, 60u);
    EXPECT_EQ(toHex(out.bytes()), toHex(concat({kHeaderAndName, be32(60), pattern(60)})));
}

// The limit is inclusive: 60 + 40 reaches it and the transfer still ends normally.
TEST(WriteFile, SendsExactlyTheLimit) {
    constexpr std::uint64_t kLimit = 100;
    testing::ScriptedReader file({{pattern(60), Error()}, {pattern(40, 2), errEOF()}}, /*strict=*/true);
    MemoryWriter out;
    const WriteFileResult sent = detail::writeFileWithLimit(out, "a.txt", file, {}, kLimit, SteadyClock::now);
    EXPECT_FALSE(sent.err) << sent.err.text();
    EXPECT_EQ(sent.written, kLimit);
}

// ---- Receiving side ----

TEST(ReadHeader, ChecksMagicAndVersionAndMakesTheNameSafe) {
    struct Case {
        std::string wire;
        std::string name;
        std::string error;
    };
    // A name off the wire is not trusted to be safe: "../x" arrives as "file.._x", and an empty
    // name as "file". Invalid UTF-8 is treated differently from safeFileName, which puts U+FFFD in
    // its place: here the lone byte 80 is an error. A version other than 01, lower or higher, is
    // refused like a wrong magic.
    const Case cases[] = {
        {"41 4d 42 58 01 00 05 61 2e 74 78 74", "a.txt", ""},
        {"41 4d 42 58 01 00 04 2e 2e 2f 78", "file.._x", ""},
        {"41 4d 42 58 01 00 00", "file", ""},
        {"41 4d 42 58 02 00 05 61 2e 74 78 74", "", "error.protocol"},
        {"41 4d 42 58 00", "", "error.protocol"},
        {"41 4d 42 59 01", "", "error.protocol"},
        {"41 58 44 31 01", "", "error.protocol"},
        {"41 4d 42 58 01 00 01 80", "", "error.utf"},
    };
    for (const auto& c : cases) {
        const Bytes wire = fromHex(c.wire);
        MemoryReader in(wire);
        const Result<std::string> got = readHeader(in);
        if (c.error.empty()) {
            // The text after << is evaluated only when the assertion fails, so error() is not
            // called on a good result.
            ASSERT_TRUE(got.ok()) << c.wire << ": " << got.error().text();
            EXPECT_EQ(*got, c.name) << c.wire;
        } else {
            ASSERT_FALSE(got.ok()) << c.wire;
            EXPECT_EQ(keyOf(got.error()), c.error) << c.wire;
        }
    }
}

TEST(ReadHeader, ReportsWhereTheStreamEnded) {
    struct Case {
        std::string wire;
        const Error& expected;
    };
    // An end between two fields is errEOF, and an end inside a field is errUnexpectedEOF. So three
    // bytes of the header are unexpected, while a stream that stops right after the complete
    // header is not.
    const Case cases[] = {
        {"", errEOF()},
        {"41 4d 42", errUnexpectedEOF()},
        {"41 4d 42 58 01", errEOF()},
        {"41 4d 42 58 01 00 05 61", errUnexpectedEOF()},
    };
    for (const auto& c : cases) {
        const Bytes wire = fromHex(c.wire);
        MemoryReader in(wire);
        const Result<std::string> got = readHeader(in);
        ASSERT_FALSE(got.ok()) << c.wire;
        EXPECT_TRUE(got.error().is(c.expected)) << c.wire << ": " << got.error().text();
    }
}

// kMaxChunk itself is allowed; the next test starts one byte above it.
TEST(ReadBody, AcceptsAFullSizeChunk) {
    const Bytes data = pattern(kMaxChunk);
    const Bytes body = bodyOf({data});
    MemoryReader in(body);
    MemoryWriter out;
    const ReadBodyResult got = readBody(in, out);
    EXPECT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.received, kMaxChunk);
    EXPECT_TRUE(out.bytes() == data);
}

TEST(ReadBody, RefusesOversizedChunkLengthsWithoutReadingOn) {
    // 65537 is kMaxChunk + 1. The other two have the top bit set and would turn negative in a
    // signed 32-bit type, slipping past a check that only looks for "too large".
    for (std::uint32_t length : {65537u, 0x80000000u, 0xffffffffu}) {
        // Nothing follows the length field: any attempt to read the payload fails
        // the test.
        testing::ExactReader in(be32(length));
        MemoryWriter out;
        const ReadBodyResult got = readBody(in, out);
        EXPECT_EQ(keyOf(got.err), "error.chunk") << length;
        EXPECT_EQ(got.received, 0u);
        EXPECT_TRUE(out.bytes().empty());
    }
}

TEST(ReadBody, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
    // The total is 196613 bytes. The small last chunk puts the limit away from a multiple of
    // kMaxChunk.
    constexpr std::uint64_t kLimit = 3 * kMaxChunk + 5;
    const std::vector<Bytes> chunks = {pattern(kMaxChunk, 1), pattern(kMaxChunk, 2), pattern(kMaxChunk, 3),
                                       pattern(5, 4)};
    {
        const Bytes body = bodyOf(chunks);
        MemoryReader in(body);
        testing::CountingWriter out;
        const ReadBodyResult got = detail::readBodyWithLimit(in, out, {}, kLimit);
        EXPECT_FALSE(got.err) << got.err.text();
        EXPECT_EQ(got.received, kLimit);
    }
    for (std::uint32_t extra : {1u, 2u, 65536u}) {
        // The chunks up to the limit, then the length field of one more.
        Bytes stream = bodyOf(chunks);
        // Takes off the 4-byte end marker and the 32-byte digest, so that another length field can
        // follow the last chunk.
        stream.resize(stream.size() - 36);
        const Bytes length = be32(extra);
        stream.insert(stream.end(), length.begin(), length.end());
        testing::ExactReader in(stream);
        testing::CountingWriter out;
        // Each extra length is fine for a single chunk; it is refused only because the total is
        // used up. What was received before stays written and counted.
        const ReadBodyResult got = detail::readBodyWithLimit(in, out, {}, kLimit);
        EXPECT_EQ(keyOf(got.err), "error.chunk") << extra;
        EXPECT_EQ(got.received, kLimit);
        EXPECT_EQ(out.count(), kLimit);
    }
    {
        // A chunk that straddles the limit.
        Bytes stream = concat({be32(kMaxChunk - 10), pattern(kMaxChunk - 10), be32(11)});
        // The lengths are 65526 and 11, together 65537 against a limit of 65536. The chunk is
        // refused whole; the ten bytes that would still fit are not taken.
        testing::ExactReader in(stream);
        testing::CountingWriter out;
        const ReadBodyResult got = detail::readBodyWithLimit(in, out, {}, kMaxChunk);
        EXPECT_EQ(keyOf(got.err), "error.chunk");
        EXPECT_EQ(got.received, kMaxChunk - 10);
    }
}

TEST(TransferLimit, IsTenGibibytesInclusive) {
    EXPECT_EQ(kMaxFileSize, 10ULL * 1024 * 1024 * 1024);
    struct Case {
        std::uint64_t total;
        std::uint64_t size;
        bool fits;
    };
    // The last two cases would wrap around: 1 + UINT64_MAX is 0 in 64 bits, which would look like
    // a tiny total. A check that adds first and then compares would let them pass. A size of zero
    // still fits when the limit is already reached.
    const Case cases[] = {
        {0, kMaxFileSize, true},
        {0, kMaxFileSize + 1, false},
        {kMaxFileSize - kMaxChunk, kMaxChunk, true},
        {kMaxFileSize - kMaxChunk + 1, kMaxChunk, false},
        {kMaxFileSize - 1, 1, true},
        {kMaxFileSize, 1, false},
        {kMaxFileSize, 0, true},
        {1, UINT64_MAX, false},
        {UINT64_MAX, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::fitsWithin(c.total, c.size, kMaxFileSize), c.fits) << c.total << " + " << c.size;
    }
}

// The members are initialised in the order they are declared, and each builds on those before it,
// so they must not be reordered. The data makes chunks of 65536, 65536 and 18928 bytes; the body
// is 150000 + 3 * 4 + 4 + 32 = 150048 bytes, and the digest starts at 150016.
class CorruptedBody : public ::testing::Test {
protected:
    const Bytes data_ = pattern(150000);
    const std::vector<Bytes> chunks_ = {Bytes(data_.begin(), data_.begin() + 65536),
                                       Bytes(data_.begin() + 65536, data_.begin() + 131072),
                                       Bytes(data_.begin() + 131072, data_.end())};
    const Bytes body_ = bodyOf(chunks_);
    const std::size_t digestStart_ = body_.size() - 32;
    // Offset of one payload byte inside the second chunk.
    const std::size_t payloadByte_ = 4 + 65536 + 4 + 1234;

    // Also requires that the stream was read to its end, even if the digest turns out wrong, so
    // the connection is left at the end of the body.
    ReadBodyResult receive(const Bytes& stream, MemoryWriter& out) {
        MemoryReader in(stream);
        const ReadBodyResult got = readBody(in, out);
        EXPECT_EQ(in.remaining(), 0u);
        return got;
    }
};

TEST_F(CorruptedBody, IntactBodyIsAccepted) {
    MemoryWriter out;
    EXPECT_FALSE(receive(body_, out).err);
}

// The digest comes last, so the writer has already been given everything when the mismatch shows.
// A caller must look at err before it keeps the output; `received` equal to the file size is no
// proof. First, middle and last byte are tried to show that the whole digest is compared.
TEST_F(CorruptedBody, AnyWrongDigestByteFailsAfterAllDataWasWritten) {
    for (std::size_t i : {digestStart_, digestStart_ + 17, body_.size() - 1}) {
        Bytes stream = body_;
        stream[i] ^= 0x01;
        MemoryWriter out;
        const ReadBodyResult got = receive(stream, out);
        EXPECT_EQ(keyOf(got.err), "error.hash") << i;
        EXPECT_EQ(got.received, data_.size());
        EXPECT_TRUE(out.bytes() == data_);
    }
}

TEST_F(CorruptedBody, WrongPayloadByteFailsAfterAllDataWasWritten) {
    Bytes stream = body_;
    // Flipping a bit leaves the lengths intact, so the body is still framed correctly and the
    // digest alone gives the damage away.
    stream[payloadByte_] ^= 0x80;
    MemoryWriter out;
    const ReadBodyResult got = receive(stream, out);
    EXPECT_EQ(keyOf(got.err), "error.hash");
    EXPECT_EQ(got.received, data_.size());
    EXPECT_EQ(out.bytes().size(), data_.size());
}

TEST(ReadBody, ReportsWhereTheStreamEnded) {
    const Bytes body = bodyOf({toBytes("hello")});  // 4 + 5 + 4 + 32 bytes
    struct Case {
        std::size_t cut;
        const Error& expected;
        std::uint64_t received;
    };
    // The body is 45 bytes long, with field borders at 4, 9 and 13. Cuts on a border give errEOF,
    // cuts inside a field errUnexpectedEOF. A chunk counts only when complete, so 6 still reports
    // 0 bytes. Even a cut at 9, right after a whole chunk, is an error: only the end marker and
    // the digest finish a body.
    const Case cases[] = {
        {0, errEOF(), 0},  {2, errUnexpectedEOF(), 0},  {4, errEOF(), 0},
        {6, errUnexpectedEOF(), 0},  {9, errEOF(), 5},  {11, errUnexpectedEOF(), 5},
        {13, errEOF(), 5}, {44, errUnexpectedEOF(), 5},
    };
    for (const auto& c : cases) {
        const Bytes stream(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(c.cut));
        MemoryReader in(stream);
        MemoryWriter out;
        const ReadBodyResult got = readBody(in, out);
        EXPECT_TRUE(got.err.is(c.expected)) << "cut at " << c.cut << ": " << got.err.text();
        EXPECT_EQ(got.received, c.received) << "cut at " << c.cut;
    }
}

// Records the size of every read asked for and of every gathered write.
class RecordingReader final : public Reader {
public:
    RecordingReader(std::span<const std::uint8_t> data, std::size_t piece) : data_(data, piece) {}
    // Notes the size asked for, not the size returned, since the receiver's buffer size is what
    // the tests put a bound on.
    IoResult read(std::span<std::uint8_t> buffer) override {
        asked.push_back(buffer.size());
        return data_.read(buffer);
    }
    std::vector<std::size_t> asked;

private:
    testing::TrickleReader data_;
};

class GatheringWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {data.size(), Error()};
    }
    // Only counts the call and leaves the work to the base class, so the data still ends up in
    // `bytes` through write().
    IoResult writeParts(std::span<const std::span<const std::uint8_t>> parts) override {
        ++gathered;
        return Writer::writeParts(parts);
    }
    Bytes bytes;
    int gathered = 0;
};

TEST(ReadBody, ReassemblesAnyChunkingFromReadsOfAnySize) {
    // Chunks of odd sizes, so that frames straddle the block's end anywhere.
    std::vector<Bytes> chunks;
    Bytes data;
    // 27 chunks in three rounds. The chunk's index goes into pattern(), so chunks of equal size
    // can be told apart if their order were mixed up.
    const std::size_t sizes[] = {kMaxChunk, 1, kMaxChunk - 1, 7, kMaxChunk, 4093, 2, kMaxChunk, 60000};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size : sizes) {
            chunks.push_back(pattern(size, static_cast<std::uint32_t>(chunks.size())));
            data.insert(data.end(), chunks.back().begin(), chunks.back().end());
        }
    }
    const Bytes body = bodyOf(chunks);
    // From one byte per read, which splits even the length fields, through exactly one full frame
    // of kMaxChunk + 4, to reads that can bring in many frames at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4093}, kMaxChunk + 4, std::size_t{1} << 22}) {
        RecordingReader in(body, piece);
        GatheringWriter out;
        std::vector<std::uint64_t> progress;
        const ReadBodyResult got = readBody(in, out, [&](std::uint64_t n) { progress.push_back(n); });
        ASSERT_FALSE(got.err) << piece << ": " << got.err.text();
        EXPECT_EQ(got.received, data.size()) << piece;
        EXPECT_TRUE(out.bytes == data) << piece;
        // One report per chunk is required even when a single read delivers several chunks or a
        // chunk needs thousands of reads.
        ASSERT_EQ(progress.size(), chunks.size()) << piece;
        EXPECT_EQ(progress.back(), data.size()) << piece;
        for (std::size_t asked : in.asked) EXPECT_LE(asked, kReceiveBlock) << piece;
    }
}

TEST(ReadBody, ReadsAndWritesABlockAtATime) {
    const Bytes data = pattern(4 * kReceiveBlock);
    std::vector<Bytes> chunks;
    // Works only because 4 * kReceiveBlock is a multiple of kMaxChunk; otherwise the last chunk
    // would run past the end of the data.
    for (std::size_t at = 0; at < data.size(); at += kMaxChunk) {
        chunks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + kMaxChunk));
    }
    const Bytes body = bodyOf(chunks);
    // With SIZE_MAX the reader never holds back, so the number of reads depends on what readBody
    // asks for alone.
    RecordingReader in(body, SIZE_MAX);
    GatheringWriter out;
    const ReadBodyResult got = readBody(in, out);
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_TRUE(out.bytes == data);
    // A read per block and one to finish the frame that straddles its end;
    // one write per block, and one for the rest.
    EXPECT_LE(in.asked.size(), 2 * 4 + 2u);
    EXPECT_LE(out.gathered, 4 + 1);
}

TEST(ReadBody, PassesErrorsOfReaderAndWriterThrough) {
    const Error broken = makeError("broken");
    const Bytes body = bodyOf({toBytes("hello"), toBytes("world")});
    {
        MemoryReader in(body);
        // Room for "hello" and nothing more: the second chunk hits the writer's error, and only
        // the five bytes that were written are counted.
        testing::FailingWriter out(5, broken);
        const ReadBodyResult got = readBody(in, out);
        EXPECT_EQ(got.err, broken);
        EXPECT_EQ(got.received, 5u);
    }
    {
        // The reader breaks after two of the four bytes of a length field. Its own error must come
        // out, not an errUnexpectedEOF put in its place.
        testing::ScriptedReader in({{be32(5), Error()}, {toBytes("hello"), Error()}, {fromHex("00 00"), Error()},
                                    {{}, broken}});
        MemoryWriter out;
        const ReadBodyResult got = readBody(in, out);
        EXPECT_EQ(got.err, broken);
        EXPECT_EQ(got.received, 5u);
    }
}

// ---- Reply ----

TEST(Reply, WritesStatusAndMessage) {
    // A reply is a status byte, a 2-byte big-endian length and UTF-8 text. On success the text is
    // a file name (9 bytes here), on failure a message (8 bytes).
    MemoryWriter ok;
    EXPECT_FALSE(writeReply(ok, true, "a (1).txt"));
    EXPECT_EQ(toHex(ok.bytes()), "01 00 09 61 20 28 31 29 2e 74 78 74");
    MemoryWriter failed;
    EXPECT_FALSE(writeReply(failed, false, "No space"));
    EXPECT_EQ(toHex(failed.bytes()), "00 00 08 4e 6f 20 73 70 61 63 65");
}

TEST(Reply, CutsTheMessageTo250Characters) {
    // Units of one, two and four bytes show that characters are counted: 251 emoji are 1004 bytes
    // and are cut to 1000, with no sequence split.
    for (std::string_view unit : {"x", "\u0436", "\U0001F600"}) {
        MemoryWriter out;
        EXPECT_FALSE(writeReply(out, false, repeat(unit, 251)));
        MemoryReader in(out.bytes());
        const Result<std::string> got = readReply(in);
        ASSERT_FALSE(got.ok());
        // The remote text is not the error's key but its "message" argument, so it has to be dug
        // out of the LocalError. The ASSERTs guard the pointers that the next lines follow.
        const i18n::LocalError* remote = i18n::findLocalError(got.error());
        ASSERT_NE(remote, nullptr);
        EXPECT_EQ(remote->message.key, "error.remote");
        ASSERT_NE(remote->message.args, nullptr);
        const std::string* message = remote->message.args->at("message").text();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, repeat(unit, 250));
    }
    // 250 characters are still sent whole: status, length field and 250 bytes make 253.
    MemoryWriter exact;
    EXPECT_FALSE(writeReply(exact, true, std::string(250, 'y')));
    EXPECT_EQ(exact.bytes().size(), 1u + 2u + 250u);
}

TEST(Reply, AnyNonzeroStatusIsSuccess) {
    for (std::uint8_t status : {0x01, 0x07, 0xff}) {
        const Bytes wire = concat({Bytes{status}, fromHex("00 05 61 2e 74 78 74")});
        MemoryReader in(wire);
        const Result<std::string> got = readReply(in);
        // The cast prints a number; a std::uint8_t would be streamed as a character.
        ASSERT_TRUE(got.ok()) << int(status);
        EXPECT_EQ(*got, "a.txt");
    }
}

TEST(Reply, ZeroStatusCarriesTheRemoteText) {
    const Bytes wire = fromHex("00 00 08 4e 6f 20 73 70 61 63 65");
    MemoryReader in(wire);
    const Result<std::string> got = readReply(in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(keyOf(got.error()), "error.remote");
    // Searches for the text instead of comparing the whole string, as the error puts wording of
    // its own around it or may do so.
    EXPECT_NE(got.error().text().find("No space"), std::string::npos) << got.error().text();
}

// The three inputs fail before the status, between status and length, and in the text. A status of
// 01 doesn't rescue a reply whose text is missing or not valid UTF-8.
TEST(Reply, ReadErrorsPassThrough) {
    MemoryReader empty(std::string_view{});
    EXPECT_TRUE(readReply(empty).error().is(errEOF()));
    const Bytes statusOnly = fromHex("01");
    MemoryReader cut(statusOnly);
    EXPECT_TRUE(readReply(cut).error().is(errEOF()));
    const Bytes badText = fromHex("01 00 01 ff");
    MemoryReader bad(badText);
    EXPECT_EQ(keyOf(readReply(bad).error()), "error.utf");
}

}  // namespace
}  // namespace ambrix::wire
