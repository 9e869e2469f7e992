#include "support/waiting.h"

#include <chrono>

#include "platform/os/clock.h"

namespace dravex::test {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{2};

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ka_sleep(POLL_INTERVAL);
  }
  return true;
}

fast_clock::fast_clock(uint32_t factor)
    : ticker_{[factor](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
          ka_sleep(POLL_INTERVAL);
          advance_clock(POLL_INTERVAL * (factor - 1));
        }
      }} {}

}  // namespace dravex::test
