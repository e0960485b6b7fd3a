// The result buffer of the open-file dialog with multiple selection: either
// one full path, or the folder followed by the chosen names in it.
#pragma once

#include <string>
#include <vector>

namespace ambrix::app {

// The paths in the buffer: UTF-16 strings separated by NUL, ending at an empty
// string or at the buffer's end. One string is a single full path; with more,
// the first is the folder and each further one a file name in it, joined by
// the platform's rules and cleaned.
std::vector<std::string> parseDialogFiles(const std::vector<char16_t>& buffer);

}  // namespace ambrix::app
