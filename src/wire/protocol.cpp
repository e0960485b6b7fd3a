#include "wire/protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "base/crypto.h"
#include "base/hash_pipeline.h"
#include "base/lane.h"
#include "base/unicode.h"
#include "base/utf.h"
#include "i18n/message.h"

namespace ambrix::wire {
namespace {

constexpr std::array<std::uint8_t, 6> kRequestBytes = {'A', 'X', 'D', '1', 0x01, 0x01};
constexpr std::array<std::uint8_t, 6> kAnnouncementPrefix = {'A', 'X', 'D', '1', 0x01, 0x02};
constexpr std::array<std::uint8_t, 5> kTransferHeader = {'A', 'M', 'B', 'X', 0x01};
constexpr std::size_t kChunkLengthSize = 4;

// ---- Big-endian integers ----

std::uint16_t getUint16(std::span<const std::uint8_t, 2> bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t getUint32(std::span<const std::uint8_t, 4> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void putUint16(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
}

void putUint32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// ---- Modified UTF-8 ----

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Calls `emit` with each UTF-16 code unit of `text`, invalid bytes as U+FFFD.
template <class Emit>
void forEachUtf16Unit(std::string_view text, Emit&& emit) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune decoded = decodeRune(text, pos);
        pos += decoded.width;
        if (decoded.rune > 0xFFFF) {
            const char32_t offset = decoded.rune - 0x10000;
            emit(static_cast<char16_t>(0xD800 + (offset >> 10)));
            emit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            emit(static_cast<char16_t>(decoded.rune));
        }
    }
}

// U+0000 takes two bytes so that the encoding never holds a zero byte.
constexpr std::size_t modifiedUtf8Size(char16_t unit) {
    if (unit >= 0x0001 && unit <= 0x007F) return 1;
    if (unit <= 0x07FF) return 2;
    return 3;
}

std::uint8_t* putModifiedUtf8(std::uint8_t* out, char16_t unit) {
    switch (modifiedUtf8Size(unit)) {
        case 1:
            *out++ = static_cast<std::uint8_t>(unit);
            break;
        case 2:
            *out++ = static_cast<std::uint8_t>(0xC0 | (unit >> 6));
            *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
            break;
        default:
            *out++ = static_cast<std::uint8_t>(0xE0 | (unit >> 12));
            *out++ = static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
            break;
    }
    return out;
}

// The encoded size of `text`, or kMaxStringBytes + 1 as soon as it is too long.
std::size_t encodedSize(std::string_view text) {
    // Every input byte encodes to at least one output byte, so a longer input
    // cannot fit and need not be scanned.
    if (text.size() > kMaxStringBytes) return kMaxStringBytes + 1;
    std::size_t size = 0;
    forEachUtf16Unit(text, [&](char16_t unit) { size += modifiedUtf8Size(unit); });
    return size;
}

struct Utf16Unit {
    char32_t value;
    std::size_t width;  // bytes consumed; 0 for a malformed sequence
};

// Decodes the unit at `pos`. Overlong forms stand as they are, as Java reads them.
Utf16Unit decodeModifiedUtf8Unit(std::string_view bytes, std::size_t pos) {
    const auto byteAt = [&](std::size_t offset) { return static_cast<std::uint8_t>(bytes[pos + offset]); };
    // The low six bits of the follow byte at `offset`, or -1 when it is missing
    // or not 10xxxxxx.
    const auto follow = [&](std::size_t offset) -> int {
        if (pos + offset >= bytes.size()) return -1;
        const std::uint8_t b = byteAt(offset);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    const std::uint8_t first = byteAt(0);
    if (first < 0x80) return {first, 1};
    if (first >= 0xC0 && first <= 0xDF) {
        const int second = follow(1);
        if (second < 0) return {0, 0};
        return {static_cast<char32_t>(((first & 0x1F) << 6) | second), 2};
    }
    if (first >= 0xE0 && first <= 0xEF) {
        const int second = follow(1);
        const int third = follow(2);
        if (second < 0 || third < 0) return {0, 0};
        return {static_cast<char32_t>(((first & 0x0F) << 12) | (second << 6) | third), 3};
    }
    return {0, 0};
}

// Standard UTF-8 of a scalar value (no surrogates); returns the byte count.
std::size_t putUtf8(char* out, char32_t rune) {
    if (rune < 0x80) {
        out[0] = static_cast<char>(rune);
        return 1;
    }
    if (rune < 0x800) {
        out[0] = static_cast<char>(0xC0 | (rune >> 6));
        out[1] = static_cast<char>(0x80 | (rune & 0x3F));
        return 2;
    }
    if (rune < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (rune >> 12));
        out[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (rune & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (rune >> 18));
    out[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (rune & 0x3F));
    return 4;
}

// Turns modified UTF-8 into UTF-8 within the same string. Each character's
// UTF-8 is never longer than the modified UTF-8 it came from (a six-byte pair
// becomes four bytes, C0 80 one), so writing never overtakes reading and no
// second buffer is needed. False for a malformed sequence.
bool modifiedUtf8ToUtf8InPlace(std::string& text) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < text.size()) {
        const Utf16Unit unit = decodeModifiedUtf8Unit(text, in);
        if (unit.width == 0) return false;
        in += unit.width;
        char32_t rune = unit.value;
        if (isHighSurrogate(rune) && in < text.size()) {
            const Utf16Unit next = decodeModifiedUtf8Unit(text, in);
            if (next.width == 0) return false;
            if (isLowSurrogate(next.value)) {
                rune = 0x10000 + ((rune - 0xD800) << 10) + (next.value - 0xDC00);
                in += next.width;
            }
        }
        if (isSurrogate(rune)) rune = kReplacementChar;
        out += putUtf8(text.data() + out, rune);
    }
    text.resize(out);
    return true;
}

std::span<std::uint8_t> writableBytes(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// ---- Announcements ----

bool validAnnouncementTexts(std::string_view id, std::string_view name) {
    const std::size_t idUnits = javaLength(id);
    const std::size_t nameUnits = javaLength(name);
    return idUnits >= 1 && idUnits <= kMaxIDUnits && nameUnits >= 1 && nameUnits <= kMaxNameUnits;
}

// ---- File names ----

bool isReservedInFileNames(char32_t rune) {
    constexpr std::string_view kReserved = "/\\:*?\"<>|";
    return rune < 0x80 && kReserved.find(static_cast<char>(rune)) != std::string_view::npos;
}

// Step 1 of SafeFileName: unsafe characters to "_", invalid bytes to U+FFFD.
std::string replaceUnsafeCharacters(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const DecodedRune decoded = decodeRune(name, pos);
        if (isControl(decoded.rune) || isFormat(decoded.rune) || isReservedInFileNames(decoded.rune)) {
            cleaned += '_';
        } else if (decoded.rune == kReplacementChar) {
            appendUtf8(cleaned, kReplacementChar);
        } else {
            cleaned.append(name.substr(pos, decoded.width));
        }
        pos += decoded.width;
    }
    return cleaned;
}

// Cuts a name of more than kMaxFileNameRunes characters to exactly that many,
// keeping a short extension.
std::string shortenKeepingExtension(std::string_view name) {
    std::string_view extension;
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        extension = name.substr(dot);
        if (javaLength(extension) > kMaxExtensionUnits) extension = {};
    }
    std::string shortened(firstRunes(name, kMaxFileNameRunes - runeCount(extension)));
    shortened += extension;
    return shortened;
}

// ---- Transfer ----

constexpr std::size_t kFrameSize = kChunkLengthSize + kMaxChunk;
constexpr std::size_t kTrailerSize = kChunkLengthSize + std::tuple_size_v<Sha256Digest>;
// Buffers in the ring once the work runs aside: one being filled, the others
// waiting for the hashing and the output.
constexpr std::size_t kRingBuffers = 4;

// The buffer a side moves a transfer's bytes through, the SHA-256 of the
// payloads in it, and their way out (to the connection or the file). The
// first kHashAsideAfter bytes are hashed and written in place, as they
// arrive; after that the hashing and the output each run on a lane of their
// own (HashPipeline, Lane) beside the filling, and the one buffer becomes a
// ring: once the caller is done filling a buffer, the next one is handed out
// as soon as its earlier bytes are hashed and out. So small files cost no
// thread hand-over, and a large one goes at the pace of the slowest of the
// filling, the hashing and the output rather than of their sum. Both lanes
// read the same bytes, which stay where they are: the digest is over the very
// bytes that went out.
class HashedBuffers {
public:
    explicit HashedBuffers(std::size_t size) : size_(size) {
        buffers_[0] = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    }

