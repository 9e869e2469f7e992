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
  // By index: clang 14, which the lint runs on, cannot parse std::views::reverse of libstdc++ 12.
  for (size_t left = steps.size(); left-- > 0;) {
    if (steps[left].stop) steps[left].stop();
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
