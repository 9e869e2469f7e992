// The core-thread side of the engine's playback calls and of the player server's start and stop: each
// handler takes its arguments from the caller's block and leaves its results there. The read signals its
// call when the read completes, so that the calling thread waits for the data; the others answer at once.
// The shipped engine's exports post none of them. Core thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/asyn_frame/posted_call.h"
#include "platform/result.h"

namespace dravex {

// Lives on the caller's stack until its call is signalled.
struct vod_call_block {
  uint32_t task_id = 0;
  uint32_t file_index = 0;
  uint64_t position = 0;  // in: a read's start; out: the download position
  uint64_t length = 0;    // in: a read's length; out: the bytes read
  std::span<uint8_t> buffer;
  uint32_t timeout_ms = 0;
  uint32_t value = 0;  // in: seconds, bytes or a port; out: a percentage, size, flag, bit rate or port
};

void vdm_vod_read_file_handle(posted_call call, vod_call_block& block);
result vdm_stop_vod_handle(vod_call_block& block);
result vdm_set_vod_buffer_time_handle(vod_call_block& block);
result vdm_get_vod_buffer_percent_handle(vod_call_block& block);
result vdm_get_vod_download_position_handle(vod_call_block& block);
result vdm_free_vod_buffer_handle(vod_call_block& block);
result vdm_get_vod_buffer_size_handle(vod_call_block& block);
// VOD_TASK_PLAYING while a task is played.
result vdm_set_vod_buffer_size_handle(vod_call_block& block);
result vdm_is_vod_buffer_allocated_handle(vod_call_block& block);
result vdm_get_vod_bitrate_handle(vod_call_block& block);
result vdm_vod_report_handle(vod_call_block& block);
result vdm_vod_is_download_finished_handle(vod_call_block& block);

// The port to listen at in, the bound one out. A failure answers FAILURE.
result http_server_start_handle(vod_call_block& block);
result http_server_stop_handle(vod_call_block& block);

}  // namespace dravex