    std::uint8_t* buffer() const { return buffers_[current_].get(); }
    // Adds `payload`, which lies in buffer() and stays unchanged until next().
    void hash(std::span<const std::uint8_t> payload) {
        if (hashing_) {
            hashing_->add(payload);
        } else {
            digest_.update(payload);
        }
        hashed_ += payload.size();
    }
    // Sends bytes of buffer() out: `write()` (an IoResult) runs after the
    // outputs emitted before, here or on the output lane, and `settle(result)`
    // gets its result on this thread, in order, at once or by a later emit(),
    // next() or drain(). Once a write failed, the later ones write nothing
    // and report no bytes.
    template <class Write, class Settle>
    void emit(Write write, Settle settle) {
        if (!output_) {
            settle(guarded(write));
            return;
        }
        // The oldest output settles first when all the slots are taken.
        if (pendingCount_ == kPendingSlots) {
            output_->waitDone(pending_[pendingFirst_].job);
            settleUpTo(pending_[pendingFirst_].job);
        }
        Pending& slot = pending_[(pendingFirst_ + pendingCount_++) % kPendingSlots];
        slot.job = output_->posted() + 1;
        slot.settle = std::move(settle);
        output_->post([this, write = std::move(write), result = &slot.result] { *result = guarded(write); });
    }
    // The caller is done filling buffer(): it may be refilled, or the next
    // one in the ring takes its place once its earlier bytes are hashed and
    // out.
    void next() {
        if (finished_) return;
        if (!triedAside_ && hashed_ >= kHashAsideAfter) goAside();
        if (!aside()) return;
        marks_[current_] = {hashing_ ? hashing_->mark() : 0, output_ ? output_->posted() : 0};
        current_ = (current_ + 1) % kRingBuffers;
        // A buffer not yet free: wait until the one after it is free too, so
        // that the lanes, which keep at their work meanwhile, wake this
        // thread once for two buffers.
        const Marks& oldest = marks_[current_];
        const bool free = (!hashing_ || hashing_->hashed(oldest.hashed)) && (!output_ || output_->hasDone(oldest.out));
        const Marks& awaited = free ? oldest : marks_[(current_ + 1) % kRingBuffers];
        if (hashing_) hashing_->waitHashed(awaited.hashed);
        if (output_) {
            output_->waitDone(awaited.out);
            settleUpTo(awaited.out);
        }
    }
    // Waits for every output emitted so far, and settles them.
    void drain() {
        if (!output_) return;
        output_->waitDone(output_->posted());
        settleUpTo(output_->posted());
    }
    Sha256Digest finish() {
        finished_ = true;
        if (hashing_) hashing_->finish();
        return digest_.finish();
    }

private:
    // Outputs on the lane not yet settled, at most; a peer's tiny chunks may
    // make many per buffer.
    static constexpr std::size_t kPendingSlots = 16;

