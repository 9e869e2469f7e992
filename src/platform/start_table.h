// Start-up as one ordered table of {start, stop} that unwinds itself.
#pragma once

#include <span>

#include "platform/result.h"

namespace dravex {

// Either function may be null.
struct start_step {
  result (*start)();
  void (*stop)();
};

inline void stop_steps(std::span<const start_step> steps) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->stop) step->stop();
  }
}

// Starts every step in order. When one fails, those before it are stopped again and its code is answered.
inline result start_steps(std::span<const start_step> steps) {
  for (size_t started = 0; started < steps.size(); ++started) {
    const result code = steps[started].start ? guarded(steps[started].start) : SUCCESS;
    if (code != SUCCESS) {
      stop_steps(steps.first(started));
      return code;
    }
  }
  return SUCCESS;
}

}  // namespace dravex
