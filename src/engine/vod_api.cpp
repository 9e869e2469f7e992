// Playback reads are not offered: a video-on-demand task is downloaded like any other.
#include <dravex/engine.h>

#include "platform/result.h"

using dravex::NOT_IMPLEMENT;

uint32_t og_set_task_no_disk(uint32_t /*task_id*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_set_task_check_data(uint32_t /*task_id*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_start_http_server(uint16_t /*port*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_stop_http_server() {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_read_file(uint32_t /*task_id*/, uint64_t /*start*/, uint64_t /*length*/, void* /*buffer*/,
                          uint32_t* /*read_length*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_bt_read_file(uint32_t /*task_id*/, uint32_t /*file_index*/, uint64_t /*start*/,
                             uint64_t /*length*/, void* /*buffer*/, uint32_t* /*read_length*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_set_buffer_time(uint32_t /*time*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_get_buffer_percent(uint32_t /*task_id*/, uint32_t* /*percent*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_get_download_position(uint32_t /*task_id*/, uint64_t* /*position*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_free_vod_buffer() {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_get_vod_buffer_size(uint32_t* /*size*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_set_vod_buffer_size(uint32_t /*size*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_is_vod_buffer_allocated(uint32_t* /*allocated*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_get_bitrate(uint32_t /*task_id*/, uint32_t /*file_index*/, uint32_t* /*bitrate*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_is_download_finished(uint32_t /*task_id*/, uint32_t* /*finished*/) {
  return NOT_IMPLEMENT;
}

uint32_t og_vod_report(uint32_t /*task_id*/, const void* /*report*/) {
  return NOT_IMPLEMENT;
}