    struct Pending {
        std::uint64_t job = 0;  // the output lane's count once it has run
        IoResult result;
        std::function<void(const IoResult&)> settle;
    };
    struct Marks {
        std::uint64_t hashed = 0;
        std::uint64_t out = 0;
    };

    bool aside() const { return hashing_ || output_; }

    template <class Write>
    IoResult guarded(const Write& write) {
        if (failed_) return {0, Error()};
        IoResult r = write();
        if (r.err) failed_ = true;
        return r;
    }

    void settleUpTo(std::uint64_t done) {
        while (pendingCount_ > 0 && pending_[pendingFirst_].job <= done) {
            Pending& oldest = pending_[pendingFirst_];
            oldest.settle(oldest.result);
            oldest.settle = nullptr;
            pendingFirst_ = (pendingFirst_ + 1) % kPendingSlots;
            --pendingCount_;
        }
    }

    void goAside() {
        triedAside_ = true;
        hashing_.emplace(digest_);
        // Without a thread of its own a stage stays in place.
        if (!hashing_->aside()) hashing_.reset();
        output_.emplace();
        if (!output_->aside()) output_.reset();
        if (!aside()) return;
        for (std::size_t i = 1; i < kRingBuffers; ++i) {
            buffers_[i] = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
        }
    }

