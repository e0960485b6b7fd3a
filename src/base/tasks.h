// Background tasks on threads that are reused: a program that starts many
// short tasks one after another (a transfer per file) should not pay for a
// new thread each time.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"

namespace ambrix {

// How long a thread whose task ended waits for another before it ends.
inline constexpr std::chrono::seconds kTaskThreadLinger{5};

// Runs `task` at once on a thread of its own: an idle thread left by an
// earlier task when there is one, else a new one. Never queues behind another
// task, so tasks may block for as long as they like. The task must not throw.
// Fails, without running the task, when the system cannot start a thread
// (resources run out); the caller refuses or ends the work it was for.
[[nodiscard]] Error startTask(std::function<void()> task);

// A std::thread started detached, or the error when the system refuses one.
[[nodiscard]] Error startDetachedThread(std::function<void()> body);

// Test hook: the next `count` calls of startTask and startDetachedThread fail
// as a system out of threads would.
void failThreadStartsForTesting(int count);

// For tests: the threads that wait for a task now, and the threads started
// for tasks since the program began.
int idleTaskThreads();
int taskThreadsStarted();

}  // namespace ambrix
