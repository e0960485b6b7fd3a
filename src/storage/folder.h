// The receive folder: validating, creating and proving writable the folder into
// which received files are saved.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace ambrix::storage {

// Makes `path` ready to receive files and returns it cleaned (UTF-8). The steps,
// in order, each ending the call on failure with a LocalError of that key:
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
Result<std::string> PrepareFolder(std::string_view path);

}  // namespace ambrix::storage
