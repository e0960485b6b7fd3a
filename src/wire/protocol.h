// The byte formats shared with the Android companion: protocol strings (a 2-byte
// big-endian byte count and modified UTF-8, as Java's DataOutputStream.writeUTF
// writes them), the UDP discovery request and announcement, and the TCP file
// transfer stream with its reply. All integers on the wire are big-endian.
//
// Failures that the user may read are i18n LocalErrors (see each operation for
// the key); errors of the underlying reader or writer pass through unchanged, so
// callers test for the end of data with Error::is(errEOF()) and
// Error::is(errUnexpectedEOF()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace ambrix::wire {

// UDP port on which requests are sent and the advertiser listens.
inline constexpr std::uint16_t kDiscoveryPort = 39471;
// Most file data one transfer may carry: 10 GiB, the limit itself allowed.
inline constexpr std::uint64_t kMaxFileSize = 10737418240ULL;
// Largest chunk payload of the transfer stream.
inline constexpr std::size_t kMaxChunk = 65536;
// Both sides move chunks a block at a time: the sender writes up to this many
// chunks to the connection at once, the receiver reads up to kReceiveBlock
// bytes from it and writes their payloads to the file at once.
inline constexpr std::size_t kChunksPerBlock = 8;
inline constexpr std::size_t kReceiveBlock = kChunksPerBlock * kMaxChunk;
// Both sides hash the first this many data bytes of a transfer as they pass,
// and the rest on a thread of their own beside the copying (through a small
// ring of such blocks): a large file then goes at the pace of the slower of
// the two, while a small one pays no hand-over between threads.
inline constexpr std::uint64_t kHashAsideAfter = 4ULL << 20;
// Largest discovery packet that is encoded or decoded.
inline constexpr std::size_t kMaxPacket = 1024;
// Largest encoded text of one protocol string.
inline constexpr std::size_t kMaxStringBytes = 65535;
// Limits of an announcement's fields, in UTF-16 code units.
inline constexpr std::size_t kMaxIDUnits = 64;
inline constexpr std::size_t kMaxNameUnits = 120;
// A reply message is cut to this many characters (code points).
inline constexpr std::size_t kMaxReplyRunes = 250;
// SafeFileName keeps at most this many characters, and an extension only when it
// has at most kMaxExtensionUnits UTF-16 units, its dot included.
inline constexpr std::size_t kMaxFileNameRunes = 120;
inline constexpr std::size_t kMaxExtensionUnits = 20;
// WriteFile gives up after this many reads in a row that bring neither data nor error.
inline constexpr int kMaxEmptyReads = 100;

// ---- Protocol strings ---------------------------------------------------------

// The number of UTF-16 code units of `text` (a character above U+FFFF counts two,
// an invalid byte one): the unit in which announcement limits are counted.
std::size_t javaLength(std::string_view text);

// Writes `text` as a protocol string: each UTF-16 unit encoded on its own
// (U+0000 as C0 80, surrogate halves as three bytes each; an invalid input byte
// is written as U+FFFD). When the encoding exceeds 65535 bytes it fails with
// "error.protocol_string_too_long" and writes nothing. Otherwise it writes the
// length and then the bytes, in two writes, and returns the first write error.
Error writeUtf(Writer& writer, std::string_view text);

// Reads one protocol string and returns it as ordinary UTF-8. Reads exactly the
// 2 length bytes and the announced bytes, never further, and allocates no more
// than the announced length. Overlong forms are accepted (C0 80 and E0 80 80 are
// U+0000); a surrogate pair becomes one character, any other surrogate U+FFFD.
// A lead byte 80-BF or F0-FF, a missing follow byte or a follow byte outside
// 80-BF fails with "error.utf". End of data: errEOF() when a read found nothing,
// errUnexpectedEOF() when it ended part-way; other read errors unchanged.
Result<std::string> readUtf(Reader& reader);

// ---- Discovery ----------------------------------------------------------------

// A receiver's answer to a discovery request.
struct Announcement {
    std::string id;           // 1 to 64 UTF-16 units
    std::string name;         // 1 to 120 UTF-16 units
    std::uint16_t port = 0;   // TCP port to connect to, 1 to 65535
};

// The announcement packet: "AXD1", 01, 02, ID and Name as protocol strings, the
// port in 2 bytes. "error.invalid_announcement" when ID or name is empty or too
// long or the port is outside 1-65535; "error.announcement_too_long" above 1024
// bytes.
Result<std::vector<std::uint8_t>> encodeAnnouncement(std::string_view id, std::string_view name, int port);

