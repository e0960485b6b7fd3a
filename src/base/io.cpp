/*
 * Moves bytes between readers and writers that may do less than asked in one call: the free
 * helpers loop until the whole buffer is done or an error stops them. The buffered pair gathers
 * small transfers into fewer calls on the stream beneath and holds an error until it can be
 * reported. Pipe joins two threads through one locked ring, where each side waits for a change
 * made by the other, so every change is followed by a notify.
 */
#include "base/io.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ambrix {

Error endAfter(std::size_t read, Error err) { return read > 0 && err.is(errEOF()) ? errUnexpectedEOF() : err; }

Error readFull(Reader& reader, std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        IoResult r = reader.read(buffer.subspan(got));
        got += std::min(r.n, buffer.size() - got);
        // An error that comes with the last bytes wanted is dropped, since the request was met.
        // For a 4-byte buffer, 3 bytes and then the end give errUnexpectedEOF; no bytes at all
        // give errEOF.
        if (r.err && got < buffer.size()) return endAfter(got, r.err);
    }
    return Error();
}

IoResult writeCounted(Writer& writer, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        IoResult r = writer.write(data.subspan(done));
        if (r.err) return {done + std::min(r.n, data.size() - done), r.err};
        // A count above what was offered adds nothing to the total; a zero count without an error
        // would otherwise loop forever.
        if (r.n == 0 || r.n > data.size() - done) return {done, errShortWrite()};
        done += r.n;
    }
    return {done, Error()};
}

Error writeAll(Writer& writer, std::span<const std::uint8_t> data) { return writeCounted(writer, data).err; }

IoResult Writer::writeParts(std::span<const std::span<const std::uint8_t>> parts) {
    std::size_t done = 0;
    for (std::span<const std::uint8_t> part : parts) {
        const IoResult r = writeCounted(*this, part);
        // Added before the error check, so bytes taken from a part that failed midway count too:
        // parts of 4 and 6 bytes, stopped 2 into the second, give 6.
        done += r.n;
        if (r.err) return {done, r.err};
    }
    return {done, Error()};
}

IoResult MemoryReader::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return {};
    if (position_ == data_.size()) return {0, errEOF()};
    std::size_t n = std::min(buffer.size(), data_.size() - position_);
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return {n, Error()};
}

IoResult MemoryWriter::write(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return {data.size(), Error()};
}

BufferedReader::BufferedReader(Reader& source, std::size_t size, std::size_t directFrom)
    : source_(source), buffer_(new std::uint8_t[size]), size_(size), directFrom_(std::min(directFrom, size)) {}

IoResult BufferedReader::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return {};
    if (begin_ == end_) {
        // Handed out once and then cleared: the read after it asks the source again.
        if (error_) return {0, std::exchange(error_, Error())};
        if (buffer.size() >= directFrom_) return source_.read(buffer);
        IoResult r = source_.read({buffer_.get(), size_});
        begin_ = 0;
        end_ = std::min(r.n, size_);
        error_ = r.err;
        if (end_ == 0) return {0, std::exchange(error_, Error())};
    }
    std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.get() + begin_, n);
    begin_ += n;
    return {n, Error()};
}

BufferedWriter::BufferedWriter(Writer& sink, std::size_t size)
    : sink_(sink), buffer_(new std::uint8_t[size]), size_(size) {}

IoResult BufferedWriter::write(std::span<const std::uint8_t> data) {
    if (error_) return {0, error_};
    if (data.size() >= size_) {
        // A large write is never copied here: what is held goes out first,
        // then the data straight to the sink.
        if (used_ > 0 && flush()) return {0, error_};
        IoResult r = writeCounted(sink_, data);
        error_ = r.err;
        return r;
    }
    // An exact fit stays buffered: with size 8 and 5 held, 3 more bytes fit, while 4 first push
    // out the 5.
    if (data.size() > size_ - used_) {
        if (flush()) return {0, error_};
    }
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {data.size(), Error()};
}

Error BufferedWriter::flush() {
    if (error_) return error_;
    std::size_t done = 0;
    while (done < used_) {
        IoResult r = sink_.write({buffer_.get() + done, used_ - done});
        std::size_t n = std::min(r.n, used_ - done);
        done += n;
        if (r.err || n == 0) {
            error_ = r.err ? r.err : errShortWrite();
            break;
        }
    }
    // After a failure the bytes the sink did not take move to the front, so used_ counts just
    // those.
    if (done > 0 && done < used_) std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
    used_ -= done;
    return error_;
}

Pipe::Pipe(std::size_t capacity) : ring_(Ring{std::vector<std::uint8_t>(capacity)}) {
    readEnd_.pipe = this;
    writeEnd_.pipe = this;
}

void Pipe::closeWrite() {
    ring_.lock()->writeClosed = true;
    ring_.notifyAll();
}

void Pipe::closeRead(Error error) {
    // readClosed is also the flag for a closed read end, so an empty error is replaced; with it
    // the pipe would still count as open.
    ring_.lock()->readClosed = error ? std::move(error) : makeError("read end of pipe closed");
    ring_.notifyAll();
}

IoResult Pipe::readSome(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return {};
    auto ring = ring_.lock();
    ring.wait([](const Ring& r) { return r.filled > 0 || r.writeClosed || r.readClosed; });
    if (ring->readClosed) return {0, ring->readClosed};
    // Nothing filled here means the write end was closed; bytes left in the ring at closeWrite()
    // are thus still read before errEOF.
    if (ring->filled == 0) return {0, errEOF()};
    const std::size_t size = ring->bytes.size();
    std::size_t n = std::min(buffer.size(), ring->filled);
    // The bytes may wrap: with size 8, head 6 and n 5, 2 come from the end of the ring and 3 from
    // its start, and head becomes 3.
    std::size_t first = std::min(n, size - ring->head);
    std::memcpy(buffer.data(), ring->bytes.data() + ring->head, first);
    std::memcpy(buffer.data() + first, ring->bytes.data(), n - first);
    ring->head = (ring->head + n) % size;
    ring->filled -= n;
    ring_.notifyAll();
    return {n, Error()};
}

// Data larger than the free space goes in slices as the reader makes room; empty data succeeds
// even on a closed pipe.
IoResult Pipe::writeAllOf(std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    auto ring = ring_.lock();
    const std::size_t size = ring->bytes.size();
    while (written < data.size()) {
        ring.wait([size](const Ring& r) { return r.filled < size || r.readClosed || r.writeClosed; });
        if (ring->readClosed) return {written, ring->readClosed};
        if (ring->writeClosed) return {written, makeError("write on closed pipe")};
        std::size_t tail = (ring->head + ring->filled) % size;
        std::size_t n = std::min(data.size() - written, size - ring->filled);
        std::size_t first = std::min(n, size - tail);
        std::memcpy(ring->bytes.data() + tail, data.data() + written, first);
        std::memcpy(ring->bytes.data(), data.data() + written + first, n - first);
        ring->filled += n;
        written += n;
        ring_.notifyAll();
    }
    return {written, Error()};
}

}  // namespace ambrix
