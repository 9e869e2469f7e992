// The speed that a pick-code task reports. Small files come without an engine row, and one engine download
// runs at a time, so the engines' speeds alone would drop to 0 between files: the task measures its own
// growth, and holds its last speed for a while. Manager thread.
#pragma once

#include <cstdint>

#include "platform/os/speed_calculator.h"

namespace dravex {

struct pickcode_speed {
  static constexpr uint32_t HELD_REPORTS = 60;

  speed_calculator calculator;
  uint32_t held = 0;
  uint32_t repeats = 0;

  // The speed to report for one second: the engines' speed, or twice the task's own measured growth when
  // that is 0 and `growth` counts (0 for none), or else the speed held from before.
  [[nodiscard]] uint32_t report(uint32_t engine_speed, uint64_t growth);
};

}  // namespace dravex
