// A byte rate over the last three seconds. A calculator belongs to its owner's thread.
#pragma once

#include <array>
#include <cstdint>

namespace dravex {

// Half seconds of the library's clock, modulo a period that fits the clock's own.
[[nodiscard]] uint32_t current_speed_tick();

// Measures from its construction; assign a new one to start again.
struct speed_calculator {
  static constexpr uint32_t WINDOW_TICKS = 6;

  uint32_t newest_tick = current_speed_tick();
  uint32_t tick_count = 1;
  std::array<uint64_t, WINDOW_TICKS> bytes{};  // newest first
};

void add_speed_record(speed_calculator& calculator, uint64_t bytes);

// Bytes per second. The running half second counts as a whole one.
[[nodiscard]] uint32_t calculate_speed(speed_calculator& calculator);

void update_speed_calculator(speed_calculator& calculator, uint32_t tick);

}  // namespace dravex
