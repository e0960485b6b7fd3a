// Linked into a test build of the window program: while AMBRIX_NOTICE_LOG
// names a file, every call of Shell_NotifyIconW the program makes is appended
// to that file as one JSON object per line ({"operation":…,"flags":…,"tip":…,
// "title":…,"text":…,"info_flags":…,"succeeded":…}), after it was made. What
// the user would see of the notification area cannot be observed under Wine;
// this is how an end-to-end test sees the icon and its notices.
#include <memory>

#include "app/tray_win32.h"
#include "support/json_line_log_win32.h"

namespace {

const bool installed = [] {
    std::shared_ptr<ambrix::testsupport::JsonLineLog> log =
        ambrix::testsupport::JsonLineLog::fromEnvironment(L"AMBRIX_NOTICE_LOG");
    if (!log) return false;
    ambrix::app::tray_testing::recordNotifyCalls([log](const ambrix::app::tray_testing::NotifyCall& call) {
        log->append({{"operation", call.operation},
                     {"flags", call.flags},
                     {"tip", call.tip},
                     {"title", call.title},
                     {"text", call.text},
                     {"info_flags", call.infoFlags},
                     {"succeeded", call.succeeded}});
    });
    return true;
}();

}  // namespace
