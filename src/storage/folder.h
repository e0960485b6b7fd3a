// The receive folder: validating, creating and proving writable the folder into
// which received files are saved.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace ambrix::storage {

// A receive folder that PrepareFolder has accepted: its cleaned absolute path
// (UTF-8). Only PrepareFolder makes one, so holding one means the folder passed
// every check at that moment; it is not checked again. Copies, and an object
// moved from, keep the path: there is no move that would leave it empty.
class PreparedFolder {
public:
    PreparedFolder(const PreparedFolder&) = default;
    PreparedFolder& operator=(const PreparedFolder&) = default;

    const std::string& path() const { return path_; }

    friend bool operator==(const PreparedFolder&, const PreparedFolder&) = default;

private:
    friend Result<PreparedFolder> prepareFolder(std::string_view path);
    explicit PreparedFolder(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

// Makes `path` ready to receive files and returns it as a PreparedFolder that
// holds the cleaned path (UTF-8). The steps, in order, each ending the call on
// failure with a LocalError of that key:
//  1. White space is trimmed from both ends; nothing left: error.folder_empty.
//  2. A U+0000 anywhere: error.folder_invalid.
//  3. Not absolute (Windows: a drive letter and a separator, or a share
//     \\server\share; POSIX: a leading "/"): error.folder_absolute.
//  4. The path is cleaned lexically ("." and ".." resolved, never above the
//     root; repeated and trailing separators dropped; on Windows every separator
//     becomes "\").
//  5. A missing folder is created with all missing parents (0755 on POSIX); any
//     failure to create or to look it up: error.folder_mkdir wrapping the cause.
//  6. Something that is not a folder: error.folder_not_directory; nothing is
//     written then.
//  7. A new empty file ".ambrix-write-test-" + 16 random hex digits is created
//     exclusively in the folder (failure: error.folder_unwritable wrapping the
//     cause), then closed and deleted, both always attempted: a close failure is
//     error.folder_unwritable, otherwise a delete failure error.folder_cleanup,
//     each wrapping the system error.
// Causes are system errors with the platform's own text, such as
// "open /x/.ambrix-write-test-0123456789abcdef: Permission denied". Folders made
// in step 5 stay even when a later step fails. Each call does the whole check
// again; nothing is cached.
Result<PreparedFolder> prepareFolder(std::string_view path);

}  // namespace ambrix::storage
