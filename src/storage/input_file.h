// Files opened for reading only: the source of a file being sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace ambrix::storage {

// What the open file is, as the system sees it now.
struct InputFileInfo {
    bool regular = false;       // a plain file, not a folder, device or pipe
    std::int64_t size = 0;      // in bytes; meaningful for a regular file only
    std::int64_t modified = 0;  // the last write, in the system's own ticks
    // The last change of data or facts (st_ctime, NTFS's change time), which
    // programs do not set back as they may the modification time.
    std::int64_t changed = 0;
    // Which file this is (device and inode on POSIX; 0 on Windows, see fs::Facts).
    std::uint64_t device = 0;
    std::uint64_t fileNumber = 0;

    // Whether the file, its size and its times are as in `earlier`: a file
    // that differs was written to, however its modification time was set.
    bool unchangedSince(const InputFileInfo& earlier) const {
        return size == earlier.size && modified == earlier.modified && changed == earlier.changed &&
               device == earlier.device && fileNumber == earlier.fileNumber;
    }
};

// A file open for reading. Others may go on reading, renaming and deleting it
// meanwhile; on Windows no one may write to it (POSIX cannot forbid that).
class InputFile : public Reader {
public:
    ~InputFile() override = default;
    // Reads up to buffer.size() bytes; 0 bytes at the end of the file comes
    // with errEOF(), a failure with the system's error ("read <path>: ...").
    IoResult read(std::span<std::uint8_t> buffer) override = 0;
    // The system's error ("stat <path>: ...") when the information is unavailable.
    virtual Result<InputFileInfo> stat() = 0;
    // Any thread, idempotent: later reads and stat() fail at once. The system
    // handle itself is released on destruction, so that a read racing with
    // close() never touches a handle number the system has handed out again.
    virtual void close() = 0;
};

// Reads an open file exactly as it was when `start` was taken: its size in
// bytes, then the end. A file that ends early, has more, or was written to
// meanwhile (its size, identity, modification or change time differ at the
// end; a program that rewrites in place and sets the modification time back
// still moves the change time) fails the read with error.file_changed, so that
// a transfer ends without its digest and the receiver keeps nothing. Where
// the caller's buffer holds more than is left, the last read asks for one
// byte more: stopping short at the expected end, it has met the end, and the
// check at the end is the information alone, with no read of its own.
class UnchangedFileReader final : public Reader {
public:
    UnchangedFileReader(InputFile& file, const InputFileInfo& start);

    IoResult read(std::span<std::uint8_t> buffer) override;
    // Whether `err` came from the file rather than from the one reading it.
    bool gave(const Error& err) const { return given_ && err.is(given_); }

private:
    IoResult readFile(std::span<std::uint8_t> buffer);
    // Nothing more to read, and the file as it was at the start: errEOF().
    Error endCheck();
    Error grew() const;

    InputFile& file_;
    const InputFileInfo start_;
    std::uint64_t remaining_;
    bool endSeen_ = false;  // a read stopped short at the expected end
    Error given_;           // the last failure this reader returned
};

// Opens the file at `utf8Path` for reading, never waiting (a FIFO opens at
// once); the system's error ("open <path>: ...") when that fails, and
// error.file_in_use wrapping it when another program has the file open for
// writing (Windows). A folder or FIFO may open: stat() tells.
Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path);

}  // namespace ambrix::storage
