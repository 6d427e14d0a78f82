// Threads that nobody joins: the HTTP transfer that outlives its caller,
// the deadline timer, the engine's background loops.
#pragma once

#include <functional>

namespace kavelo {

// Runs fn on a new thread that is detached from its start, never detached
// afterwards. MinGW's thread library (winpthreads, under std::thread on
// Windows) gets a late detach wrong when the thread has already ended: the
// ended thread's exit still works on its record after detach has handed
// that record on to the next new thread, closing that thread's event and
// mutex; waits on condition variables then miss their wake-ups, or the
// process crashes. A thread created detached hands its record back itself.
// Throws std::system_error when no thread can be had, as std::thread does.
void StartDetachedThread(std::function<void()> fn);

}  // namespace kavelo
