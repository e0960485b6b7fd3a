/*
 * Checks how key/value items become a Message and how errors carrying one behave: they can be
 * wrapped, found again through outer wrappers and read as English text. Malformed item lists end
 * the process, so those cases run as death tests.
 */
#include "i18n/message.h"

#include <gtest/gtest.h>

#include "i18n/catalog.h"

namespace ambrix::i18n {
namespace {

TEST(MessageTest, NoPairsLeavesArgumentsAbsent) {
    Message m = msg("receive.off");
    EXPECT_EQ(m.key, "receive.off");
    // Null, not an empty map: code reading args has to test the pointer first.
    EXPECT_EQ(m.args, nullptr);
}

TEST(MessageTest, LaterPairReplacesEarlier) {
    Message m = msg("any.key", "n", 1, "n", 2);
    ASSERT_NE(m.args, nullptr);
    ASSERT_EQ(m.args->size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(m.args->at("n").storage()), 2);
}

TEST(MessageDeathTest, OddItemCountStops) {
    // The items are one flat list of alternating names and values, so a single item is a name
    // without its value.
    EXPECT_DEATH(makeMessage("k", {Value("n")}), "i18n.M expects key/value pairs");
}

TEST(MessageDeathTest, NameThatIsNotTextStops) {
    EXPECT_DEATH(makeMessage("k", {Value(1), Value(2)}), "i18n.M argument name must be a string");
}

TEST(LocalErrorTest, WrapErrorWithoutCauseStillCarriesErrorArgument) {
    Error err = wrapError("error.folder_mkdir", Error());
    const LocalError* local = findLocalError(err);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->message.args, nullptr);
    ASSERT_EQ(local->message.args->count("error"), 1u);
    // The index is the position of Error among the alternatives of Value's storage; reordering
    // them changes this number.
    EXPECT_TRUE(local->message.args->at("error").storage().index() == 7);  // an (empty) Error
    EXPECT_FALSE(err.cause());
}

TEST(LocalErrorTest, WrapErrorKeepsCauseInChain) {
    Error cause = makeError("access denied");
    Error err = wrapError("error.folder_mkdir", cause);
    EXPECT_EQ(err.cause(), cause);
    EXPECT_TRUE(err.is(cause));
    EXPECT_NE(err.text().find("access denied"), std::string::npos) << err.text();
}

TEST(LocalErrorTest, LocalErrorFoundBehindOuterWrapper) {
    Error local = newError("error.hash");
    Error outer = errorf("Wi-Fi (203.0.113.5): %w", {local});
    // The key is found although the outermost error is a plain wrapper; a chain without a local
    // error gives an empty key.
    EXPECT_EQ(errorKey(outer), "error.hash");
    EXPECT_EQ(errorKey(makeError("plain")), "");
}

TEST(LocalErrorTest, TextIsBuiltinEnglish) {
    EXPECT_EQ(newError("error.file_too_large").text(), "The file exceeds the 10 GiB limit");
    EXPECT_EQ(newError("error.remote", "message", "disk full").text(), "Receiver: disk full");
    EXPECT_EQ(newError("no.such.key").text(), "[no.such.key]");
}

}  // namespace
}  // namespace ambrix::i18n
