// Internal to the config library (and its tests): the file's JSON form, the
// generated identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config.h"

namespace ambrix::config::detail {

// The settings file's bytes: one member per line, two-space indent, "name":
// value, in the order instance_id, device_id, device_name, language,
// receive_folder (only when not empty), receiver_addresses (an array of
// strings on one line, only when not empty), the window's place (window_left,
// window_top, window_width, window_height as integers, window_maximized;
// only when known), then the flags mark_received_files,
// start_with_windows and keep_running_when_closed (true or false), then
// receive_from, receive_on_public_networks and trusted_devices (an array
// with one object per line, or [] when empty), then "}" and a line feed. Strings use
// the standard JSON escapes (\b \f \n \r \t, \u00xx for other control
// characters), and also \u003c \u003e \u0026 for < > &, \u2028 and \u2029 for
// the line and paragraph separators, and \ufffd for each byte that is not valid
// UTF-8. Everything else, DEL and non-ASCII characters included, stands as is.
std::string encodeConfig(const Config& config);

// The Config held by `bytes`. Text that is not exactly one JSON value yields an
// empty Config; only string members of a top-level object are taken (and the
// boolean members, the flags, and the integers of the window's place), matched
// by name under Unicode simple case folding, the last of duplicates winning;
// any other value (null, number, object...) leaves its field as it was.
// Invalid UTF-8 inside strings becomes U+FFFD. A leading UTF-8 byte-order
// mark is skipped (a text editor may add one). Two rarities that Go's reader
// takes are refused by this one, so they make the whole file count as not
// JSON: a "\uD800"-style escape of a lone surrogate, and a number beyond the
// range of a double, anywhere in the file.
Config decodeConfig(std::string_view bytes);
// As decodeConfig, but absent for text that is not exactly one JSON value.
// `needsRepair`, when given, tells whether the file spells receive_from in a
// way of its own or holds trusted devices that had to be dropped or mended,
// so that the file is written anew.
std::optional<Config> readConfig(std::string_view bytes, bool* needsRepair = nullptr);

// A version-4 UUID from the cryptographic random source, lower-case.
Result<std::string> newInstanceID();
// Six digits, drawn uniformly below 1,000,000 from the random source.
Result<std::string> newDeviceID();

}  // namespace ambrix::config::detail
