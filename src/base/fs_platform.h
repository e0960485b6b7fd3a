// Internal to the file-system layer: what each system's half gives the
// portable half.
#pragma once

#include "base/fs.h"

namespace ambrix::fs::detail {

// The portable condition of one of this system's error codes.
Condition conditionOfCode(long code);

}  // namespace ambrix::fs::detail
