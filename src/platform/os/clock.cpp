// The monotonic and wall clocks, and the test hooks that move them.
#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace dravex {
namespace {

// Reads the steady and system clocks in whole milliseconds and adds offsets that the test hooks
// move. advance_clock raises the offset shared by both clocks and then runs the registered
// callbacks, while step_wall_clock shifts the wall clock alone and runs none. The public readers
// narrow the 64-bit sums to 32 bits only as their last step.
constexpr int TM_BASE_YEAR = 1900;

std::atomic<uint64_t> g_advance_ms;
std::atomic<int64_t> g_wall_step_ms;

struct watch_table {
  std::mutex lock;
  uint64_t last_id = 0;
  std::map<uint64_t, std::function<void()>> watches;
};

watch_table& watches() {
  // Built on first use, so a clock_watch created during static initialisation finds it ready.
  static watch_table table;
  return table;
}

std::chrono::milliseconds advanced() {
  return std::chrono::milliseconds{g_advance_ms.load(std::memory_order_relaxed)};
}

std::chrono::milliseconds monotonic() {
  const auto real = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(real) + advanced();
}

std::chrono::milliseconds since_epoch() {
  const auto real = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(real) + advanced() +
         std::chrono::milliseconds{g_wall_step_ms.load(std::memory_order_relaxed)};
}

}  // namespace

uint32_t ka_monotonic_ms() {
  return static_cast<uint32_t>(monotonic().count());
}

uint32_t ka_monotonic_seconds() {
  // Divides before narrowing, so seconds do not jump back when the milliseconds wrap: after 50
  // days this gives 4,320,000, while ka_monotonic_ms has wrapped to 25,032,704.
  return static_cast<uint32_t>(std::chrono::floor<std::chrono::seconds>(monotonic()).count());
}

uint32_t ka_time() {
  return static_cast<uint32_t>(std::chrono::floor<std::chrono::seconds>(since_epoch()).count());
}

uint32_t ka_time_ms() {
  return static_cast<uint32_t>(since_epoch().count());
}

local_time ka_local_time() {
  const std::time_t now = ka_time();
  std::tm fields{};
  // On failure every field is zero, the year included.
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

void ka_sleep(std::chrono::milliseconds span) {
  std::this_thread::sleep_for(span);
}

void advance_clock(std::chrono::milliseconds span) {
  // The offset moves before the callbacks run, so a thread they wake reads the new time.
  g_advance_ms.fetch_add(static_cast<uint64_t>(span.count()), std::memory_order_relaxed);
  watch_table& table = watches();
  const std::scoped_lock held{table.lock};
  // Runs under the table's lock, which is not recursive: a callback must not create or destroy a
  // clock_watch or call advance_clock.
  for (const auto& [id, moved] : table.watches) moved();
}

void step_wall_clock(std::chrono::milliseconds step) {
  g_wall_step_ms.fetch_add(step.count(), std::memory_order_relaxed);
}

clock_watch::clock_watch(std::function<void()> moved) {
  watch_table& table = watches();
  const std::scoped_lock held{table.lock};
  id_ = ++table.last_id;
  table.watches.emplace(id_, std::move(moved));
}

clock_watch::~clock_watch() {
  watch_table& table = watches();
  // Waits for a round of callbacks in progress, so `moved` does not run once the destructor has
  // returned.
  const std::scoped_lock held{table.lock};
  table.watches.erase(id_);
}

}  // namespace dravex
