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
    bool regular = false;   // a plain file, not a folder, device or pipe
    std::int64_t size = 0;  // in bytes; meaningful for a regular file only
};

// A file open for reading. Others may go on reading, writing, renaming and
// deleting it meanwhile.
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

// Opens the file at `utf8Path` for reading; the system's error
// ("open <path>: ...") when that fails. A folder may open on some systems:
// stat() tells.
Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path);

}  // namespace ambrix::storage
