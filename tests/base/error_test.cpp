/*
 * Checks that errors behave as a chain: errorf() formats the text and links the error given to %w
 * as the cause. From there is() follows the links by identity and find() by node type, so an inner
 * error is recognised whatever text surrounds it. An empty Error converts to false and stands for
 * success.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace ambrix {
namespace {

TEST(ErrorTest, EmptyErrorMeansNoError) {
    Error none;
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
    // The cause is now two links down, from outer to wrapped to cause, so is() has to look beyond
    // the direct cause.
    Error outer = errorf("outer: %w", {wrapped});
    EXPECT_TRUE(outer.is(cause));
}

TEST(ErrorTest, FormatVerbs) {
    struct Case {
        std::string_view format;
        // Only refers to the braced values, which live as long as the cases array because its
        // elements are initialised in place. A Case copied out of that scope would be left with
        // dangling args.
        std::initializer_list<FormatArg> args;
        std::string want;
    };
    // An argument of the wrong type or a missing one is reported inside the text, as in
    // %!d(BADARG), and the rest is still formatted.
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
    EXPECT_TRUE(errEOF().is(errEOF()));
}

}  // namespace
}  // namespace ambrix
