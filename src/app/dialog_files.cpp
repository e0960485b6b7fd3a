#include "app/dialog_files.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "base/fs.h"

namespace ambrix::app {
namespace {

// Joined and cleaned by the platform's rules, so that a drive root ("C:\")
// gets no second separator. A relative folder (which the dialog does not
// give) is left as joined.
std::string join(std::string_view folder, std::string_view name) {
    std::string joined = fs::join(folder, name);
    return fs::cleanAbsolutePath(joined).value_or(joined);
}

}  // namespace

std::vector<std::string> parseDialogFiles(const std::vector<char16_t>& buffer) {
    std::vector<std::string> strings;
    std::u16string_view rest(buffer.data(), buffer.size());
    while (!rest.empty()) {
        std::size_t end = rest.find(u'\0');
        std::u16string_view piece = rest.substr(0, end);
        if (piece.empty()) break;
        strings.push_back(utf16ToUtf8(piece));
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (strings.size() <= 1) return strings;

    std::vector<std::string> paths;
    paths.reserve(strings.size() - 1);
    for (std::size_t i = 1; i < strings.size(); ++i) paths.push_back(join(strings[0], strings[i]));
    return paths;
}

}  // namespace ambrix::app
