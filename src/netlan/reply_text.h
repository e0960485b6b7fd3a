// The words of a failure reply. A reply's text reaches whoever sent the file,
// an Android phone or another PC, so it is one plain English sentence from
// the catalogue: never an operation's name, a temporary name or a path of
// this PC. A sender that knows the sentence shows it in its own language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambrix::netlan {

// The catalogue keys whose English texts are replies: the reasons a file was
// not saved, each a sentence without arguments.
std::span<const std::string_view> replyKeys();

// The reply for a transfer that failed with `err` after `received` data
// bytes: the English text of the catalogue sentence that tells the sender
// what happened. A sentence of the catalogue is sent as it is (its
// arguments are no paths); a failure of this PC's disk or files becomes
// "disk almost full" or "could not save"; anything else (the connection
// broke, stalled or sent what is no transfer) "did not arrive whole".
std::string replyTextFor(const Error& err, std::uint64_t received);

// The reply key whose English text is exactly `text`, if any.
std::optional<std::string_view> replyKeyOf(std::string_view text);

}  // namespace ambrix::netlan