    const std::size_t size_;
    Sha256 digest_;
    std::array<std::unique_ptr<std::uint8_t[]>, kRingBuffers> buffers_;
    std::array<Marks, kRingBuffers> marks_{};
    std::size_t current_ = 0;
    std::uint64_t hashed_ = 0;
    bool triedAside_ = false;
    bool finished_ = false;
    bool failed_ = false;  // touched only by whichever thread runs the outputs
    std::array<Pending, kPendingSlots> pending_;
    std::size_t pendingFirst_ = 0;
    std::size_t pendingCount_ = 0;
    // Declared last: they end, and let go of the digest, the buffers and the
    // outputs, first.
    std::optional<HashPipeline> hashing_;
    std::optional<Lane> output_;
};

// The sending side's frames, gathered into one buffer and written a block at
// a time: each chunk's length field sits in front of its payload, which is
// read from the file straight into place, so no payload is ever copied here
// and the connection sees few, large writes. A block leaves when it holds
// kChunksPerBlock chunks, or once gathering it has taken kMaxHold (a slow
// source still reaches the receiver chunk by chunk).
class SendBlock {
public:
    SendBlock(Writer& writer, const Progress& progress, detail::Clock clock)
        : writer_(writer), progress_(progress), clock_(clock), buffers_(kChunksPerBlock * kFrameSize + kTrailerSize) {}

    // Called before each read: sends the block when it is full or has taken
    // kMaxHold to gather since the read of its first chunk began.
    Error makeRoom() {
        if (count_ == 0) {
            startedAt_ = clock_();
            return {};
        }
        if (count_ < kChunksPerBlock && clock_() - startedAt_ < detail::kMaxHold) return {};
        Error err = send();
        // The next read starts the next block: one slow read must not leave
        // every later block at a single chunk.
        startedAt_ = clock_();
        return err;
    }
    // Where the next chunk's payload is to be read.
    std::span<std::uint8_t> nextPayload() const { return {buffers_.buffer() + used_ + kChunkLengthSize, kMaxChunk}; }
    // Takes the `length` bytes just read into nextPayload() as a chunk, and
    // hashes them.
    void addChunk(std::size_t length) {
        buffers_.hash(nextPayload().first(length));
        putUint32(buffers_.buffer() + used_, static_cast<std::uint32_t>(length));
        lengths_[count_++] = static_cast<std::uint32_t>(length);
        used_ += kChunkLengthSize + length;
    }
    // Sends what is held, then returns `err`, or the write's own error.
    WriteFileResult stop(Error err) {
        send();
        buffers_.drain();
        if (err_) return {sent_, err_};
        return {sent_, std::move(err)};
    }
    // Sends what is held followed by the end marker and the digest.
    WriteFileResult finish() {
        const Sha256Digest digest = buffers_.finish();
        putUint32(buffers_.buffer() + used_, 0);
        std::ranges::copy(digest, buffers_.buffer() + used_ + kChunkLengthSize);
        used_ += kTrailerSize;
        send();
        buffers_.drain();
        return {sent_, err_};
    }
    // Data bytes of the chunks that went out whole.
    std::uint64_t sent() const { return sent_; }

private:
    // Writes the block, here or beside the reading; returns the first write
    // error known so far.
    Error send() {
        if (used_ > 0) {
            const std::span<const std::uint8_t> block(buffers_.buffer(), used_);
            buffers_.emit([&writer = writer_, block] { return writeCounted(writer, block); },
                          [this, lengths = lengths_, count = count_](const IoResult& r) { settle(r, lengths, count); });
        }
        count_ = 0;
        used_ = 0;
        buffers_.next();
        return err_;
    }

    // Progress reports each chunk of a block that went out whole.
    void settle(const IoResult& r, const std::array<std::uint32_t, kChunksPerBlock>& lengths, std::size_t count) {
        if (err_) return;
        std::size_t end = 0;
        for (std::size_t i = 0; i < count; ++i) {
            end += kChunkLengthSize + lengths[i];
            if (end > r.n) break;
            sent_ += lengths[i];
            if (progress_) progress_(sent_);
        }
        err_ = r.err;
    }

