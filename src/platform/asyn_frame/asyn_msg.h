// The loop's record of one posted operation or timer. Private to the frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/assert.h"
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
  std::chrono::milliseconds timeout = NO_TIMEOUT;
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

// The edges a message's state may take. Its callback returns it to idle from anywhere; nothing leaves a
// cancel except that callback, and only an idle message is handed to a reactor.
constexpr bool msg_state_may_become(msg_state from, msg_state to) {
  switch (to) {
    case msg_state::idle: return true;
    case msg_state::registered: return from == msg_state::idle;
    case msg_state::timed_out: return from == msg_state::idle || from == msg_state::registered;
    case msg_state::cancelled: return from != msg_state::cancelled;
  }
  return false;
}

inline void set_msg_state(asyn_msg& msg, msg_state to) {
  DRAVEX_ASSERT(msg_state_may_become(msg.state, to));
  msg.state = to;
}

}  // namespace dravex
