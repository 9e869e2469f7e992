// Holds message ids until their time has come: a hashed wheel of 100 ticks of 10 ms. Loop thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/asyn_frame/messages.h"

namespace dravex {

struct timer_wheel {
  static constexpr uint32_t TICK_MS = 10;
  static constexpr size_t SLOTS = 100;

  struct entry {
    uint64_t due_tick;
    msg_id id;
  };

  explicit timer_wheel(uint32_t clock_ms) : now_ms{clock_ms}, last_pass_tick{clock_ms / TICK_MS} {}

  std::array<std::vector<entry>, SLOTS> slots;  // each in arming order
  uint64_t now_ms;                              // the clock, without its wraps and backward steps
  uint64_t last_pass_tick;
};

// Where an id lies in the wheel.
using timer_slot = size_t;
inline constexpr timer_slot NO_TIMER_SLOT = timer_wheel::SLOTS;

// A clock that has stepped back counts no ticks until it has caught up.
void refresh_timer(timer_wheel& wheel, uint32_t clock_ms);

// The id is due at the tick that holds its time, so up to 9 ms early. NO_TIMEOUT gives NO_TIMER_SLOT.
[[nodiscard]] timer_slot put_into_timer(timer_wheel& wheel, std::chrono::milliseconds timeout, msg_id id);

void erase_from_timer(timer_wheel& wheel, timer_slot slot, msg_id id);

// The wheel's clock once it has seen `clock_ms`, as `refresh_timer` would make it.
[[nodiscard]] uint64_t wheel_time(const timer_wheel& wheel, uint32_t clock_ms);

// The wheel time at which the earliest id falls due, or none when no id waits for a time.
[[nodiscard]] std::optional<uint64_t> next_due_time(const timer_wheel& wheel);

// Takes out what is due: by tick, and within a tick in arming order.
[[nodiscard]] std::vector<msg_id> pop_all_expire_timer(timer_wheel& wheel);

}  // namespace dravex
