// The handlers of the posted playback calls.
#include "vod/vod_handlers.h"

#include "vod/player_server.h"
#include "vod/vod_buffer_pool.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

// Readers of the engine's calls are told apart from the player server's connections, whose ids count up
// from 1.
constexpr uint64_t FIRST_HOST_READER = uint64_t{1} << 63U;
uint64_t g_next_host_reader = FIRST_HOST_READER;  // core thread only

}  // namespace

void vdm_vod_read_file_handle(posted_call call, vod_call_block& block) {
  const result started = vdm_vod_async_read_file(
      block.task_id, block.file_index, block.position, block.length, block.buffer, block.timeout_ms,
      [call, &block](result code, uint64_t length) {
        block.length = code == SUCCESS ? length : 0;
        signal_sevent_handle(call, code);
      },
      g_next_host_reader++);
  if (started != SUCCESS) {
    block.length = 0;
    signal_sevent_handle(call, started);
  }
}

result vdm_stop_vod_handle(vod_call_block& block) {
  return vdm_vod_stop_task(block.task_id);
}

result vdm_set_vod_buffer_time_handle(vod_call_block& block) {
  vdm_vod_set_buffer_time(block.value);
  return SUCCESS;
}

result vdm_get_vod_buffer_percent_handle(vod_call_block& block) {
  return vdm_vod_get_buffer_percent(block.task_id, block.value);
}

result vdm_get_vod_download_position_handle(vod_call_block& block) {
  return vdm_vod_get_download_position(block.task_id, block.position);
}

result vdm_free_vod_buffer_handle(vod_call_block&) {
  return vdm_vod_free_vod_buffer();
}

result vdm_get_vod_buffer_size_handle(vod_call_block& block) {
  block.value = static_cast<uint32_t>(vdm_get_vod_buffer_size());
  return SUCCESS;
}

result vdm_set_vod_buffer_size_handle(vod_call_block& block) {
  if (vdm_is_vod_manager_exist()) return VOD_TASK_PLAYING;
  return vdm_set_vod_buffer_size(static_cast<int32_t>(block.value));
}

result vdm_is_vod_buffer_allocated_handle(vod_call_block& block) {
  block.value = vdm_is_buffer_alloced() ? 1 : 0;
  return SUCCESS;
}

result vdm_get_vod_bitrate_handle(vod_call_block& block) {
  return vdm_vod_get_bitrate(block.task_id, block.value);
}

result vdm_vod_report_handle(vod_call_block& block) {
  return vdm_vod_report(block.task_id);
}

result vdm_vod_is_download_finished_handle(vod_call_block& block) {
  bool finished = false;
  DRAVEX_TRY(vdm_vod_is_download_finished(block.task_id, finished));
  block.value = finished ? 1 : 0;
  return SUCCESS;
}

result http_server_start_handle(vod_call_block& block) {
  uint16_t bound = 0;
  if (http_server_start(static_cast<uint16_t>(block.value), bound) != SUCCESS) return FAILURE;
  block.value = bound;
  return SUCCESS;
}

result http_server_stop_handle(vod_call_block&) {
  http_server_stop();
  return SUCCESS;
}

}  // namespace dravex
