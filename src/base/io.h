// Byte streams: the small reader and writer interfaces that sockets, files and
// memory buffers all implement, and the helpers every codec uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"

namespace ambrix {

// What one read or write did: `n` bytes moved, and the error that ended it, if any.
// A read may return bytes and an error together; errEOF() marks the end of data.
struct IoResult {
    std::size_t n = 0;
    Error err;
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to buffer.size() bytes. Returns 0 bytes only with an error, at the
    // end of data (errEOF), or when buffer is empty; a well-behaved reader does
    // not return 0 bytes with no error, though callers must survive one that does.
    virtual IoResult read(std::span<std::uint8_t> buffer) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    // Writes up to data.size() bytes; fewer than asked only with an error.
    virtual IoResult write(std::span<const std::uint8_t> data) = 0;
    // Writes all of `parts`, one after another, as writeCounted of their
    // concatenation would: the bytes the writer took and the error that
    // stopped it. The default writes each part in turn; a writer that can
    // gather them into one system call does.
    virtual IoResult writeParts(std::span<const std::span<const std::uint8_t>> parts);
};

// Reads exactly buffer.size() bytes. Fails with errEOF() when nothing arrived
// before the end of data, errUnexpectedEOF() when the end came part-way, or the
// reader's own error.
Error readFull(Reader& reader, std::span<std::uint8_t> buffer);

// `err` where a field was cut after `read` of its bytes: the end of data
// becomes errUnexpectedEOF once some bytes had arrived.
Error endAfter(std::size_t read, Error err);

// Writes all of `data`. A write that reports more than it was offered, or that
// makes no progress without an error, fails with errShortWrite(); a write
// error is returned unchanged.
Error writeAll(Writer& writer, std::span<const std::uint8_t> data);
// writeAll that also tells how many bytes the writer took before its error.
IoResult writeCounted(Writer& writer, std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads from bytes held in memory; the bytes must outlive the reader.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
    explicit MemoryReader(std::string_view data) : data_(asBytes(data)) {}
    IoResult read(std::span<std::uint8_t> buffer) override;
    std::size_t remaining() const { return data_.size() - position_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

// Collects everything written into one growing byte vector.
class MemoryWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> data) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string str() const { return {bytes_.begin(), bytes_.end()}; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads from another reader through a buffer of fixed size, so that small field
// reads do not each reach the underlying stream. A read of at least
// `directFrom` bytes (at most `size`; the default) bypasses the buffer when it
// is empty, so large reads land in place without a copy.
class BufferedReader final : public Reader {
public:
    BufferedReader(Reader& source, std::size_t size, std::size_t directFrom = static_cast<std::size_t>(-1));
    IoResult read(std::span<std::uint8_t> buffer) override;

private:
    Reader& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_;
    std::size_t directFrom_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Error error_;  // held back until the buffered bytes are consumed
};

// Writes to another writer through a buffer of fixed size; flush() pushes out what
// is held. A write at least as large as the buffer is never copied: what is
// held goes out first, then the write straight to the sink. After a failed
// write every later call returns the same error.
class BufferedWriter final : public Writer {
public:
    BufferedWriter(Writer& sink, std::size_t size);
    IoResult write(std::span<const std::uint8_t> data) override;
    Error flush();
    std::size_t buffered() const { return used_; }

private:
    Writer& sink_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    Error error_;
};

// An in-memory pipe between two threads with a bounded ring buffer: one thread
// writes, another reads. closeWrite() ends the data (the reader then sees errEOF);
// closeRead(error) makes every later write fail with `error`.
class Pipe {
public:
    explicit Pipe(std::size_t capacity);
    Reader& reader() { return readEnd_; }
    Writer& writer() { return writeEnd_; }
    void closeWrite();
    void closeRead(Error error);

private:
    struct ReadEnd final : Reader {
        Pipe* pipe;
        IoResult read(std::span<std::uint8_t> buffer) override { return pipe->readSome(buffer); }
    };
    struct WriteEnd final : Writer {
        Pipe* pipe;
        IoResult write(std::span<const std::uint8_t> data) override { return pipe->writeAllOf(data); }
    };
    IoResult readSome(std::span<std::uint8_t> buffer);
    IoResult writeAllOf(std::span<const std::uint8_t> data);

    struct Ring {
        std::vector<std::uint8_t> bytes;
        std::size_t head = 0;  // next byte to read
        std::size_t filled = 0;
        bool writeClosed = false;
        Error readClosed;
    };
    Guarded<Ring> ring_;
    ReadEnd readEnd_;
    WriteEnd writeEnd_;
};

}  // namespace ambrix
