#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace dravex {
namespace {

constexpr int TM_BASE_YEAR = 1900;

std::atomic<uint64_t> g_advance_ms;

std::chrono::milliseconds since_epoch() {
  const auto real = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(real) +
         std::chrono::milliseconds{g_advance_ms.load(std::memory_order_relaxed)};
}

}  // namespace

uint32_t ka_time() {
  return static_cast<uint32_t>(std::chrono::floor<std::chrono::seconds>(since_epoch()).count());
}

uint32_t ka_time_ms() {
  return static_cast<uint32_t>(since_epoch().count());
}

local_time ka_local_time() {
  const std::time_t now = ka_time();
  std::tm fields{};
  if (!localtime_r(&now, &fields)) return {};
  return {.second = fields.tm_sec,
          .minute = fields.tm_min,
          .hour = fields.tm_hour,
          .day_of_month = fields.tm_mday,
          .month = fields.tm_mon,
          .year = fields.tm_year + TM_BASE_YEAR,
          .day_of_week = fields.tm_wday,
          .day_of_year = fields.tm_yday};
}

void ka_sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds{ms});
}

void advance_clock(uint32_t ms) {
  g_advance_ms.fetch_add(ms, std::memory_order_relaxed);
}

}  // namespace dravex
