// Playing a file while it downloads: for each task that a player reads, the data around its position is kept
// in playback buffers, a read waits until its bytes are there, and the task's data manager is told which
// units are urgent. The core does not start this module; a host or test that does fills the task finder.
// Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/data_manager/data_buffer.h"
#include "core/download_task/download_task.h"
#include "platform/result.h"

namespace dravex {

// A read's end: SUCCESS with the bytes in the player's buffer, or why there are none.
using vod_read_callback = std::function<void(result code, uint64_t length)>;
// The engine's task of an identifier, or null.
using vod_task_finder = std::function<download_task*(uint32_t task_id)>;

inline constexpr uint32_t VOD_MAX_READ = 5 * 65536;
// A read that waited past its time-out answers the code that the manager also gives a started playback.
inline constexpr result VOD_READ_TIMED_OUT = VOD_STARTED;

result init_vod_data_manager_module(vod_task_finder finder);
void uninit_vod_data_manager_module();

// The player's read of up to five units of the task's file, or of the torrent's sub-file `file_index`. A read
// whose bytes are there is answered before this returns; else it waits, without end for a time-out of 0.
// `player` tells the player's reads apart.
result vdm_vod_async_read_file(uint32_t task_id, uint32_t file_index, uint64_t position, uint64_t length,
                               std::span<uint8_t> buffer, uint32_t timeout_ms, vod_read_callback callback,
                               uint64_t player);

// The player's events. Buffering holds every read until ten seconds of playback lie ahead of it, the index
// is there for a read at the start, or the file ends; a resumption answers reads as soon as their bytes are
// there. VOD_NO_RECORD for a task that is not played.
result vdm_on_first_buffering(uint32_t task_id);
result vdm_on_play_interrupt(uint32_t task_id);
result vdm_on_play_drag(uint32_t task_id);
result vdm_on_play_resume(uint32_t task_id);

// A player's report: accepted for a played P2SP task, FAILURE for a torrent, and otherwise VOD_NO_RECORD.
result vdm_vod_report(uint32_t task_id);

// The P2SP data manager's hooks, each VOD_NO_RECORD for a task that is not played. A piece that arrives is
// copied unless its units are buffered already.
result vdm_dm_notify_buffer_recved(download_task& task, const range_data_buffer& piece);
// The pieces that playback holds of the units, lending its memory; VOD_RANGE_NOT_BUFFERED unless it holds
// the last of them.
result vdm_dm_get_data_buffer_by_range(download_task& task, range units, buffer_list& pieces);
// Units that failed their check: playback forgets every buffer that holds any of them, and fetches anew.
result vdm_dm_notify_check_error_by_range(download_task& task, range units);

// Ends the task's playback; a waiting read answers VOD_READ_REPLACED.
result vdm_vod_stop_task(uint32_t task_id);
// 10 to 60 seconds; other values are ignored.
void vdm_vod_set_buffer_time(uint32_t seconds);
// The percent, the download position and the bit rate are a played P2SP task's: VOD_TASK_UNUSABLE for a task
// that is not there or has failed, VOD_KIND_NOT_SERVED for another kind, VOD_NO_RECORD for a task that is not
// played.
result vdm_vod_get_buffer_percent(uint32_t task_id, uint32_t& percent);
// How far the download runs on without a gap from where the player last read. FAILURE while two other tasks
// follow theirs.
result vdm_vod_get_download_position(uint32_t task_id, uint64_t& position);
// Gives the playback block back, unless a task is playing or a read of the disk is still filling it.
result vdm_vod_free_vod_buffer();
result vdm_vod_get_bitrate(uint32_t task_id, uint32_t& bitrate);
result vdm_vod_is_download_finished(uint32_t task_id, bool& finished);
[[nodiscard]] bool vdm_is_vod_manager_exist();

// The size of the file that a player of the task reads: `known` tells whether the task exists at all, and
// a task of a kind that playback does not serve, or a sub-file that it does not download, has none.
[[nodiscard]] std::optional<uint64_t> vdm_served_file_size(uint32_t task_id, uint32_t file_index,
                                                           bool& known);

}  // namespace dravex
