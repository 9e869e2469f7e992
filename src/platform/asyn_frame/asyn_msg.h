// The loop's record of one posted operation or timer. Private to the frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/asyn_frame/messages.h"
#include "platform/asyn_frame/timer_wheel.h"

namespace dravex {

enum class msg_state : uint8_t {
  idle,        // a timer, or any message during its callback
  registered,  // a reactor has it
  cancelled,
  timed_out,
};

struct asyn_msg {
  // Loop thread only.
  msg_handler handler;
  msg_id id = NO_MESSAGE;
  uint32_t timeout_ms = NO_TIMEOUT;
  int callbacks_left = 0;
  timer_slot slot = NO_TIMER_SLOT;
  bool is_armed = false;          // waits for its operation or its time
  bool cancel_requested = false;  // the cancel came when the message was no longer armed
  int reactor_refs = 0;  // hand-backs still to come: one for the operation, one for each cancel notice
  bool was_delivered = false;
  uint64_t posted_time = 0;
  size_t pending = 0;

  // The reactor's from the registration until the last hand-back.
  msg_info info;
  result outcome = SUCCESS;
  bool has_run = false;

  // Written by the loop; a reactor reads it to give up early.
  std::atomic<msg_state> state = msg_state::idle;

  [[nodiscard]] bool is_wanted() const { return state == msg_state::registered; }
};

}  // namespace dravex
