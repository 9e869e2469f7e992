// Synchronous calls into an event loop from other threads.
#include "platform/asyn_frame/posted_call.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/asyn_frame/loop_state.h"

namespace dravex {
namespace {

// Lets a thread run a handler on a loop's thread and sleep until it has an answer. The caller
// takes a slot with a fresh ticket in one table shared by all loops, posts the handler, and waits
// on the table's notice. Other threads change the slot only under the lock and only while the
// ticket still matches. A change that may release the caller must be followed by a wake, because
// the caller looks again only then.
constexpr size_t EVENT_SLOTS = 16;
constexpr uint64_t FREE_SLOT = 0;

struct simple_event {
  uint64_t ticket = FREE_SLOT;
  bool handler_returned = false;
  std::optional<result> answer;
};

struct event_table {
  std::mutex lock;
  std::array<simple_event, EVENT_SLOTS> slots;
  uint64_t last_ticket = FREE_SLOT;
  notice changed;
} g_events;

// Tickets are not reused: a call with slot 0 and ticket 1 may be followed by one with slot 0 and
// ticket 2, and a late signal for ticket 1 then changes nothing.
std::optional<posted_call> init_simple_event() {
  const std::scoped_lock held{g_events.lock};
  const auto slot = std::ranges::find(g_events.slots, FREE_SLOT, &simple_event::ticket);
  if (slot == g_events.slots.end()) return std::nullopt;
  *slot = {.ticket = ++g_events.last_ticket};
  return posted_call{static_cast<uint32_t>(slot - g_events.slots.begin()), slot->ticket};
}

// Changes the call's event, unless the caller has gone.
template <typename Change>
void update_event(posted_call call, Change change) {
  const std::scoped_lock held{g_events.lock};
  // A default posted_call has ticket 0, which would match a free slot 0, so it is turned away
  // first.
  if (call.ticket != FREE_SLOT && g_events.slots.at(call.slot).ticket == call.ticket)
    change(g_events.slots[call.slot]);
}

// The handler may use the caller's stack, so the caller stays until it has returned or can never run.
std::optional<result> outcome_of(const loop_state& loop, posted_call call) {
  const bool loop_ended = loop.status == loop_status::finished;
  const std::scoped_lock held{g_events.lock};
  const simple_event& event = g_events.slots[call.slot];
  // An answer alone is not enough, since a handler can signal its own call and still be running.
  if (event.handler_returned && event.answer) return event.answer;
  // With a reactor dead, the callback that was to signal may never come.
  const bool given_up = event.handler_returned && loop.signals.critical_error != SUCCESS;
  return loop_ended || given_up ? std::optional{refusal_of(loop)} : std::nullopt;
}

result wait_sevent_handle(const loop_state& loop, posted_call call) {
  std::optional<result> outcome;
  while (!outcome) g_events.changed.wait([&] { return (outcome = outcome_of(loop, call)).has_value(); });
  return *outcome;
}

}  // namespace

result post_and_wait(event_loop& loop, const std::function<result()>& handler) {
  return post_and_wait_for_signal(loop, [&](posted_call call) {
    const result code = handler();
    // No wake is needed here: the wrapper that ran this handler wakes the callers once it has
    // returned.
    update_event(call, [code](simple_event& event) { event.answer = code; });
  });
}

result post_and_wait_for_signal(event_loop& loop, const std::function<void(posted_call)>& handler) {
  if (is_loop_thread(loop)) return FAILURE;  // it would wait for itself
  // Held until the return, so a loop uses at most one slot, and the table is full only when 16
  // other loops have a call under way.
  const std::scoped_lock one_at_a_time{loop.state().post_lock};
  const std::optional<posted_call> call = init_simple_event();
  if (!call) return TOO_MANY_EVENT;

  result code = post_message_from_other_thread(loop, [&] {
    handler(*call);
    update_event(*call, [](simple_event& event) { event.handler_returned = true; });
    g_events.changed.wake_all();
  });
  if (code == SUCCESS) code = wait_sevent_handle(loop.state(), *call);
  // Also reached when the post failed. It puts the ticket back to FREE_SLOT, which frees the slot
  // and mutes later signals.
  update_event(*call, [](simple_event& event) { event = {}; });
  return code;
}

// A loop's end or critical error does not touch the table, so its callers must be woken to look at
// the loop again.
void wake_waiting_callers() {
  g_events.changed.wake_all();
}

void signal_sevent_handle(posted_call call, result code) {
  update_event(call, [code](simple_event& event) { event.answer = code; });
  g_events.changed.wake_all();
}

}  // namespace dravex
