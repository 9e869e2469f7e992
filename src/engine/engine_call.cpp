// The one road from an export to the core thread.
#include "engine/engine_call.h"

#include <atomic>

namespace dravex {
namespace {

std::atomic<bool> g_already_init;

}  // namespace

event_loop& core_loop() {
  // Never destroyed: a host may exit without og_uninit, and the stop hook must not meet dead statics.
  static event_loop& loop = *new event_loop;
  return loop;
}

bool is_engine_started() {
  return g_already_init;
}

void set_engine_started(bool started) {
  g_already_init = started;
}

result tm_post_function(const std::function<result()>& handler) {
  return post_and_wait(core_loop(), handler);
}

result tm_post_deferred(const std::function<void(posted_call)>& handler) {
  return post_and_wait_for_signal(core_loop(), handler);
}

}  // namespace dravex
