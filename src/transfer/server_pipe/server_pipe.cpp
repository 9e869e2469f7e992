// What the HTTP and the FTP pipe share.
#include "transfer/server_pipe/server_pipe.h"

#include "core/download_task/download_task.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

struct buffer_wait_rule {
  uint32_t above_speed;
  std::chrono::milliseconds delay;
};
constexpr buffer_wait_rule BUFFER_WAIT_RULES[] = {{100'000, 50ms}, {50'000, 100ms}, {20'000, 200ms}};
constexpr auto LONGEST_BUFFER_WAIT = 300ms;

}  // namespace

bool may_set_file_size(const server_resource& server) {
  return server.is_origin || server.from == resource_from::quenzo;
}

void offer_whole_file(data_pipe& pipe, uint64_t file_size) {
  pipe.can_download.clear();
  dp_add_can_download_ranges(pipe, {0, compute_unit_num(file_size)});
}

std::chrono::milliseconds get_buffer_wait_timeout(uint32_t speed) {
  for (const buffer_wait_rule& rule : BUFFER_WAIT_RULES) {
    if (speed > rule.above_speed) return rule.delay;
  }
  return LONGEST_BUFFER_WAIT;
}

void record_server_failure(const data_pipe& pipe, server_resource& server, result code) {
  server.last_error = code;
  download_task* const task = dp_get_task_ptr(pipe);
  if (task && server.is_origin && server.retry_count + 1 >= server.retry_limit) dt_set_origin_mode(*task);
}

}  // namespace dravex
