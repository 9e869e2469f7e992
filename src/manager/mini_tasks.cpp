// Small HTTP transfers for the host, outside the task list.
#include "manager/mini_tasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "manager/engine_wrappers.h"
#include "manager/task_kinds.h"
#include "manager/utilities.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/file.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto TIMER_PERIOD = 500ms;

enum class mini_kind { MINI_FILE, FILE_DOWNLOAD };

struct mini_task {
  mini_kind kind = mini_kind::MINI_FILE;
  uint32_t job_id = 0;
  bool ended = false;
  uint32_t result_code = 0;
  uint64_t received = 0;
  file_handle file;
  bool save_to_file = false;
  std::string file_path;
  result write_error = SUCCESS;  // the first failure to open or write the target, which ends the transfer
  mini_http_header header{};
  bool have_header = false;
  // What the host gave.
  ogm_mini_file_callback file_callback = nullptr;
  mini_http_callback event_callback = nullptr;
  void* user_data = nullptr;
  uint8_t* recv_buffer = nullptr;
};

// The records, which the core thread's events and the manager's thread both use.
struct mini_state {
  std::mutex lock;
  std::list<std::unique_ptr<mini_task>> tasks;
  msg_id timer = NO_MESSAGE;
} g_mini;

mini_task* find_by_job(uint32_t job_id) {
  const auto found = std::ranges::find(g_mini.tasks, job_id, [](const auto& task) { return task->job_id; });
  return found == g_mini.tasks.end() ? nullptr : found->get();
}

bool is_known(const mini_task* record) {
  return std::ranges::any_of(g_mini.tasks, [&](const auto& task) { return task.get() == record; });
}

// Opened at the first bytes, so that a transfer that brings none leaves a file of that name as it was.
// Emptied then: what it holds afterwards is this download alone.
result open_target(mini_task& task) {
  DRAVEX_TRY(ka_open_ex(task.file_path, open_mode::CREATE, task.file));
  return ka_truncate_file(task.file.get(), 0);
}

// After a failure nothing more is written, and the host is told of that failure, whatever the job says.
result write_data(mini_task& task, std::span<const uint8_t> data) {
  if (task.write_error == SUCCESS && !task.file) task.write_error = open_target(task);
  if (task.write_error == SUCCESS) task.write_error = ka_pwrite_all(task.file.get(), data, task.received);
  if (task.write_error != SUCCESS) return task.write_error;
  task.received += data.size();
  return SUCCESS;
}

// On the core thread.
uint32_t mini_http_resp_callback(mini_http_event* event) {
  const std::scoped_lock held{g_mini.lock};
  auto* task = static_cast<mini_task*>(event->user_data);
  if (!is_known(task)) return 0;
  switch (event->event) {
    case MINI_HTTP_HEADER:
      if (event->header != nullptr) {
        task->header = *event->header;
        task->have_header = true;
      }
      return 0;
    case MINI_HTTP_BUFFER_WANTED: {
      const uint32_t wanted = *event->recv_length;
      auto* buffer = static_cast<uint8_t*>(std::malloc(wanted));
      if (buffer == nullptr) return OUT_OF_MEMORY;
      *event->recv_buffer = buffer;
      return 0;
    }
    case MINI_HTTP_DATA_RECEIVED: {
      if (task->save_to_file && event->data_length != 0) {
        const result code = write_data(*task, {event->data_buffer, event->data_length});
        std::free(event->data_buffer);
        return code;
      }
      if (task->save_to_file || task->recv_buffer != event->data_buffer) std::free(event->data_buffer);
      task->received += event->data_length;
      return 0;
    }
    case MINI_HTTP_FINISHED:
      task->result_code = task->write_error != SUCCESS ? task->write_error : event->result;
      task->ended = true;
      task->file.reset();
      return 0;
    default: return 0;
  }
}