    Writer& writer_;
    const Progress& progress_;
    const detail::Clock clock_;
    HashedBuffers buffers_;
    std::array<std::uint32_t, kChunksPerBlock> lengths_{};
    std::size_t count_ = 0;
    std::size_t used_ = 0;
    std::uint64_t sent_ = 0;
    Error err_;  // the first write error
    SteadyClock::time_point startedAt_;
};

constexpr std::size_t kDigestSize = std::tuple_size_v<Sha256Digest>;
// The most whole payloads gathered into one write; a peer that sends tiny
// chunks gets its block written in several.
constexpr std::size_t kMaxGathered = 64;

// The receiving side of a transfer's body. Each read takes as much as the
// connection has, up to kReceiveBlock bytes, and the frames are parsed where
// they landed: a payload is hashed in place once whole, and the whole
// payloads go to the writer together in one gathered write that skips their
// length fields. No payload is copied here, and the connection is read in few,
// large reads (each of which also means one acknowledgement less for the
// peer). A payload that runs past kReceiveBlock is completed in the room kept
// behind it, together with the next length field; then the buffer starts
// over.
class BodyReceiver {
public:
    BodyReceiver(Reader& reader, Writer& writer, const Progress& progress, std::uint64_t limit)
        : reader_(reader), writer_(writer), progress_(progress), limit_(limit), buffers_(kCapacity) {}

    ReadBodyResult run() {
        for (;;) {
            if (used_ >= kReceiveBlock && !payloadUnderway()) {
                writeWhole();
                buffers_.next();
                if (err_) return {written_, err_};
                used_ = 0;
                payloadAt_ = 0;
            }
            const std::size_t end = used_ < kReceiveBlock ? kReceiveBlock : payloadAt_ + length_ + kChunkLengthSize;
            const IoResult got = reader_.read({buffers_.buffer() + used_, end - used_});
            if (Error err = parse(used_ + std::min(got.n, end - used_))) return fail(std::move(err));
            if (digestHave_ == kDigestSize) return finish();
            if (got.err) return fail(endAfter(partOfItem(), got.err));
        }
    }

private:
    // A block of frames, and room to finish a payload that starts right
    // before its end, with the length field after it.
    static constexpr std::size_t kCapacity = kReceiveBlock + kMaxChunk + kChunkLengthSize;
    enum class Item { length, payload, digest };

    bool payloadUnderway() const { return item_ == Item::payload && have_ > 0; }

    // How much of the item being read has arrived.
    std::size_t partOfItem() const {
        switch (item_) {
            case Item::length: return fieldHave_;
            case Item::payload: return have_;
            case Item::digest: return digestHave_;
        }
        return 0;
    }

    // Parses the bytes that arrived, up to `to`. Bytes after the digest are
    // not the body's and are ignored.
    Error parse(std::size_t to) {
        while (used_ < to && digestHave_ < kDigestSize) {
            const std::size_t arrived = to - used_;
            if (item_ == Item::length) {
                const std::size_t n = std::min(kChunkLengthSize - fieldHave_, arrived);
                std::memcpy(field_.data() + fieldHave_, buffers_.buffer() + used_, n);
                used_ += n;
                fieldHave_ += n;
                if (fieldHave_ == kChunkLengthSize) {
                    if (Error err = startItem()) return err;
                }
            } else if (item_ == Item::payload) {
                const std::size_t n = std::min(length_ - have_, arrived);
                used_ += n;
                have_ += n;
                if (have_ == length_) {
                    if (Error err = takePayload()) return err;
                }
            } else {
                const std::size_t n = std::min(kDigestSize - digestHave_, arrived);
                std::memcpy(received_.data() + digestHave_, buffers_.buffer() + used_, n);
                used_ += n;
                digestHave_ += n;
            }
        }
        return {};
    }

    // The length field is complete: the end marker, or a chunk's length,
    // checked before anything is read for the chunk.
    Error startItem() {
        fieldHave_ = 0;
        length_ = getUint32(field_);
        if (length_ == 0) {
            item_ = Item::digest;
            return {};
        }
        if (length_ > kMaxChunk || !detail::fitsWithin(total_, length_, limit_)) return i18n::newError("error.chunk");
        item_ = Item::payload;
        payloadAt_ = used_;
        have_ = 0;
        return {};
    }

    Error takePayload() {
        const std::span<const std::uint8_t> payload(buffers_.buffer() + payloadAt_, length_);
        buffers_.hash(payload);
        whole_[gathered_++] = payload;
        total_ += length_;
        if (progress_) progress_(total_);
        item_ = Item::length;
        return gathered_ == whole_.size() ? writeWhole() : Error();
    }

