// Pick-code tasks: while a manager task of the pick-code type runs, one of these stands in for its engine
// task. It asks the service what the pick code holds, keeps one store row for each file, downloads the files
// one engine task at a time (small files of a folder as small HTTP jobs, up to 40 at once) and reports its
// progress in the engine's row form. Manager thread only; two one-second timers drive each running task.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <dravex/engine_tasks.h>
#include <dravex/pickcode.h>

#include "platform/result.h"

namespace dravex {

result pickcode_task_init_module();
result pickcode_task_uninit_module();

// `kind` is 1 for a folder. The cookie is the host's "Cookie:" line.
result pickcode_task_create(std::string_view pick_code, std::string_view save_directory, uint32_t kind,
                            std::string_view cookie, uint32_t& id);
result pickcode_task_set_db_id(uint32_t id, uint32_t store_id);
result pickcode_task_set_info(uint32_t id, bool keep_name, std::string_view name, uint64_t total_size,
                              uint64_t reported);
result pickcode_task_start(uint32_t id);
result pickcode_task_stop(uint32_t id);
result pickcode_task_get_info(uint32_t id, og_task_info& row);
// The name that the task shows: a folder's directory, or a file's name; the manager takes it over once the
// row says that the file is there.
result pickcode_task_get_file_name(uint32_t id, std::string& name);

// The task's failed files, as many as `count` says there is room for; `count` comes back as their number,
// and FAILURE says that they did not all fit.
result pickcode_task_get_error_list(uint32_t store_id, std::span<pickcode_error_item> items, uint32_t& count);

// One lookup of a pick code for the manager's new task: its name, as "name(code)", and its size go to the
// task once the service answers.
result pickcode_task_parse_info(std::string_view pick_code, uint32_t kind, std::string_view cookie,
                                uint32_t task_id);

// One pass of each timer, which tests may run at once instead of waiting for the timer.
void pickcode_task_pickcode_timer_handler(uint32_t id);
void pickcode_task_task_timer_handler(uint32_t id);

}  // namespace dravex
