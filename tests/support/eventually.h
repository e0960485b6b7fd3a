// Waiting in tests for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/context.h"

namespace ambrix::testsupport {

// Polls `check` every `every` until it holds or `limit` passes, with a last
// look at the limit: true when it held.
inline bool eventually(const std::function<bool()>& check,
                       SteadyClock::duration limit = std::chrono::seconds(10),
                       SteadyClock::duration every = std::chrono::milliseconds(10)) {
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(every);
    }
    return check();
}

}  // namespace ambrix::testsupport
