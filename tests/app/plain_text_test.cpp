// Errors as the window tells them: the failures users meet most as a sentence
// with the system's own text after it, no operation name, no repeated path,
// the place of a failure kept; the program's own errors as always.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

#include <string>

#include "app/plain_text.h"
#include "i18n/catalog.h"
#include "netlan/stream.h"

namespace ambrix::app {
namespace {

#ifdef _WIN32
// The table below is written once against these names. Windows has separate number ranges for
// socket and file errors, so both kinds appear here, and plainError has to know the codes of the
// platform it runs on.
constexpr long kReset = WSAECONNRESET, kRefused = WSAECONNREFUSED, kTimedOut = WSAETIMEDOUT,
               kUnreachable = WSAEHOSTUNREACH, kNotFound = ERROR_FILE_NOT_FOUND, kDenied = ERROR_ACCESS_DENIED,
               kDiskFull = ERROR_DISK_FULL, kInUse = WSAEADDRINUSE;
#else
// On other systems both layers report errno values, so one header is enough.
constexpr long kReset = ECONNRESET, kRefused = ECONNREFUSED, kTimedOut = ETIMEDOUT, kUnreachable = EHOSTUNREACH,
               kNotFound = ENOENT, kDenied = EACCES, kDiskFull = ENOSPC, kInUse = EADDRINUSE;
#endif

// The system's error as the socket and file layers make it: the operation,
// maybe a path, and the system's own text.
Error socketError(long code, const char* operation) {
    // The code travels beside the text, and it is the code that earns a sentence: the row with
    // makeError("connection reset") has similar words but no code and comes out unchanged.
    return systemError(code, std::string(operation) + ": " + systemErrorText(code));
}

// Asks the system for its text at run time, because the wording depends on the platform and may
// depend on its language. The reason brings its own full stop, as in "The disk is full. (System
// message: ...)".
std::string withSystemText(const std::string& reason, long code) {
    return reason + " (System message: " + systemErrorText(code) + ")";
}

TEST(PlainText, FailuresUsersMeetMostAreSentencesWithTheSystemsTextAfterThem) {
    const std::string path = "/home/anna/Pictures/x.txt";
    struct Case {
        const char* what;
        Error error;
        std::string shown;
    };
    const Case cases[] = {
        {"reset", socketError(kReset, "wsasend"), withSystemText("The other device closed the connection.", kReset)},
        {"refused", socketError(kRefused, "connect"),
         withSystemText("The other device refused the connection; receiving may be off there.", kRefused)},
        {"timed out", socketError(kTimedOut, "connect"), withSystemText("The other device stopped answering.", kTimedOut)},
        {"unreachable", socketError(kUnreachable, "connect"),
         withSystemText("The other device cannot be reached from this network.", kUnreachable)},
        {"not found, the path once", operationError("stat", path, kNotFound),
         withSystemText("The file or folder does not exist.", kNotFound)},
        {"denied", operationError("open", path, kDenied), withSystemText("Access to the file or folder is denied.", kDenied)},
        {"disk full", operationError("write", path, kDiskFull), withSystemText("The disk is full.", kDiskFull)},
        {"another system failure: its text alone", socketError(kInUse, "bind"), systemErrorText(kInUse)},
        {"wrapped with technical context", errorf("dial tcp4 %s: %w", {std::string_view("198.51.100.7:39472"),
                                                                       socketError(kRefused, "connect")}),
         withSystemText("The other device refused the connection; receiving may be off there.", kRefused)},
        {"at a place: the adapter stays in front", placeError("Wi-Fi (198.51.100.1)", socketError(kUnreachable, "sendto")),
         "Wi-Fi (198.51.100.1): " + withSystemText("The other device cannot be reached from this network.", kUnreachable)},
        {"the deadline passed", errorf("read: %w", {netlan::errTimeout()}), "The other device stopped answering."},
        {"the stream ended early", errUnexpectedEOF(), "The other device closed the connection."},
        {"the program's own text", makeError("connection reset"), "connection reset"},
        {"the program's own error, its cause plainly", i18n::wrapError("error.file_save", operationError("write", path, kDiskFull)),
         "Could not save the file: " + withSystemText("The disk is full.", kDiskFull)},
        {"the program's own error under a wrapper", errorf("dial: %w", {i18n::newError("error.invalid_address")}),
         "The receiver’s network address is invalid"},
        {"no error", Error(), "unknown error"},
    };
    const i18n::Language& en = i18n::builtinEnglish();
    for (const Case& c : cases) {
        // The streamed name of the row goes into the failure report, since the loop sets no trace
        // of its own.
        EXPECT_EQ(plainError(en, c.error), c.shown) << c.what;
        // The blank in "stat " keeps the search from hitting longer words such as "status". The
        // last item is the path, so a path repeated from the error is caught too.
        for (const char* technical : {"wsasend", "stat ", "bind", "dial tcp4", path.c_str()}) {
            // Not covered by the comparison above: c.shown contains the system's text, so an
            // operation or path inside that text would stand on both sides and still compare
            // equal.
            EXPECT_EQ(plainError(en, c.error).find(technical), std::string::npos) << c.what << ": " << technical;
        }
    }
}

TEST(PlainText, MessagesTellTheirErrorsPlainlyAtAnyDepthAndInTheWindowsLanguage) {
    // The error sits two levels down: queue.stopped takes send.error as its "status", and that
    // message takes the socket error as its "error". A conversion that looked only at the outer
    // arguments would leave "wsasend: " in the text.
    const i18n::Message stopped =
        i18n::msg("queue.stopped", "name", "x.txt", "completed", 2, "status",
                  i18n::msg("send.error", "error", socketError(kReset, "wsasend")));
    const i18n::Language& en = i18n::builtinEnglish();
    // The line break after "saved." and the closing advice belong to the outer message; only the
    // innermost part is replaced by the plain sentence.
    EXPECT_EQ(plainText(en, stopped),
              "Stopped on “x.txt” after 2 saved.\nSending failed: " +
                  withSystemText("The other device closed the connection.", kReset) +
                  "\n\nUnsent files remain in the list. A file saved without confirmation may be duplicated on retry.");
    // What the command line shows stays technical.
    EXPECT_NE(en.render(stopped).find("wsasend: "), std::string::npos);
    // Texts without errors render as always.
    EXPECT_EQ(plainText(en, i18n::msg("queue.finished", "count", 3)), en.render(i18n::msg("queue.finished", "count", 3)));

    auto russian = i18n::Catalog::load("")->select("ru");
    // The sentence and the words around the system's text are translated, but the system's text
    // itself is inserted as the system gives it, whatever language the window uses.
    EXPECT_EQ(plainText(*russian, i18n::msg("send.error", "error", socketError(kRefused, "connect"))),
              "Ошибка отправки: Другое устройство отклонило подключение; возможно, приём на нём выключен. (сообщение "
              "системы: " +
                  systemErrorText(kRefused) + ")");
}

}  // namespace
}  // namespace ambrix::app
