// Linked into a test build of the window program: while AMBRIX_NOTICE_LOG
// names a file, every call of Shell_NotifyIconW the program makes is appended
// to that file as one JSON object per line ({"operation":…,"flags":…,"tip":…,
// "title":…,"text":…,"info_flags":…,"succeeded":…}), after it was made. What
// the user would see of the notification area cannot be observed under Wine;
// this is how an end-to-end test sees the icon and its notices.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tray_win32.h"
#include "base/utf.h"

namespace {

const bool installed = [] {
    const wchar_t* path = _wgetenv(L"AMBRIX_NOTICE_LOG");
    if (path == nullptr || *path == L'\0') return false;
    std::FILE* file = _wfopen(path, L"ab");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open AMBRIX_NOTICE_LOG %s\n", ambrix::fromWide(path).c_str());
        std::exit(70);
    }
    // Only the GUI thread calls the notification area.
    auto log = std::shared_ptr<std::FILE>(file, std::fclose);
    ambrix::app::tray_testing::recordNotifyCalls([log](const ambrix::app::tray_testing::NotifyCall& call) {
        nlohmann::json line = {{"operation", call.operation}, {"flags", call.flags},   {"tip", call.tip},
                               {"title", call.title},         {"text", call.text},     {"info_flags", call.infoFlags},
                               {"succeeded", call.succeeded}};
        const std::string text = line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
        std::fwrite(text.data(), 1, text.size(), log.get());
        std::fflush(log.get());
    });
    return true;
}();

}  // namespace
