// A fresh folder under the system's temporary folder for one test, removed
// with its content afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"

namespace ambrix::testsupport {

// 16 random lower-case hexadecimal digits.
inline std::string randomHex() {
    std::uint8_t random[8];
    EXPECT_FALSE(randomBytes(random));
    std::string out;
    for (std::uint8_t byte : random) {
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 15];
    }
    return out;
}

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix)
        : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + randomHex())) {
        std::error_code error;
        std::filesystem::create_directories(path_, error);
        EXPECT_FALSE(error) << error.message();
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as UTF-8 text.
    std::string text() const { return pathToUtf8(path_); }

private:
    std::filesystem::path path_;
};

// A folder inside `base` whose path is at least `length` characters long
// (beyond what Windows allows without the extended form), created.
inline std::string longFolderIn(const std::string& base, std::size_t length = 300) {
    std::string folder = base;
    for (int i = 0; folder.size() < length; ++i) folder = fs::join(folder, "a-long-folder-name-" + std::to_string(i));
    Error error = fs::createFolders(folder, fs::Access::everyone);
    EXPECT_FALSE(error) << error.text();
    return folder;
}

}  // namespace ambrix::testsupport
