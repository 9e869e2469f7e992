// Synchronous calls into an event loop from other threads. A loop serves one such call at a time; other
// callers wait their turn. When the loop ends first, the caller is released with its critical error, or
// FAILURE when it has none.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/asyn_frame/event_loop.h"
#include "platform/result.h"

namespace dravex {

// Names a waiting caller. It may be kept and signalled later; once the caller has gone, that does nothing.
struct posted_call {
  uint32_t slot = 0;
  uint64_t ticket = 0;
};

// Runs the handler on the loop's thread and answers its result. The handler may use the caller's stack.
result post_and_wait(event_loop& loop, const std::function<result()>& handler);

// The same for work that may end in a later callback: the caller waits until its call is signalled, and
// the handler has returned.
result post_and_wait_for_signal(event_loop& loop, const std::function<void(posted_call)>& handler);

// Releases the caller with the code.
void signal_sevent_handle(posted_call call, result code);

}  // namespace dravex
