#include "netlan/reply_text.h"

#include <array>

#include "base/fs.h"
#include "i18n/catalog.h"
#include "i18n/language.h"
#include "i18n/message.h"
#include "netlan/asking.h"
#include "storage/disk_reserve.h"
#include "wire/protocol.h"

namespace ambrix::netlan {
namespace {

constexpr std::string_view kNotSaved = "receive.reply_not_saved";
constexpr std::string_view kIncomplete = "receive.reply_incomplete";
constexpr std::string_view kTooLarge = "receive.reply_too_large";

constexpr std::array<std::string_view, 9> kReplyKeys = {
    kDeclinedReply, storage::kDiskFullReply, kNotSaved, kIncomplete, kTooLarge,
    "error.file_names_full", "error.hash", "error.protocol", "error.chunk",
};

// Keys whose failures name this PC's files or system calls in their causes.
bool isFileFailure(std::string_view key) {
    return key == "error.file_create" || key == "error.file_save" || key == "error.file_write";
}

}  // namespace

std::span<const std::string_view> replyKeys() { return kReplyKeys; }

std::string replyTextFor(const Error& err, std::uint64_t received) {
    const i18n::Language& english = i18n::builtinEnglish();
    if (fs::conditionOf(err) == fs::Condition::noSpace) return english.t(storage::kDiskFullReply);
    const i18n::LocalError* local = i18n::findLocalError(err);
    if (local == nullptr) return english.t(kIncomplete);
    const std::string_view key = local->message.key;
    // A chunk beyond what is left of the limit: only near the limit, since a
    // chunk itself holds at most 64 KiB.
    if (key == "error.chunk" && received + wire::kMaxChunk > wire::kMaxFileSize) return english.t(kTooLarge);
    if (isFileFailure(key)) return english.t(kNotSaved);
    // One that wraps a lower cause carries this PC's own words in it.
    if (local->wrapped) return english.t(kNotSaved);
    // A sentence of ours whose arguments, if any, are numbers: as it is.
    return english.formatError(err);
}

std::optional<std::string_view> replyKeyOf(std::string_view text) {
    const i18n::Language& english = i18n::builtinEnglish();
    for (std::string_view key : kReplyKeys) {
        if (english.t(key) == text) return key;
    }
    return std::nullopt;
}

}  // namespace ambrix::netlan
