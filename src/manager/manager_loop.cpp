// The manager's thread and the calls posted to it.
#include "manager/manager_loop.h"

#include "platform/asyn_frame/posted_call.h"

namespace dravex {

event_loop& manager_loop() {
  static event_loop loop;
  return loop;
}

result zo_start_asyn_frame(std::function<result()> init, std::function<void()> uninit) {
  event_loop& loop = manager_loop();
  if (is_asyn_frame_running(loop)) return ALREADY_OG_INIT;
  set_critical_error(loop, SUCCESS);
  const result code =
      start_asyn_frame(loop, {.with_reactors = false, .init = std::move(init), .uninit = std::move(uninit)});
  if (code != SUCCESS) set_critical_error(loop, code);
  return code;
}

void zo_stop_asyn_frame() {
  stop_asyn_frame(manager_loop());
}

result zo_post_function(const std::function<result()>& handler) {
  event_loop& loop = manager_loop();
  if (!is_asyn_frame_running(loop)) {
    const result critical = get_critical_error(loop);
    return critical == SUCCESS ? FAILURE : critical;
  }
  return post_and_wait(loop, [&] { return guarded(handler); });
}

bool zo_is_manager_thread() {
  return is_loop_thread(manager_loop());
}

void zo_set_critical_error(result code) {
  set_critical_error(manager_loop(), code);
}

result zo_get_critical_error() {
  return get_critical_error(manager_loop());
}

}  // namespace dravex