// Tells the host, on the manager's thread, and forgets the record.
void mini_delete_task(std::unique_ptr<mini_task> task) {
  const uint32_t outcome = task->ended ? task->result_code : 0xFFFFFFFF;
  task->file.reset();
  ignore_result(iog_http_close(task->job_id));
  if (task->kind == mini_kind::FILE_DOWNLOAD && task->event_callback != nullptr) {
    if (task->have_header) {
      if (outcome == 0 && task->header.status == 200 && task->header.length == 0)
        task->header.length = task->received;
      mini_http_event header{.job_id = task->job_id,
                             .user_data = task->user_data,
                             .event = MINI_HTTP_HEADER,
                             .header = &task->header};
      ignore_result(static_cast<result>(task->event_callback(&header)));
    }
    mini_http_event finished{
        .job_id = task->job_id, .user_data = task->user_data, .event = MINI_HTTP_FINISHED, .result = outcome};
    ignore_result(static_cast<result>(task->event_callback(&finished)));
  } else if (task->file_callback != nullptr) {
    ignore_result(static_cast<result>(
        static_cast<uint32_t>(task->file_callback(task->user_data, outcome, task->recv_buffer))));
  }
}

void deliver(bool all) {
  std::vector<std::unique_ptr<mini_task>> done;
  {
    const std::scoped_lock held{g_mini.lock};
    for (auto it = g_mini.tasks.begin(); it != g_mini.tasks.end();) {
      if (all || (*it)->ended) {
        done.push_back(std::move(*it));
        it = g_mini.tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& task : done) mini_delete_task(std::move(task));
}

void ensure_timer() {
  if (g_mini.timer != NO_MESSAGE) return;
  g_mini.timer = start_timer(
      [](const completion& done) {
        if (done.code != TIMED_OUT) return;
        deliver(false);
        const std::scoped_lock held{g_mini.lock};
        if (g_mini.tasks.empty() && g_mini.timer != NO_MESSAGE) {
          cancel_timer(g_mini.timer);
          g_mini.timer = NO_MESSAGE;
        }
      },
      REPEAT_FOREVER, TIMER_PERIOD);
}

// The record is in place before the job starts: its first events may come at once.
void keep_target(mini_task& task, std::string_view directory, std::string_view name) {
  task.save_to_file = true;
  task.file_path = join_path(directory, name);
}

result start_job(std::unique_ptr<mini_task> task, mini_http_request& request, bool post, uint32_t& job_id) {
  if (!zo_is_og_running()) DRAVEX_TRY(zo_start_og());
  mini_task* record = task.get();
  request.callback = mini_http_resp_callback;
  request.user_data = record;
  {
    const std::scoped_lock held{g_mini.lock};
    g_mini.tasks.push_back(std::move(task));
  }
  uint32_t id = 0;
  const result code = post ? iog_http_post(&request, &id) : iog_http_get(&request, &id);
  const std::scoped_lock held{g_mini.lock};
  if (code != SUCCESS) {
    g_mini.tasks.remove_if([&](const auto& each) { return each.get() == record; });
    return code;
  }
  record->job_id = id;
  job_id = id;
  ensure_timer();
  return SUCCESS;
}

// What every host request that names a referrer and a cookie carries.
template <typename Param>
mini_http_request request_of(const Param& param) {
  return {.url = param.url,
          .url_length = param.url_length,
          .referrer = param.referrer,
          .referrer_length = param.referrer_length,
          .cookie = param.cookie,
          .cookie_length = param.cookie_length,
          .accept_gzip = param.accept_gzip,
          .timeout = param.timeout};
}

}  // namespace

result init_mini_task_module() {
  const std::scoped_lock held{g_mini.lock};
  g_mini.tasks.clear();
  g_mini.timer = NO_MESSAGE;
  return SUCCESS;
}

void uninit_mini_task_module() {
  if (g_mini.timer != NO_MESSAGE) cancel_timer(g_mini.timer);
  g_mini.timer = NO_MESSAGE;
  deliver(true);
}

void mini_clear() {
  deliver(true);
}

result zo_get_mini_file_from_url(ogm_mini_file_param& param, bool post) {
  if (param.url == nullptr || param.url_length == 0) return INVALID_ARGUMENT;
  auto task = std::make_unique<mini_task>();
  task->file_callback = param.callback;
  task->user_data = param.user_data;
  task->recv_buffer = param.recv_buffer;
  if (param.save_to_file != 0) {
    const std::string directory{param.file_path, strnlen(param.file_path, sizeof param.file_path)};
    const std::string name{param.file_name, strnlen(param.file_name, sizeof param.file_name)};
    if (directory.empty() || !is_plain_file_name(name)) return INVALID_ARGUMENT;
    keep_target(*task, directory, name);
  }
  mini_http_request request{.url = param.url,
                            .url_length = param.url_length,
                            .post_content_length = param.post_data_length,
                            .send_gzip = param.gzip,
                            .accept_gzip = param.gzip,
                            .post_data = param.post_data,
                            .post_data_length = param.post_data_length,
                            .recv_buffer = task->save_to_file ? nullptr : param.recv_buffer,
                            .recv_buffer_length = task->save_to_file ? 0 : param.recv_buffer_length,
                            .timeout = param.timeout};
  return start_job(std::move(task), request, post, param.job_id);
}

result zo_http_get(const quib_http_get_param& param, uint32_t& job_id) {
  if (!zo_is_og_running()) DRAVEX_TRY(zo_start_og());
  mini_http_request request = request_of(param);
  request.recv_buffer = param.recv_buffer;
  request.recv_buffer_length = param.recv_buffer_length;
  request.callback = param.callback;
  request.user_data = param.user_data;
  return iog_http_get(&request, &job_id);
}

result zo_http_post(const ogm_http_post_param& param, uint32_t& job_id) {
  mini_http_request request = request_of(param);
  request.post_content_length = param.post_content_length;
  request.send_gzip = param.send_gzip;
  request.post_data = param.post_data;
  request.post_data_length = param.post_data_length;
  request.recv_buffer = param.recv_buffer;
  request.recv_buffer_length = param.recv_buffer_length;
  request.callback = param.callback;
  request.user_data = param.user_data;
  return iog_http_post(&request, &job_id);
}

result zo_http_get_file(const quib_http_get_file_param& param, uint32_t& job_id) {
  if (param.url == nullptr || param.url_length == 0) return INVALID_ARGUMENT;
  const std::string directory{param.file_path,
                              std::min<size_t>(param.file_path_length, sizeof param.file_path)};
  const std::string name{param.file_name, std::min<size_t>(param.file_name_length, sizeof param.file_name)};
  if (directory.empty() || !is_plain_file_name(name)) return INVALID_ARGUMENT;
  auto task = std::make_unique<mini_task>();
  task->kind = mini_kind::FILE_DOWNLOAD;
  task->event_callback = param.callback;
  task->user_data = param.user_data;
  keep_target(*task, directory, name);
  mini_http_request request = request_of(param);
  return start_job(std::move(task), request, false, job_id);
}

result zo_http_get_mini_file_percent(uint32_t job_id, uint32_t& percent) {
  const std::scoped_lock held{g_mini.lock};
  const mini_task* task = find_by_job(job_id);
  if (task == nullptr) return INVALID_TASK_ID;
  percent = task->header.length == 0 ? 0 : static_cast<uint32_t>(task->received * 100 / task->header.length);
  return SUCCESS;
}

result zo_cancel_mini_task(uint32_t job_id) {
  std::unique_ptr<mini_task> task;
  {
    const std::scoped_lock held{g_mini.lock};
    const auto found = std::ranges::find(g_mini.tasks, job_id, [](const auto& each) { return each->job_id; });
    if (found != g_mini.tasks.end()) {
      task = std::move(*found);
      g_mini.tasks.erase(found);
    }
  }
  if (!task) return iog_http_close(job_id);
  task->ended = true;
  task->result_code = CANCELLED;
  mini_delete_task(std::move(task));
  return SUCCESS;
}

}  // namespace dravex
