// The findings of a test probe (a helper program that a Python end-to-end
// check runs under Wine): "key=value" lines in UTF-8, written to a file, since
// Wine's helper processes may keep a pipe open.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ambrix::testsupport {

inline std::string utf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// One line; a line break inside the value would start a key of its own.
inline std::string resultLine(std::string_view key, std::string value) {
    for (char& c : value) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return std::string(key) + "=" + value + "\n";
}

inline std::string resultLine(std::string_view key, std::wstring_view value) { return resultLine(key, utf8(value)); }

inline void writeResult(const wchar_t* path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << text;
}

}  // namespace ambrix::testsupport
