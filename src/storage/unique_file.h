// Names under which a received file is saved: safe for Windows and never
// overwriting anything.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/fs.h"

namespace ambrix::storage {

// At most this many names are tried per file: the name itself, then
// "stem (1).ext" to "stem (999).ext".
inline constexpr int kMaxNameCandidates = 1000;

// The name after the wire's SafeFileName, without trailing blanks and dots
// ("file" when nothing is left), and prefixed with "file_" when its base (the
// part before the first dot) is a reserved Windows device name: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, COM¹²³ and LPT¹²³, in any case.
std::string windowsSafeFileName(std::string_view name);

struct UniqueFile {
    fs::File file;     // open for writing (0600 where there are mode bits)
    std::string path;  // folder and name joined
    std::string name;  // the name the file got
};

// Creates a new empty file in `folder` under windowsSafeFileName(name), numbered
// "stem (i).ext" when taken. "error.file_create" wraps any failure other than an
// existing path; "error.file_names_full" when all candidates exist.
Result<UniqueFile> createUnique(std::string_view folder, std::string_view name);

}  // namespace ambrix::storage