// Decodes an announcement packet. "error.unknown_discovery" for fewer than 6 or
// more than 1024 bytes or another 6-byte prefix (a request included); the errors
// of ReadUTF for a bad or cut string (a cut port gives errEOF/errUnexpectedEOF
// too); "error.invalid_announcement" for field values out of range, port 0, or
// any byte after the port.
Result<Announcement> decodeAnnouncement(std::span<const std::uint8_t> packet);

// A fresh copy of the 6 request bytes "AXD1", 01, 01.
std::vector<std::uint8_t> request();

// True only for exactly the 6 request bytes.
bool isRequest(std::span<const std::uint8_t> packet);

// ---- File transfer --------------------------------------------------------------

// The name made safe for any file system, applied by both ends of a transfer:
// control and format (Cf) characters and / \ : * ? " < > | become "_", invalid
// bytes U+FFFD; white space is trimmed from both ends; an empty result is "file";
// a leading "." gets "file" in front; a name over 120 characters is cut to
// exactly 120, keeping its extension (from the last ".") when that has at most 20
// UTF-16 units.
std::string safeFileName(std::string_view name);

// Called after every chunk with the running total of data bytes.
using Progress = std::function<void(std::uint64_t)>;

struct WriteFileResult {
    std::uint64_t written = 0;  // data bytes written before the end or the failure
    Error err;
};

// Writes the whole sending side of a transfer except the reply: "AMBX", 01,
// SafeFileName(name) as a protocol string, one chunk (4-byte length, payload) per
// read of `data` that brought bytes, the end marker 00 00 00 00 and the SHA-256
// of all data. Chunks go out up to kChunksPerBlock in one write, sooner when
// the source is slow; progress follows each chunk that went out whole. Stops
// at the first error, after writing the chunks read before it: a write error
// or a read error other than errEOF() unchanged; "error.file_too_large" before
// writing a chunk that would take the total over 10 GiB; errNoProgress() at
// the 100th read in a row that returned neither bytes nor an error. The
// writer is not flushed.
WriteFileResult writeFile(Writer& writer, std::string_view name, Reader& data, const Progress& progress = {});

// Reads "AMBX", 01 ("error.protocol" otherwise) and the name, and returns the name
// after SafeFileName. Read and ReadUTF errors pass through.
Result<std::string> readHeader(Reader& reader);

struct ReadBodyResult {
    std::uint64_t received = 0;  // data bytes received and written to the writer
    Error err;
};

// Reads the chunks, the end marker and the digest that follow the name, writing
// the payloads to `writer` in blocks of up to kReceiveBlock bytes (a failure
// first writes what arrived whole). "error.chunk" for a chunk length over
// 65536 or over what is left of the 10 GiB; "error.hash" when the digest differs
// (compared in constant time, after all data has been written). Read and write
// errors pass through. Reads as much as the reader has, up to a block at a
// time, so it may take bytes that follow the digest (on a connection nothing
// may follow it before our reply). Holds one buffer of kReceiveBlock +
// kMaxChunk + 4 bytes and never allocates from a length read off the wire.
// Progress counts bytes received; `received` in the result, bytes the writer
// took.
ReadBodyResult readBody(Reader& reader, Writer& writer, const Progress& progress = {});

// Writes the status byte (1 for ok, 0 otherwise) and `message`, cut to its first
// 250 characters, as a protocol string.
Error writeReply(Writer& writer, bool ok, std::string_view message);

// Reads a reply: any nonzero status is success and returns the message (the name
// under which the file was saved); status 0 yields "error.remote" with the
// argument "message" holding the received text.
Result<std::string> readReply(Reader& reader);

// ---- Internals open to tests ----------------------------------------------------

namespace detail {

using Clock = SteadyClock::time_point (*)();
// The longest the chunks of one block take to gather before they are sent.
inline constexpr auto kMaxHold = std::chrono::milliseconds(200);

// WriteFile and ReadBody with the 10 GiB limit replaced by `limit`, so that tests
// can reach the limit without hashing 10 GiB; WriteFile also with its clock.
WriteFileResult writeFileWithLimit(Writer& writer, std::string_view name, Reader& data,
                                   const Progress& progress, std::uint64_t limit, Clock clock);
ReadBodyResult readBodyWithLimit(Reader& reader, Writer& writer, const Progress& progress,
                                 std::uint64_t limit);

// True when `size` more data bytes keep a transfer that already holds `total`
// bytes within `limit`, without overflow for any input.
constexpr bool fitsWithin(std::uint64_t total, std::uint64_t size, std::uint64_t limit) {
    return total <= limit && size <= limit - total;
}

}  // namespace detail

}  // namespace ambrix::wire
