// Internal to the selection library: the few file-system questions a selection
// asks, answered by the platform it runs on. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ambrix::selection::detail {

// `path` (not empty, no U+0000) made absolute against the process's current
// folder by the system's rules, then cleaned lexically. Fails with the system's
// error.
Result<std::string> absolutePath(std::string_view path);

struct FileFacts {
    bool regular = false;   // a plain file: not a folder, device, pipe or the like
    std::int64_t size = 0;  // bytes; meaningful for a regular file only
};

// What stands at the absolute path `path`, symbolic links followed. Fails with
// the system's error, such as "stat /x/a.txt: No such file or directory".
Result<FileFacts> examine(const std::string& path);

}  // namespace ambrix::selection::detail
