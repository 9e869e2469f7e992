// The speed that a pick-code task reports, over its engine rows and its small files.
#include "control/pickcode_task/pickcode_speed.h"

#include <algorithm>
#include <limits>

namespace dravex {

uint32_t pickcode_speed::report(uint32_t engine_speed, uint64_t growth) {
  uint32_t speed = engine_speed;
  if (growth != 0) {
    add_speed_record(calculator, growth);
    if (speed == 0) {
      speed = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{2} * calculate_speed(calculator),
                                                       std::numeric_limits<uint32_t>::max()));
    }
  }
  if (speed != 0) {
    held = speed;
    repeats = 1;
    return speed;
  }
  if (repeats < HELD_REPORTS) {
    ++repeats;
    return held;
  }
  held = 0;
  repeats = 1;
  return 0;
}

}  // namespace dravex
