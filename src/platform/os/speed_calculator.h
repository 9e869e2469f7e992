// A byte rate over the last three seconds. A calculator belongs to its owner's thread.
//
// The three seconds are the six half seconds that ended last, so the rate is up to half a second old. The
// running half second is left out: only a part of it has passed, and counting it as a whole one would put
// the rate below the line's by up to a sixth, by how much depending on the moment of the read, and would
// count a burst (as a speed limit lets bytes through) or not by that moment too. Over whole half seconds
// every byte counts for exactly three seconds, whenever the rate is read.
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
  uint32_t tick_count = 1;                         // the running one, and those ended since the start
  std::array<uint64_t, WINDOW_TICKS + 1> bytes{};  // the running half second first
};

void add_speed_record(speed_calculator& calculator, uint64_t bytes);

// Bytes per second over the whole half seconds of the window. In the first half second of its life a
// calculator has none, and counts the running one as a whole.
[[nodiscard]] uint32_t calculate_speed(speed_calculator& calculator);

void update_speed_calculator(speed_calculator& calculator, uint32_t tick);

}  // namespace dravex
