// Linked into a test build of a program: while AMBRIX_NAMING_LOG names a
// file, every named stream the file-system layer would write, and every file
// it renames by handle, is appended to that file as one JSON object per line
// ({"kind":"stream"|"rename","path":…,"target":…,"bytes":…}) instead of the
// stream reaching the disk. Wine keeps no named streams; this is how an
// end-to-end test sees that a file got its mark before it got its name.
#include <memory>

#include "base/fs.h"
#include "support/json_line_log_win32.h"

namespace {

const bool installed = [] {
    std::shared_ptr<ambrix::testsupport::JsonLineLog> log =
        ambrix::testsupport::JsonLineLog::fromEnvironment(L"AMBRIX_NAMING_LOG");
    if (!log) return false;
    ambrix::fs::testing::recordNaming([log](const ambrix::fs::testing::NamingEvent& event) {
        using Kind = ambrix::fs::testing::NamingEvent::Kind;
        log->append({{"kind", event.kind == Kind::streamWritten ? "stream" : "rename"},
                     {"path", event.path},
                     {"target", event.target},
                     {"bytes", event.bytes}});
    });
    return true;
}();

}  // namespace
