// The ordered list of files chosen for sending. Whatever paths arrive (the file
// dialog, the command line, another instance) become canonical absolute paths
// of regular files; repeats of listed paths are dropped, and every refused path
// is reported with its reason. Used only on the GUI thread; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::selection {

// No list holds more files than this, whatever limit the caller gives.
inline constexpr int kMaxFiles = 1000;
// The largest file accepted, inclusive: 10 GiB.
inline constexpr std::int64_t kMaxFileSize = std::int64_t{10} << 30;

// One refused path.
struct Rejection {
    // The path as received when it was refused before it could be made
    // absolute; otherwise its canonical absolute form.
    std::string path;
    // A LocalError keyed queue.invalid_path, queue.limit_error {count: 1000},
    // error.not_file or error.file_too_large, or the system's own error.
    Error err;
};

struct AddResult {
    int added = 0;
    int repeats = 0;                   // paths whose key was already listed
    std::vector<Rejection> rejections; // in the order of the input
};

// The identity of a path in a list: the path in full Unicode lower case (each
// character's lower-case mapping, U+0130 becoming "i" plus U+0307), so that
// paths differing only in letter case are one file. Bytes that are not valid
// UTF-8 are kept as they are, so two distinct POSIX names never share a key.
std::string pathKey(std::string_view path);

// `path` made absolute against this process's current folder and cleaned, as
// AddLimit does in step 2; queue.invalid_path for an empty path or one holding
// U+0000, else the system's error when it cannot be made absolute.
Result<std::string> absolutePath(std::string_view path);

class Files {
public:
    // Adds each path in order, as long as the list holds fewer than
    // min(kMaxFiles, limit) paths (a negative limit counts as 0):
    //  1. empty or holding U+0000: rejected as given, queue.invalid_path;
    //  2. made absolute against the current folder and cleaned lexically (no
    //     "." or "..", one separator style, no repeated or trailing separator);
    //     failure: rejected as given with the system's error;
    //  3. already listed (by pathKey): counted as a repeat, even when full;
    //  4. list full: rejected, queue.limit_error {count: 1000};
    //  5. looked up with links followed: the system's error when that fails,
    //     error.not_file for anything but a regular file, error.file_too_large
    //     above kMaxFileSize;
    //  6. otherwise appended in its own letter case.
    // A rejected path leaves no trace and is examined afresh next time.
    AddResult addLimit(const std::vector<std::string>& paths, std::int64_t limit);
    // Removes the path at `index`; false, changing nothing, outside the list.
    bool remove(std::int64_t index);
    // Empties the list; every earlier path may be added again.
    void clear();
    int len() const { return static_cast<int>(paths_.size()); }
    const std::vector<std::string>& paths() const { return paths_; }
    // The size of each listed file when it was added, in the order of Paths.
    const std::vector<std::int64_t>& sizes() const { return sizes_; }

private:
    // The size of `canonical` (not a repeat) when it may join the list, else
    // why not.
    Result<std::int64_t> admittedSize(const std::string& canonical, int effectiveLimit) const;

    std::vector<std::string> paths_;
    std::vector<std::int64_t> sizes_;
    std::unordered_set<std::string> seen_;  // pathKey of every entry of paths_
};

}  // namespace ambrix::selection
