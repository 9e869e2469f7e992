/* Video on demand. The engine downloads such a task like any other and offers no reads from it: every call
 * here answers NOT_IMPLEMENT, started or not, and reads none of its arguments. */
#ifndef DRAVEX_ENGINE_VOD_H
#define DRAVEX_ENGINE_VOD_H

#include <stdint.h>

#include <dravex/export.h>

DRAVEX_API uint32_t og_set_task_no_disk(uint32_t task_id);
DRAVEX_API uint32_t og_vod_set_task_check_data(uint32_t task_id);
DRAVEX_API uint32_t og_start_http_server(uint16_t port);
DRAVEX_API uint32_t og_stop_http_server(void);
DRAVEX_API uint32_t og_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, void* buffer,
                                     uint32_t* read_length);
DRAVEX_API uint32_t og_vod_bt_read_file(uint32_t task_id, uint32_t file_index, uint64_t start,
                                        uint64_t length, void* buffer, uint32_t* read_length);
DRAVEX_API uint32_t og_vod_set_buffer_time(uint32_t time);
DRAVEX_API uint32_t og_vod_get_buffer_percent(uint32_t task_id, uint32_t* percent);
DRAVEX_API uint32_t og_vod_get_download_position(uint32_t task_id, uint64_t* position);
DRAVEX_API uint32_t og_vod_free_vod_buffer(void);
DRAVEX_API uint32_t og_vod_get_vod_buffer_size(uint32_t* size);
DRAVEX_API uint32_t og_vod_set_vod_buffer_size(uint32_t size);
DRAVEX_API uint32_t og_vod_is_vod_buffer_allocated(uint32_t* allocated);
DRAVEX_API uint32_t og_vod_get_bitrate(uint32_t task_id, uint32_t file_index, uint32_t* bitrate);
DRAVEX_API uint32_t og_vod_is_download_finished(uint32_t task_id, uint32_t* finished);
DRAVEX_API uint32_t og_vod_report(uint32_t task_id, const void* report);

#endif
