// The one road from an export to the core thread, which owns every task, pipe and timer. Any thread but the
// core's own: that one would wait for itself.
#pragma once

#include <functional>

#include "engine/task_manager.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/result.h"

namespace dravex {

// The core's loop. Its critical error is the engine's.
[[nodiscard]] event_loop& core_loop();

// From a successful og_init until og_uninit is done.
[[nodiscard]] bool is_engine_started();
void set_engine_started(bool started);

// Runs the handler on the core thread and answers its result.
result tm_post_function(const std::function<result()>& handler);

// The same for a handler that signals its call, at once or from a later callback.
result tm_post_deferred(const std::function<void(posted_call)>& handler);

// The body of an export that works even under a critical error, as those that clean up must.
template <typename Body>
result started_call(Body&& body) {
  return is_engine_started() ? guarded(body) : FAILURE;
}

// The body of an ordinary export.
template <typename Body>
result engine_call(Body&& body) {
  return started_call([&] {
    DRAVEX_TRY(get_critical_error(core_loop()));
    return body();
  });
}

// Runs the handler on the core thread with the listed task of that id.
template <typename Handler>
result post_to_task(uint32_t task_id, Handler handler) {
  if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
  return tm_post_function([&] {
    download_task* task = nullptr;
    DRAVEX_TRY(tm_get_task_by_id(task_id, task));
    return handler(*task);
  });
}

}  // namespace dravex
