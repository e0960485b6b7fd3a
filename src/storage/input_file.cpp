/*
 * Opens a file with other writers shut out and passes its bytes on only while they match a
 * snapshot taken earlier. UnchangedFileReader counts down from the snapshot's size as it reads
 * through the InputFile it borrows, which must outlive it. When the count reaches zero, it
 * compares a fresh stat() with the snapshot and reports either the end or an error.
 */
#include "storage/input_file.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/fs.h"
#include "i18n/message.h"

namespace ambrix::storage {
namespace {

class OpenInputFile final : public InputFile {
public:
    explicit OpenInputFile(fs::File file) : file_(std::move(file)) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        // An empty buffer succeeds even after close(), since this test comes first.
        if (buffer.empty()) return {};
        if (closed_.load()) return {0, closedError("read")};
        return file_.read(buffer);
    }

    Result<InputFileInfo> stat() override {
        if (closed_.load()) return closedError("stat");
        Result<fs::Facts> facts = file_.stat();
        if (!facts.ok()) return facts.error();
        return InputFileInfo{facts->kind == fs::Kind::file, facts->size,   facts->modified,
                             facts->changed,                facts->device, facts->fileNumber};
    }

    // The handle itself stays open until destruction (see the header).
    void close() override { closed_.store(true); }

private:
    Error closedError(const char* operation) const {
        return makeError(std::string(operation) + " " + file_.path() + ": file already closed");
    }

    fs::File file_;
    std::atomic<bool> closed_{false};
};

Error changed(std::string what) { return i18n::wrapError("error.file_changed", makeError(std::move(what))); }

}  // namespace

UnchangedFileReader::UnchangedFileReader(InputFile& file, const InputFileInfo& start)
    : file_(file), start_(start), remaining_(static_cast<std::uint64_t>(std::max<std::int64_t>(start.size, 0))) {}

IoResult UnchangedFileReader::read(std::span<std::uint8_t> buffer) {
    IoResult got = readFile(buffer);
    // The end of the file is not a failure, so gave() stays false for it.
    if (got.err && !got.err.is(errEOF())) given_ = got.err;
    return got;
}

IoResult UnchangedFileReader::readFile(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return {};
    if (remaining_ == 0) return {0, endCheck()};
    const bool toTheEnd = buffer.size() > remaining_;
    // With 10 bytes left, a 64-byte buffer asks for 11 and a 10-byte buffer for 10. Only the first
    // can show growth in the same read.
    const auto want = static_cast<std::size_t>(toTheEnd ? remaining_ + 1 : remaining_);
    IoResult got = file_.read(buffer.first(std::min(want, buffer.size())));
    // The extra byte arrived, so the count is 0 although the buffer was written to.
    if (got.n > remaining_) return {0, grew()};
    remaining_ -= got.n;
    if (got.err.is(errEOF())) {
        const std::uint64_t total = static_cast<std::uint64_t>(start_.size);
        return {got.n, changed("it ended after " + std::to_string(total - remaining_) + " of its " +
                               std::to_string(total) + " bytes")};
    }
    // One byte fewer came than was asked for: the last data and the result of the check go back
    // together.
    if (toTheEnd && remaining_ == 0 && !got.err) {
        endSeen_ = true;
        return {got.n, endCheck()};
    }
    return got;
}

Error UnchangedFileReader::grew() const {
    return changed("it grew beyond its " + std::to_string(start_.size) + " bytes");
}

Error UnchangedFileReader::endCheck() {
    // Reached without a short read when the file was empty or the last buffer fitted exactly, so
    // one byte is probed.
    if (!endSeen_) {
        std::uint8_t probe = 0;
        IoResult more = file_.read({&probe, 1});
        if (more.n > 0) return grew();
        if (more.err && !more.err.is(errEOF())) return more.err;
    }
    // Taken after the last read, so that it also covers writes made during the reading.
    Result<InputFileInfo> now = file_.stat();
    if (!now) return now.error();
    if (!now->unchangedSince(start_)) return changed("it was written to");
    return errEOF();
}

Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path) {
    Result<fs::File> file = fs::openForReading(utf8Path, fs::Sharing::noWriters);
    if (!file.ok()) {
        if (fs::conditionOf(file.error()) == fs::Condition::inUse) {
            return i18n::wrapError("error.file_in_use", file.error());
        }
        return file.error();
    }
    return std::unique_ptr<InputFile>(std::make_unique<OpenInputFile>(std::move(file).value()));
}

}  // namespace ambrix::storage
