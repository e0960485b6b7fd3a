// Linked into a test build of a program: while AMBRIX_NAMING_LOG names a
// file, every named stream the file-system layer would write, and every file
// it renames by handle, is appended to that file as one JSON object per line
// ({"kind":"stream"|"rename","path":…,"target":…,"bytes":…}) instead of the
// stream reaching the disk. Wine keeps no named streams; this is how an
// end-to-end test sees that a file got its mark before it got its name.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/utf.h"

namespace {

class NamingLog {
public:
    explicit NamingLog(std::FILE* file) : file_(file) {}
    ~NamingLog() { std::fclose(file_); }

    void append(const ambrix::fs::testing::NamingEvent& event) {
        using Kind = ambrix::fs::testing::NamingEvent::Kind;
        nlohmann::json line = {{"kind", event.kind == Kind::streamWritten ? "stream" : "rename"},
                               {"path", event.path},
                               {"target", event.target},
                               {"bytes", event.bytes}};
        const std::string text = line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    }

private:
    std::mutex mu_;
    std::FILE* file_;
};

const bool installed = [] {
    const wchar_t* path = _wgetenv(L"AMBRIX_NAMING_LOG");
    if (path == nullptr || *path == L'\0') return false;
    std::FILE* file = _wfopen(path, L"ab");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open AMBRIX_NAMING_LOG %s\n", ambrix::fromWide(path).c_str());
        std::exit(70);
    }
    auto log = std::make_shared<NamingLog>(file);
    ambrix::fs::testing::recordNaming([log](const ambrix::fs::testing::NamingEvent& event) { log->append(event); });
    return true;
}();

}  // namespace
