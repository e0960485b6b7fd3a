// The words of failure replies: plain catalogue sentences, never this PC's
// paths or system calls, and known again on the sending side.
#include "netlan/reply_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error.h"
#include "i18n/catalog.h"
#include "i18n/message.h"
#include "netlan/stream.h"
#include "wire/protocol.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrix::netlan {
namespace {

// Builds the error a failed system call gives on the platform at hand: the disk-full code or the
// access-denied one, with the operation and the path in its text.
Error systemFailure(const char* operation, const char* path, bool noSpace) {
#ifdef _WIN32
    return operationError(operation, path, noSpace ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
#else
    return operationError(operation, path, noSpace ? ENOSPC : EACCES);
#endif
}

TEST(ReplyTextTest, EveryFailureIsOnePlainSentence) {
    // The user's folder name in this path is what the search at the end of the loop looks for in
    // each reply.
    const std::string secret = "/home/anna/Downloads/Ambrix/.photo.jpg.partial";
    struct Case {
        const char* what;
        Error error;
        // The bytes received before the failure. They can change the sentence: the same
        // error.chunk at 100 bytes is reported as such, but at 10 bytes below kMaxFileSize it
        // means that the file is too large.
        std::uint64_t received;
        std::string reply;
    };
    // For wrapped errors the cause can outrank the outer key: error.file_save around a full disk
    // gives the disk sentence, while error.file_create around a denied access gives the general
    // one. The stall and the reset are different errors with one reply, and the reset's address is
    // not passed on.
    const Case cases[] = {
        {"declined", i18n::newError("receive.reply_declined"), 0, "The receiver declined the files."},
        {"the reserve", i18n::newError("receive.reply_disk_full"), 0, "The receiver\u2019s disk is almost full."},
        {"the disk full while writing", i18n::wrapError("error.file_save", systemFailure("write", secret.c_str(), true)),
         100, "The receiver\u2019s disk is almost full."},
        {"a file that cannot be created",
         i18n::wrapError("error.file_create", systemFailure("open", secret.c_str(), false)), 0,
         "The receiver could not save the file."},
        {"names used up", i18n::newError("error.file_names_full"), 0, i18n::builtinEnglish().t("error.file_names_full")},
        {"a damaged file", i18n::newError("error.hash"), 5000, i18n::builtinEnglish().t("error.hash")},
        {"a chunk too large", i18n::newError("error.chunk"), 100, i18n::builtinEnglish().t("error.chunk")},
        {"a chunk beyond the limit", i18n::newError("error.chunk"), wire::kMaxFileSize - 10,
         "The file is larger than the receiver accepts."},
        {"a stall", errTimeout(), 100, "The file did not arrive whole."},
        {"a reset", makeError("read tcp 198.51.100.7:5000: connection reset by peer"), 100,
         "The file did not arrive whole."},
        {"a sentence with a number", i18n::newError("error.sender_displaced", "seconds", 7), 0,
         "Closed to make room for another sender: nothing arrived for 7 s"},
    };
    for (const Case& c : cases) {
        const std::string reply = replyTextFor(c.error, c.received);
        EXPECT_EQ(reply, c.reply) << c.what;
        EXPECT_EQ(reply.find("anna"), std::string::npos) << c.what;
    }
}

TEST(ReplyTextTest, TheSenderKnowsEachReplySentenceAgain) {
    for (std::string_view key : replyKeys()) {
        const std::string english = i18n::builtinEnglish().t(key);
        // A reply is recognised by its complete text, so a sentence with a placeholder could not
        // be matched once its value is filled in.
        EXPECT_EQ(english.find('{'), std::string::npos) << key << " takes no arguments";
        EXPECT_EQ(replyKeyOf(english), key);
    }
    // The match is exact: other wording finds no key, and neither does a known sentence with one
    // trailing space.
    EXPECT_FALSE(replyKeyOf("disk full"));
    EXPECT_FALSE(replyKeyOf("The receiver declined the files. "));
    EXPECT_FALSE(replyKeyOf(""));
}

}  // namespace
}  // namespace ambrix::netlan
