// An event loop on a thread of its own. The core and the manager each run one. Every function here may be
// called from any thread, except that a loop cannot start, stop or wait for itself.
#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"

namespace dravex {

struct loop_state;

// The hooks run on the loop's thread, and each may be empty. By the time `uninit` or `abandon` runs, the
// reactors stand still: buffers may be freed and descriptors closed, but nothing is called back any more.
struct loop_options {
  bool with_reactors = false;
  std::function<result()> init;   // before the first turn; a failure fails the start
  std::function<void()> uninit;   // after a requested stop
  std::function<void()> abandon;  // in place of `uninit`, when the loop dies of an error
};

// Stops its thread when it is destroyed.
class event_loop {
 public:
  event_loop();
  ~event_loop();

  [[nodiscard]] loop_state& state() const { return *state_; }

 private:
  std::unique_ptr<loop_state> state_;
};

// Waits until the loop runs or has failed to start. ALREADY_OG_INIT while it runs or stops.
result start_asyn_frame(event_loop& loop, loop_options options);

// Waits for the thread's end. Harmless when the loop has died or never ran.
void stop_asyn_frame(event_loop& loop);

[[nodiscard]] bool is_asyn_frame_running(const event_loop& loop);
[[nodiscard]] bool is_loop_thread(const event_loop& loop);

// The fatal error of the loop or of one of its reactors. It stays until the owner sets SUCCESS.
void set_critical_error(event_loop& loop, result code);
result get_critical_error(const event_loop& loop);

// Queues a function for the loop's thread, waiting while sixteen others are queued. A loop that does not run
// answers its critical error, or FAILURE when it has none. A function that throws kills the loop.
result post_message_from_other_thread(event_loop& loop, std::function<void()> function);

// The same, but QUEUE_NO_ROOM at once where the other would wait: for a thread that the loop itself may be
// waiting for.
result try_post_message_from_other_thread(event_loop& loop, std::function<void()> function);

}  // namespace dravex
