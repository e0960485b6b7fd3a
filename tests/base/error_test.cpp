/*
 * Checks how error values are built, chained, searched and classified. Wrapping with errorf's %w
 * or with placeError puts a new message in front of a cause; is() then finds a given error in the
 * chain by identity and find() finds a link by its type, while text() gives the whole chain as one
 * message. The last test leaves chains aside and maps raw system codes to failure kinds, from a
 * table chosen per platform because each system numbers its failures differently.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

namespace ambrix {
namespace {

TEST(ErrorTest, EmptyErrorMeansNoError) {
    Error none;
    // An Error is true when it holds a failure, so EXPECT_FALSE around a call that returns one
    // means the call succeeded.
    EXPECT_FALSE(none);
    EXPECT_EQ(none.text(), "");
    EXPECT_FALSE(none.cause());
}

TEST(ErrorTest, FormattedWrapperKeepsCauseReachable) {
    Error cause = makeError("connection refused");
    Error wrapped = errorf("%s (%s): %w", {std::string_view("Ethernet"), std::string_view("198.51.100.7"), cause});
    EXPECT_EQ(wrapped.text(), "Ethernet (198.51.100.7): connection refused");
    EXPECT_EQ(wrapped.cause(), cause);
    EXPECT_TRUE(wrapped.is(cause));
    EXPECT_FALSE(wrapped.is(makeError("connection refused"))) << "identity, not text, decides";
    // Two levels deep: is() has to look past the direct cause, wrapped, to reach the first error.
    Error outer = errorf("outer: %w", {wrapped});
    EXPECT_TRUE(outer.is(cause));
}

TEST(ErrorTest, PlaceReadsLikeAFormattedWrapperAndKeepsItsCause) {
    Error cause = makeError("connection refused");
    Error placed = placeError("Ethernet (198.51.100.7)", cause);
    // Compared with errorf's own output instead of a literal, so the two ways of wrapping cannot
    // drift apart.
    EXPECT_EQ(placed.text(), errorf("%s: %w", {std::string_view("Ethernet (198.51.100.7)"), cause}).text());
    EXPECT_TRUE(placed.is(cause));
    ASSERT_NE(placed.find<PlaceErrorNode>(), nullptr);
    EXPECT_EQ(placed.find<PlaceErrorNode>()->place(), "Ethernet (198.51.100.7)");
    // An empty cause still leaves a readable message instead of one that ends after the colon.
    EXPECT_EQ(placeError("Wi-Fi", Error()).text(), "Wi-Fi: <nil>");
}

TEST(ErrorTest, FormatVerbs) {
    struct Case {
        std::string_view format;
        // An initializer_list only refers to its elements. They live as long as the table because
        // it is brace-initialised in place; a Case copied somewhere longer-lived would be left
        // with dangling args.
        std::initializer_list<FormatArg> args;
        std::string want;
    };
    // A wrong format never loses the message: a string given to %d becomes %!d(BADARG), and a
    // second %s with no argument becomes %!s(MISSING), with the text around it kept.
    const Case cases[] = {
        {"file exceeds %d bytes", {std::int64_t{262144}}, "file exceeds 262144 bytes"},
        {"duplicate language code %q", {std::string_view("d\"e")}, "duplicate language code \"d\\\"e\""},
        {"100%% %s", {std::string_view("sure")}, "100% sure"},
        {"%d", {std::string_view("x")}, "%!d(BADARG)"},
        {"%s and %s", {std::string_view("one")}, "one and %!s(MISSING)"},
        {"%d", {std::int64_t{-7}}, "-7"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorf(c.format, c.args).text(), c.want) << c.format;
}

TEST(ErrorTest, FindLocatesFirstLinkOfType) {
    Error system = systemError(10054, "connection reset");
    Error wrapped = errorf("read: %w", {system});
    const SystemErrorNode* found = wrapped.find<SystemErrorNode>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code(), 10054);
    EXPECT_EQ(makeError("x").find<SystemErrorNode>(), nullptr);
}

TEST(ErrorTest, StreamSentinelsAreDistinct) {
    EXPECT_EQ(errEOF().text(), "EOF");
    EXPECT_EQ(errUnexpectedEOF().text(), "unexpected EOF");
    EXPECT_FALSE(errEOF().is(errUnexpectedEOF()));
    // Separate calls give the same identity, so a caller can compare a returned error with
    // errEOF() without keeping a copy.
    EXPECT_TRUE(errEOF().is(errEOF()));
}

// The codes each system reports for the failures users meet most; any other
// code stays unnamed.
TEST(ErrorTest, FailureKindsOfTheSystemsCodes) {
    struct Case {
        long code;
        FailureKind kind;
    };
    // Several codes may share one kind, as EPIPE and ECONNRESET do. The rows expecting other
    // include real failures, such as an address in use, to show that an unlisted code falls
    // through and is not forced into a near match.
    const Case cases[] = {
#ifdef _WIN32
        {WSAECONNREFUSED, FailureKind::connectionRefused},
        {WSAECONNRESET, FailureKind::connectionReset},
        {WSAECONNABORTED, FailureKind::connectionReset},
        {WSAETIMEDOUT, FailureKind::timedOut},
        {WSAEHOSTUNREACH, FailureKind::unreachable},
        {WSAENETUNREACH, FailureKind::unreachable},
        {ERROR_FILE_NOT_FOUND, FailureKind::notFound},
        {ERROR_PATH_NOT_FOUND, FailureKind::notFound},
        {ERROR_ACCESS_DENIED, FailureKind::accessDenied},
        {ERROR_DISK_FULL, FailureKind::diskFull},
        {ERROR_HANDLE_DISK_FULL, FailureKind::diskFull},
        {1295, FailureKind::diskFull},
        {ERROR_SHARING_VIOLATION, FailureKind::other},
        {WSAEADDRINUSE, FailureKind::other},
#else
        {ECONNREFUSED, FailureKind::connectionRefused},
        {ECONNRESET, FailureKind::connectionReset},
        {EPIPE, FailureKind::connectionReset},
        {ETIMEDOUT, FailureKind::timedOut},
        {EHOSTUNREACH, FailureKind::unreachable},
        {ENETUNREACH, FailureKind::unreachable},
        {ENOENT, FailureKind::notFound},
        {EACCES, FailureKind::accessDenied},
        {EPERM, FailureKind::accessDenied},
        {ENOSPC, FailureKind::diskFull},
        {EDQUOT, FailureKind::diskFull},
        {EADDRINUSE, FailureKind::other},
        {EINVAL, FailureKind::other},
#endif
        {0, FailureKind::other},
        {-1, FailureKind::other},
    };
    for (const Case& c : cases) EXPECT_EQ(failureKind(c.code), c.kind) << c.code;
}

}  // namespace
}  // namespace ambrix
