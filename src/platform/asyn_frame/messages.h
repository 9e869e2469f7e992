// Operations and timers, posted to the event loop of the calling thread and called back on it. Nothing is
// ever called back from inside a post or a cancel. Messages that are left when the loop ends get no
// callback; their handlers are destroyed after the stop hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/asyn_frame/operations.h"
#include "platform/result.h"

namespace dravex {

using msg_id = uint32_t;
inline constexpr msg_id NO_MESSAGE = 0;

// Called back once, with TIMED_OUT, without running the operation.
inline constexpr std::chrono::milliseconds IMMEDIATELY{0};
inline constexpr std::chrono::milliseconds NO_TIMEOUT = std::chrono::milliseconds::max();
inline constexpr int REPEAT_FOREVER = -1;

struct msg_info {
  int device_id = NO_DESCRIPTOR;  // the socket or the file
  operation parameter;
};

struct completion {
  // The operation's result, TIMED_OUT (the loop's critical error while one is set) or CANCELLED.
  result code = SUCCESS;
  // What a file operation really came to, even when `code` says that it timed out or was cancelled.
  result operation_code = SUCCESS;
  int callbacks_left = 0;
  std::chrono::milliseconds elapsed{0};
  msg_id id = NO_MESSAGE;
  size_t pending = 0;  // the other operations that the socket still has
};

using msg_handler = std::function<void(msg_info&, const completion&)>;

// Posts a message that is called back `callbacks` times. NO_MESSAGE when the thread runs no loop.
msg_id post_message(msg_info info, msg_handler handler, int callbacks, std::chrono::milliseconds timeout);

// Posts one operation. The handler is called once, with (Param&, const completion&).
template <typename Param, typename Handler>
msg_id post_operation(int device_id, Param parameter, std::chrono::milliseconds timeout, Handler handler) {
  auto unwrap = [handler = std::move(handler)](msg_info& info, const completion& done) mutable {
    handler(std::get<Param>(info.parameter), done);
  };
  return post_message({device_id, std::move(parameter)}, std::move(unwrap), 1, timeout);
}

// Fires with TIMED_OUT, up to 9 ms early, and calls back once more with CANCELLED after a cancel.
// A record that may die before its timer holds a scoped_timer instead.
msg_id start_timer(std::function<void(const completion&)> handler, int count,
                   std::chrono::milliseconds interval);

// The message is called back a last time, with CANCELLED. An id that has had its last callback is ignored.
void cancel_message_by_msgid(msg_id id);
void cancel_timer(msg_id id);

// Cancels every operation of a socket. Close it only after their callbacks: the reactor uses it until then.
void cancel_message_by_device_id(int socket);

// The operations of a socket that have not been called back yet.
[[nodiscard]] size_t peek_operation_count_by_device_id(int socket);

}  // namespace dravex
