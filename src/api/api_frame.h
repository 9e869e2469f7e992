// The common frame of every export of the manager interface: the mode check, the critical error, and the
// hand-over to the manager's thread. An export checks, hands over and returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/manager_loop.h"
#include "manager/query_lane.h"
#include "manager/shared_saves.h"
#include "platform/result.h"

namespace dravex {

// Manager mode is up: from a successful start until its stop.
[[nodiscard]] std::atomic<bool>& manager_mode_up();

// The manager's critical error, or SUCCESS when there is none.
[[nodiscard]] inline result manager_critical_error() {
  return zo_get_critical_error();
}

// A call that needs the manager: FAILURE without it, the critical error while there is one.
template <typename Body>
result manager_call(Body&& body) {
  if (!manager_mode_up()) return FAILURE;
  DRAVEX_TRY(manager_critical_error());
  return guarded(body);
}

// The same, running the body on the manager's thread.
template <typename Body>
result posted_call(Body&& body) {
  return manager_call([&] { return zo_post_function(body); });
}

// A call whose arguments are checked before the critical error; without the manager it still answers FAILURE.
template <typename Body>
result checked_posted_call(bool arguments_valid, Body&& body) {
  if (!manager_mode_up()) return FAILURE;
  if (!arguments_valid) return INVALID_ARGUMENT;
  return posted_call(body);
}

// The same for a change that is answered once it is in the store's file.
inline result checked_saved_call(bool arguments_valid, const saved_change& change) {
  if (!manager_mode_up()) return FAILURE;
  if (!arguments_valid) return INVALID_ARGUMENT;
  return manager_call([&] { return zo_post_saved_change(change); });
}

// A getter of a value: `fallback` without the manager, under a critical error or when the call fails.
template <typename Value, typename Body>
Value value_call(Value fallback, Body&& body) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return fallback;
  Value value = fallback;
  const result code = zo_post_function([&] { return body(value); });
  return code == SUCCESS ? value : fallback;
}

// How a getter reaches the manager's thread: through its loop, or, for a handler that changes nothing,
// through the lane of queries.
enum class hand_over { posted, query };

inline result hand_to_manager(hand_over way, const std::function<result()>& handler) {
  return way == hand_over::query ? zo_post_query(handler) : zo_post_function(handler);
}

// A getter of a text, kept in the calling thread's buffer of that getter until its next call. Null without
// the manager or when the call fails.
template <size_t Size, typename Body>
const char* text_call(std::array<char, Size>& buffer, Body&& body, hand_over way = hand_over::posted) {
  buffer.fill('\0');
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return nullptr;
  std::string text;
  if (hand_to_manager(way, [&] { return body(text); }) != SUCCESS) return nullptr;
  text.copy(buffer.data(), Size - 1);
  return buffer.data();
}

// An identifier of a task of the engine alone: bits 31 and 29 are set.
[[nodiscard]] constexpr bool is_engine_task_id(uint32_t task_id) {
  return (task_id & 0xA0000000u) == 0xA0000000u;
}
[[nodiscard]] constexpr uint32_t engine_id_of(uint32_t task_id) {
  return task_id + 0x60000000u;
}

}  // namespace dravex
