// What all reactors share: their queues and their hand-back to the loop.
#include "platform/asyn_frame/reactor.h"

#include <utility>

#include "platform/asyn_frame/loop_state.h"

namespace dravex {

// Carries finished messages from reactor threads to the loop: a thread pushes into the bounded
// queue and wakes the loop, which pops and wakes a thread waiting for room. A fatal error takes
// the same road, stored first and then announced to the loop and to blocked callers.
void raise_critical_error(loop_signals& loop, result code) {
  loop.critical_error.store(code);
  loop.work.wake_one();
  wake_waiting_callers();
}

result start_reactor_thread(device_reactor& reactor, std::function<result()> body) {
  auto routine = [&loop = reactor.loop, body = std::move(body)] {
    if (const result code = guarded(body); code != SUCCESS) raise_critical_error(loop, code);
  };
  return ka_create_task(std::move(routine), reactor.threads.emplace_back());
}

void stop_reactor_threads(device_reactor& reactor, const std::function<void()>& wake) {
  // Set before both wakes, so that a thread roused from a full queue or from its own wait finds
  // it.
  reactor.stopping = true;
  reactor.room.wake_all();
  wake();
  reactor.threads.clear();
}

bool has_complete_event(const device_reactor& reactor) {
  return !reactor.withdrawn.empty() || !reactor.completions.empty();
}

asyn_msg* pop_complete_event(device_reactor& reactor) {
  asyn_msg* msg = nullptr;
  if (!reactor.withdrawn.empty()) {
    msg = reactor.withdrawn.front();
    reactor.withdrawn.pop_front();
  } else if (const auto completed = reactor.completions.pop()) {
    msg = *completed;
    reactor.completions.adapt_reserve();
    reactor.room.wake_one();
  }
  // A message can be handed back more than once; each pop takes off one reference.
  if (msg) --msg->reactor_refs;
  return msg;
}

void notice_complete_event(device_reactor& reactor, asyn_msg& msg) {
  asyn_msg* finished = &msg;
  // Tried again after each wait, because another worker may have taken the free node first.
  while (reactor.completions.push_without_alloc(finished) != SUCCESS) {
    if (reactor.stopping) return;
    reactor.room.wait([&] { return reactor.stopping || reactor.completions.room() > 0; });
  }
  reactor.loop.work.wake_one();
}

}  // namespace dravex