    // Writes the whole payloads gathered, here or beside the reading; returns
    // the first write error known so far.
    Error writeWhole() {
        if (gathered_ > 0) {
            buffers_.emit(
                [&writer = writer_, parts = whole_, count = gathered_] {
                    return writer.writeParts(std::span(parts).first(count));
                },
                [this](const IoResult& r) {
                    if (err_) return;
                    written_ += r.n;
                    err_ = r.err;
                });
            gathered_ = 0;
        }
        return err_;
    }

    // What arrived whole before a failure still reaches the writer.
    ReadBodyResult fail(Error err) {
        writeWhole();
        buffers_.drain();
        if (err_) return {written_, err_};
        return {written_, std::move(err)};
    }

    // All data is written before the digest is compared.
    ReadBodyResult finish() {
        writeWhole();
        buffers_.drain();
        if (err_) return {written_, err_};
        if (!constantTimeEqual(received_, buffers_.finish())) return {written_, i18n::newError("error.hash")};
        return {written_, Error()};
    }

    Reader& reader_;
    Writer& writer_;
    const Progress& progress_;
    const std::uint64_t limit_;
    std::size_t used_ = 0;  // bytes of the buffer read and parsed
    Item item_ = Item::length;
    std::array<std::uint8_t, kChunkLengthSize> field_{};
    std::size_t fieldHave_ = 0;
    std::size_t length_ = 0;     // of the payload being read
    std::size_t payloadAt_ = 0;  // where it starts in the buffer
    std::size_t have_ = 0;       // how much of it arrived
    Sha256Digest received_{};
    std::size_t digestHave_ = 0;
    std::array<std::span<const std::uint8_t>, kMaxGathered> whole_;  // whole payloads not yet written
    std::size_t gathered_ = 0;
    std::uint64_t total_ = 0;    // data bytes received, checked against the limit
    std::uint64_t written_ = 0;  // of those, bytes the writer took
    Error err_;                  // the first write error
    // Declared last: its lanes have ended before the rest goes.
    HashedBuffers buffers_;
};

}  // namespace

// ---- Protocol strings ---------------------------------------------------------

std::size_t javaLength(std::string_view text) { return utf16Length(text); }

