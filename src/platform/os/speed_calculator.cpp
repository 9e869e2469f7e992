// A byte rate over the last three whole seconds.
#include "platform/os/speed_calculator.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>

#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t TICK_MS = 500;
constexpr uint32_t TICKS_PER_SECOND = MS_PER_SECOND / TICK_MS;
constexpr uint32_t TICK_PERIOD = 8'589'920;

}  // namespace

uint32_t current_speed_tick() {
  return ka_monotonic_ms() / TICK_MS % TICK_PERIOD;
}

void update_speed_calculator(speed_calculator& calculator, uint32_t tick) {
  // A clock that was set back looks like a long pause, and empties the window.
  const uint32_t elapsed = (tick + TICK_PERIOD - calculator.newest_tick) % TICK_PERIOD;
  const auto slot_count = static_cast<uint32_t>(calculator.bytes.size());
  const uint32_t new_slots = std::min(elapsed, slot_count);
  std::shift_right(calculator.bytes.begin(), calculator.bytes.end(), new_slots);
  std::fill_n(calculator.bytes.begin(), new_slots, 0);
  calculator.newest_tick = tick;
  calculator.tick_count = std::min(calculator.tick_count + new_slots, slot_count);
}

void add_speed_record(speed_calculator& calculator, uint64_t bytes) {
  update_speed_calculator(calculator, current_speed_tick());
  calculator.bytes.front() += bytes;
}

uint32_t calculate_speed(speed_calculator& calculator) {
  update_speed_calculator(calculator, current_speed_tick());
  const std::span<const uint64_t> slots{calculator.bytes};
  const uint32_t ended = calculator.tick_count - 1;
  const std::span<const uint64_t> counted = ended == 0 ? slots.first(1) : slots.subspan(1, ended);
  const uint64_t total = std::accumulate(counted.begin(), counted.end(), uint64_t{0});
  const uint64_t speed = total * TICKS_PER_SECOND / counted.size();
  return static_cast<uint32_t>(std::min<uint64_t>(speed, std::numeric_limits<uint32_t>::max()));
}

}  // namespace dravex
