// The messages of one run of a loop, from their posting to their last callback. While a pump lives, it is the
// one that messages.h posts to on its thread. Private to the frame; loop thread only.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>

#include "platform/asyn_frame/reactor_set.h"
#include "platform/memory/slab.h"

namespace dravex {

// Posts and cancels wait in one queue until the next drain, so that they take effect in their order.
struct msg_request {
  enum class action { arm, cancel, cancel_socket };

  action what;
  msg_id id = NO_MESSAGE;
  int socket = NO_DESCRIPTOR;
};

struct message_pump {
  explicit message_pump(loop_signals& owner);
  message_pump(const message_pump&) = delete;
  message_pump& operator=(const message_pump&) = delete;
  ~message_pump();

  loop_signals& loop;
  slab<asyn_msg> records;
  std::unordered_map<msg_id, slab_ptr<asyn_msg>> messages;
  std::deque<msg_request> requests;
  std::deque<asyn_msg*> immediate;
  timer_wheel wheel;
  std::optional<reactor_set> reactors;
};

void handle_all_newmsgs(message_pump& pump);
void handle_timeout_msg(message_pump& pump);

// One bounded share of each reactor's completions and of the immediate messages. False when there were none.
bool handle_ready_msgs(message_pump& pump);
[[nodiscard]] bool has_ready_msgs(const message_pump& pump);

// Whether a timer has come due by the clock as it stands now.
[[nodiscard]] bool has_due_timer(const message_pump& pump);

// How long the loop may sleep before its next timer falls due; none when no timer waits for a time.
[[nodiscard]] std::optional<std::chrono::milliseconds> time_to_next_timer(const message_pump& pump);

}  // namespace dravex
