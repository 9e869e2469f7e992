// Small HTTP transfers for the host outside the task list, run as small HTTP jobs of the engine. The job's
// events arrive on the core thread; the end is reported to the host from a 500 ms timer on the manager's
// thread. Manager thread only, but for the event callback.
#pragma once

#include <cstdint>

#include <dravex/manager_extras.h>

#include "platform/result.h"

namespace dravex {

result init_mini_task_module();
// Ends every transfer, each with its callback.
void uninit_mini_task_module();
void mini_clear();

result zo_get_mini_file_from_url(ogm_mini_file_param& param, bool post);
result zo_http_get(const quib_http_get_param& param, uint32_t& job_id);
result zo_http_post(const ogm_http_post_param& param, uint32_t& job_id);
result zo_http_get_file(const quib_http_get_file_param& param, uint32_t& job_id);
result zo_http_get_mini_file_percent(uint32_t job_id, uint32_t& percent);
result zo_cancel_mini_task(uint32_t job_id);

}  // namespace dravex
