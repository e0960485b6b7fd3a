// What the test builds of the programs log for end-to-end checks to see
// (named streams, notification-area calls): one JSON object per line,
// appended to the file an environment variable names, flushed at once so a
// check may read it while the program runs. Any thread.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf.h"

namespace ambrix::testsupport {

class JsonLineLog {
public:
    // The log into the file that `variable` names; null when the variable is
    // unset or empty. A file that cannot be opened ends the program (exit 70):
    // a check would otherwise read an empty log as "nothing happened".
    static std::shared_ptr<JsonLineLog> fromEnvironment(const wchar_t* variable) {
        const wchar_t* path = _wgetenv(variable);
        if (path == nullptr || *path == L'\0') return nullptr;
        std::FILE* file = _wfopen(path, L"ab");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot open %s %s\n", fromWide(variable).c_str(), fromWide(path).c_str());
            std::exit(70);
        }
        return std::shared_ptr<JsonLineLog>(new JsonLineLog(file));
    }
    JsonLineLog(const JsonLineLog&) = delete;
    JsonLineLog& operator=(const JsonLineLog&) = delete;
    ~JsonLineLog() { std::fclose(file_); }

    void append(const nlohmann::json& line) {
        const std::string text = line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    }

private:
    explicit JsonLineLog(std::FILE* file) : file_(file) {}

    std::mutex mu_;
    std::FILE* file_;
};

}  // namespace ambrix::testsupport
