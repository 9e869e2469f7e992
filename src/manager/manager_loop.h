// The manager's thread: a second instance of the platform's event loop, without reactors. It owns the task
// list, the store, the settings and the scheduler; other threads reach it only through zo_post_function.
#pragma once

#include <functional>

#include "platform/asyn_frame/event_loop.h"
#include "platform/result.h"

namespace dravex {

[[nodiscard]] event_loop& manager_loop();

// Starts the thread and runs `init` on it; its failure ends the thread and becomes the critical error.
result zo_start_asyn_frame(std::function<result()> init, std::function<void()> uninit);
void zo_stop_asyn_frame();

// Runs the handler on the manager's thread and answers its result. Callers take turns. A thread that has
// died answers its critical error at once instead of leaving the caller waiting.
result zo_post_function(const std::function<result()>& handler);

[[nodiscard]] bool zo_is_manager_thread();

// The manager's fatal error; every host call answers it while it is set.
void zo_set_critical_error(result code);
[[nodiscard]] result zo_get_critical_error();

}  // namespace dravex
