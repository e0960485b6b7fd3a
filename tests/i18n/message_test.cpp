/*
 * Checks messages, which are a key with named arguments, and the errors that carry them. M and
 * makeMessage pair up names and values and end the process on a malformed list. NewError and
 * WrapError put a message into an Error, where findLocalError and errorKey can find it again
 * behind outer wrappers.
 */
#include "i18n/message.h"

#include <gtest/gtest.h>

#include "i18n/catalog.h"

namespace ambrix::i18n {
namespace {

TEST(MessageTest, NoPairsLeavesArgumentsAbsent) {
    Message m = M("receive.off");
    EXPECT_EQ(m.Key, "receive.off");
    // Null, not an empty map, so readers of Args must check it first.
    EXPECT_EQ(m.Args, nullptr);
}

TEST(MessageTest, LaterPairReplacesEarlier) {
    Message m = M("any.key", "n", 1, "n", 2);
    ASSERT_NE(m.Args, nullptr);
    ASSERT_EQ(m.Args->size(), 1u);
    // std::get throws on another alternative, so this also proves that an int is stored as a
    // 64-bit integer.
    EXPECT_EQ(std::get<std::int64_t>(m.Args->at("n").storage()), 2);
}

TEST(MessageDeathTest, OddItemCountStops) {
    EXPECT_DEATH(makeMessage("k", {Value("n")}), "i18n.M expects key/value pairs");
}

TEST(MessageDeathTest, NameThatIsNotTextStops) {
    // The item count is even, so the check on the name is the one that stops it.
    EXPECT_DEATH(makeMessage("k", {Value(1), Value(2)}), "i18n.M argument name must be a string");
}

TEST(LocalErrorTest, WrapErrorWithoutCauseStillCarriesErrorArgument) {
    Error err = WrapError("error.folder_mkdir", Error());
    const LocalError* local = findLocalError(err);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->Message.Args, nullptr);
    ASSERT_EQ(local->Message.Args->count("error"), 1u);
    // The number is the position in the variant, so reordering the alternatives breaks this line.
    EXPECT_TRUE(local->Message.Args->at("error").storage().index() == 7);  // an (empty) Error
    EXPECT_FALSE(err.cause());
}

TEST(LocalErrorTest, WrapErrorKeepsCauseInChain) {
    Error cause = makeError("access denied");
    Error err = WrapError("error.folder_mkdir", cause);
    EXPECT_EQ(err.cause(), cause);
    EXPECT_TRUE(err.is(cause));
    EXPECT_NE(err.text().find("access denied"), std::string::npos) << err.text();
}

TEST(LocalErrorTest, LocalErrorFoundBehindOuterWrapper) {
    Error local = NewError("error.hash");
    Error outer = errorf("Wi-Fi (203.0.113.5): %w", {local});
    EXPECT_EQ(errorKey(outer), "error.hash");
    EXPECT_EQ(errorKey(makeError("plain")), "");
}

TEST(LocalErrorTest, TextIsBuiltinEnglish) {
    EXPECT_EQ(NewError("error.file_too_large").text(), "The file exceeds the 10 GiB limit");
    EXPECT_EQ(NewError("error.remote", "message", "disk full").text(), "Receiver: disk full");
    EXPECT_EQ(NewError("no.such.key").text(), "[no.such.key]");
}

}  // namespace
}  // namespace ambrix::i18n