Error writeUtf(Writer& writer, std::string_view text) {
    const std::size_t size = encodedSize(text);
    if (size > kMaxStringBytes) return i18n::newError("error.protocol_string_too_long");
    std::array<std::uint8_t, 2> length;
    putUint16(length.data(), static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> encoded(size);
    std::uint8_t* out = encoded.data();
    forEachUtf16Unit(text, [&](char16_t unit) { out = putModifiedUtf8(out, unit); });
    if (Error err = writeAll(writer, length)) return err;
    return writeAll(writer, encoded);
}

Result<std::string> readUtf(Reader& reader) {
    std::array<std::uint8_t, 2> lengthField;
    if (Error err = readFull(reader, lengthField)) return err;
    std::string text(getUint16(lengthField), '\0');
    if (!text.empty()) {
        if (Error err = readFull(reader, writableBytes(text))) return err;
    }
    if (!modifiedUtf8ToUtf8InPlace(text)) return i18n::newError("error.utf");
    return text;
}

// ---- Discovery ----------------------------------------------------------------

Result<std::vector<std::uint8_t>> encodeAnnouncement(std::string_view id, std::string_view name, int port) {
    if (!validAnnouncementTexts(id, name) || port < 1 || port > 65535) {
        return i18n::newError("error.invalid_announcement");
    }
    MemoryWriter packet;
    if (Error err = writeAll(packet, kAnnouncementPrefix)) return err;
    if (Error err = writeUtf(packet, id)) return err;
    if (Error err = writeUtf(packet, name)) return err;
    std::array<std::uint8_t, 2> portField;
    putUint16(portField.data(), static_cast<std::uint32_t>(port));
    if (Error err = writeAll(packet, portField)) return err;
    if (packet.bytes().size() > kMaxPacket) return i18n::newError("error.announcement_too_long");
    return packet.bytes();
}

Result<Announcement> decodeAnnouncement(std::span<const std::uint8_t> packet) {
    if (packet.size() < kAnnouncementPrefix.size() || packet.size() > kMaxPacket ||
        !std::ranges::equal(packet.first(kAnnouncementPrefix.size()), kAnnouncementPrefix)) {
        return i18n::newError("error.unknown_discovery");
    }
    MemoryReader reader(packet.subspan(kAnnouncementPrefix.size()));
    Result<std::string> id = readUtf(reader);
    if (!id) return id.error();
    Result<std::string> name = readUtf(reader);
    if (!name) return name.error();
    std::array<std::uint8_t, 2> portField;
    if (Error err = readFull(reader, portField)) return err;
    const std::uint16_t port = getUint16(portField);
    if (!validAnnouncementTexts(*id, *name) || port == 0 || reader.remaining() != 0) {
        return i18n::newError("error.invalid_announcement");
    }
    return Announcement{std::move(id).value(), std::move(name).value(), port};
}

std::vector<std::uint8_t> request() { return {kRequestBytes.begin(), kRequestBytes.end()}; }

bool isRequest(std::span<const std::uint8_t> packet) { return std::ranges::equal(packet, kRequestBytes); }

// ---- File transfer --------------------------------------------------------------

std::string safeFileName(std::string_view name) {
    std::string safe(trimSpace(replaceUnsafeCharacters(name)));
    if (safe.empty()) return "file";
    if (safe.front() == '.') safe.insert(0, "file");
    if (runeCount(safe) > kMaxFileNameRunes) return shortenKeepingExtension(safe);
    return safe;
}

WriteFileResult writeFile(Writer& writer, std::string_view name, Reader& data, const Progress& progress) {
    return detail::writeFileWithLimit(writer, name, data, progress, kMaxFileSize, SteadyClock::now);
}

Result<std::string> readHeader(Reader& reader) {
    std::array<std::uint8_t, kTransferHeader.size()> header;
    if (Error err = readFull(reader, header)) return err;
    if (header != kTransferHeader) return i18n::newError("error.protocol");
    Result<std::string> name = readUtf(reader);
    if (!name) return name.error();
    return safeFileName(*name);
}

ReadBodyResult readBody(Reader& reader, Writer& writer, const Progress& progress) {
    return detail::readBodyWithLimit(reader, writer, progress, kMaxFileSize);
}

Error writeReply(Writer& writer, bool ok, std::string_view message) {
    const std::array<std::uint8_t, 1> status = {static_cast<std::uint8_t>(ok ? 1 : 0)};
    if (Error err = writeAll(writer, status)) return err;
    return writeUtf(writer, firstRunes(message, kMaxReplyRunes));
}

Result<std::string> readReply(Reader& reader) {
    std::array<std::uint8_t, 1> status;
    if (Error err = readFull(reader, status)) return err;
    Result<std::string> message = readUtf(reader);
    if (!message) return message.error();
    if (status[0] != 0) return message;
    return i18n::newError("error.remote", "message", std::move(message).value());
}

namespace detail {

WriteFileResult writeFileWithLimit(Writer& writer, std::string_view name, Reader& data,
                                   const Progress& progress, std::uint64_t limit, Clock clock) {
    if (Error err = writeAll(writer, kTransferHeader)) return {0, err};
    if (Error err = writeUtf(writer, safeFileName(name))) return {0, err};

    SendBlock block(writer, progress, clock);
    std::uint64_t total = 0;
    int emptyReads = 0;
    for (;;) {
        if (Error err = block.makeRoom()) return {block.sent(), err};
        const std::span<std::uint8_t> payload = block.nextPayload();
        const IoResult got = data.read(payload);
        if (got.n > payload.size()) {
            return block.stop(errorf("read reported %d bytes into a %d-byte buffer",
                                     {static_cast<std::int64_t>(got.n), static_cast<std::int64_t>(payload.size())}));
        }
        if (got.n > 0) {
            emptyReads = 0;
            if (!fitsWithin(total, got.n, limit)) return block.stop(i18n::newError("error.file_too_large"));
            block.addChunk(got.n);
            total += got.n;
        } else if (!got.err && ++emptyReads >= kMaxEmptyReads) {
            return block.stop(errNoProgress());
        }
        if (got.err) {
            if (got.err.is(errEOF())) break;
            return block.stop(got.err);
        }
    }
    return block.finish();
}

ReadBodyResult readBodyWithLimit(Reader& reader, Writer& writer, const Progress& progress,
                                 std::uint64_t limit) {
    return BodyReceiver(reader, writer, progress, limit).run();
}

}  // namespace detail
}  // namespace ambrix::wire
