// Files created new in the receive folder: exclusive creation, writing through
// the Writer interface, deletion of what must not stay.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace ambrix::storage {

// A file open for writing only. Closes itself on destruction if close() was not
// called; close() reports the error that a plain destruction would swallow.
class OutputFile : public Writer {
public:
    ~OutputFile() override = default;
    // Closes the file; later writes fail. Calling it again returns the empty Error.
    virtual Error close() = 0;
};

struct CreatedFile {
    std::unique_ptr<OutputFile> file;  // null when creation failed
    bool alreadyExists = false;        // something is at the path already
    Error err;                         // why creation failed, when it did
};

// Creates the file at `path` (UTF-8) exclusively: it fails, with alreadyExists
// set, when anything exists there. Permission bits 0600 where the file system
// has them.
CreatedFile createExclusive(std::string_view path);

// Deletes the file at `path`; the system's error when that fails.
Error removeFile(std::string_view path);

// `folder` joined with `name` by the platform's separator.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace ambrix::storage
