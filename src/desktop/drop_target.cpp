#include "desktop/drop_target.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/utf.h"

namespace ambrix::desktop {

namespace {

// DROPFILES: the offset of the list, a point, and two 32-bit flags, the last
// saying whether the list is UTF-16.
constexpr std::size_t kDropFilesHeader = 20;
constexpr std::size_t kWideFlagAt = 16;

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

Result<std::string> dropTargetServerCommand(std::string_view executable) {
    // The same quoting rule as the menu's command.
    Result<std::string> command = contextCommand(executable);
    if (!command) return command.error();
    std::string server = "\"";
    server.append(executable).append("\" ").append(kDropTargetOption);
    return server;
}

bool isDropTargetLaunch(const std::vector<std::string>& args) {
    return !args.empty() && args.front() == kDropTargetOption;
}

std::vector<std::string> explorerLaunchArguments(std::vector<std::string> paths) {
    std::vector<std::string> args;
    args.reserve(paths.size() + 1);
    args.emplace_back("--send-from-explorer");
    for (std::string& path : paths) args.push_back(std::move(path));
    return args;
}

Result<std::vector<std::string>> dropFilePaths(std::string_view block, std::size_t most) {
    if (block.size() < kDropFilesHeader) return makeError("damaged file list");
    const std::uint32_t start = littleEndian32(block, 0);
    if (start < kDropFilesHeader || start > block.size()) return makeError("damaged file list");
    if (littleEndian32(block, kWideFlagAt) == 0) return makeError("file list not in UTF-16");
    std::vector<std::string> paths;
    std::u16string path;
    for (std::size_t at = start;; at += 2) {
        if (at + 2 > block.size()) return makeError("damaged file list");
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(block[at]) |
                                                static_cast<unsigned char>(block[at + 1]) << 8);
        if (unit != 0) {
            path.push_back(unit);
            continue;
        }
        if (path.empty()) break;  // the empty string that ends the list
        if (paths.size() < most) paths.push_back(utf16ToUtf8(path));
        path.clear();
    }
    return paths;
}

}  // namespace ambrix::desktop
