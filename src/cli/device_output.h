// How `ambrix discover` (and `send`, when it must ask which receiver) writes
// one receiver: a line for people or one JSON object for scripts.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "netlan/scanner.h"

namespace ambrix::cli {

// NAME  IP:PORT  via ADAPTER (OWN IP)  id "ID", and "  added by address A"
// for a receiver found at an added address. Not yet made safe to show:
// print it through shownText.
std::string deviceLine(const netlan::Device& device);

// "+1.234 s  ": the time since the scan started, before a line of --watch.
std::string elapsedPrefix(SteadyClock::duration sinceScanStart);

// One line of compact JSON, without the line break:
//   {"id":…,"name":…,"address":…,"port":…,"interface":…,"interface_index":…,
//    "local_address":…}
// then "added_as" (the added address) for a receiver found at one, and "seconds" (since the scan started, rounded to the millisecond) last when
// `sinceScanStart` is given. Whatever the texts hold, the line is ASCII: every
// other character is a \u escape, control characters included, and bytes
// that are not UTF-8 become U+FFFD. So no text from the network can end the
// line, add a member or reach the terminal as a control sequence.
std::string deviceJson(const netlan::Device& device, std::optional<SteadyClock::duration> sinceScanStart = {});

}  // namespace ambrix::cli
