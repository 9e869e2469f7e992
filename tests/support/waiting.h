// Tests wait for conditions, never for fixed times, and hurry the library's clock past its timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace dravex::test {

// Polls until the condition holds. The limit is real time, and generous: only a failing test meets it.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = std::chrono::seconds{60});

// While it lives, the library's clock runs `factor` times as fast. Its time-outs shrink with it, so a test
// with real input and output keeps the factor modest.
class fast_clock {
 public:
  explicit fast_clock(uint32_t factor);

 private:
  std::jthread ticker_;
};

}  // namespace dravex::test
