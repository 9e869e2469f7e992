// The hashed wheel that holds message ids until their time.
#include "platform/asyn_frame/timer_wheel.h"

#include <algorithm>
#include <iterator>

namespace dravex {

uint64_t wheel_time(const timer_wheel& wheel, uint32_t clock_ms) {
  const auto passed = static_cast<int32_t>(clock_ms - static_cast<uint32_t>(wheel.now_ms));
  return passed > 0 ? wheel.now_ms + static_cast<uint32_t>(passed) : wheel.now_ms;
}

void refresh_timer(timer_wheel& wheel, uint32_t clock_ms) {
  wheel.now_ms = wheel_time(wheel, clock_ms);
}

timer_slot put_into_timer(timer_wheel& wheel, std::chrono::milliseconds timeout, msg_id id) {
  if (timeout == NO_TIMEOUT) return NO_TIMER_SLOT;
  const auto wait = static_cast<uint64_t>(std::max(timeout, std::chrono::milliseconds::zero()).count());
  const uint64_t due_tick = (wheel.now_ms + wait) / timer_wheel::TICK_MS;
  const timer_slot slot = due_tick % timer_wheel::SLOTS;
  wheel.slots[slot].push_back({due_tick, id});
  return slot;
}

void erase_from_timer(timer_wheel& wheel, timer_slot slot, msg_id id) {
  if (slot == NO_TIMER_SLOT) return;
  std::erase_if(wheel.slots[slot], [id](const timer_wheel::entry& entry) { return entry.id == id; });
}

std::optional<uint64_t> next_due_time(const timer_wheel& wheel) {
  // Within one revolution from the last pass, the first slot that holds an id of its own turn is the
  // earliest; an id that came due since that pass lies in the pass's slot or later.
  for (uint64_t tick = wheel.last_pass_tick; tick < wheel.last_pass_tick + timer_wheel::SLOTS; ++tick) {
    const auto& slot = wheel.slots[tick % timer_wheel::SLOTS];
    if (std::ranges::any_of(slot, [tick](const timer_wheel::entry& entry) { return entry.due_tick <= tick; }))
      return tick * timer_wheel::TICK_MS;
  }
  std::optional<uint64_t> earliest;
  for (const auto& slot : wheel.slots) {
    for (const timer_wheel::entry& entry : slot)
      earliest = std::min(earliest.value_or(entry.due_tick), entry.due_tick);
  }
  if (earliest) return *earliest * timer_wheel::TICK_MS;
  return std::nullopt;
}

std::vector<msg_id> pop_all_expire_timer(timer_wheel& wheel) {
  const uint64_t now_tick = wheel.now_ms / timer_wheel::TICK_MS;
  const auto is_due = [now_tick](const timer_wheel::entry& entry) { return entry.due_tick <= now_tick; };

  // The slot of the last pass is visited again: a short time-out may have landed there since.
  std::vector<timer_wheel::entry> due;
  const uint64_t last_tick = std::min(now_tick, wheel.last_pass_tick + timer_wheel::SLOTS - 1);
  for (uint64_t tick = wheel.last_pass_tick; tick <= last_tick; ++tick) {
    auto& slot = wheel.slots[tick % timer_wheel::SLOTS];
    std::ranges::copy_if(slot, std::back_inserter(due), is_due);
    std::erase_if(slot, is_due);
  }
  wheel.last_pass_tick = now_tick;

  // After a stall of more than one revolution, slot order is no longer time order.
  std::ranges::stable_sort(due, {}, &timer_wheel::entry::due_tick);
  std::vector<msg_id> ids(due.size());
  std::ranges::transform(due, ids.begin(), &timer_wheel::entry::id);
  return ids;
}

}  // namespace dravex
