// The record of one played task, shared by the reads (vod_data_manager.cpp) and the period dispatch
// (vod_period_dispatch.cpp). Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/data_manager/data_manager.h"
#include "core/file_manager/file_manager.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/containers/range_list.h"
#include "platform/os/file.h"
#include "vod/vod_data_manager.h"

namespace dravex {

inline constexpr std::chrono::milliseconds VOD_DISPATCH_INTERVAL{300};
inline constexpr uint64_t VOD_UNKNOWN_RATE = 65536;  // bytes a second while the bit rate is unknown

// Playback data of one or more units, in a buffer of the playback pool.
struct vod_node {
  range units;
  uint32_t data_length = 0;
  std::span<uint8_t> buffer;
  bool filled = false;  // else a read of the data file fills it
};

struct vod_read {
  uint64_t position = 0;
  uint64_t length = 0;
  std::span<uint8_t> buffer;
  uint32_t timeout_ms = 0;
  vod_read_callback callback;
  uint64_t player = 0;
  uint32_t request_time = 0;
};

struct vdm_info {
  uint32_t task_id = 0;
  uint32_t file_index = 0;
  uint64_t generation = 0;  // tells a disk read's completion whether its record still plays that task
  scoped_timer timer;

  std::vector<vod_node> nodes;  // ordered by first unit
  range_list buffered;
  range_list index;
  range_list waiting;
  range_list emergency;
  range last_emergency;
  range window;

  uint64_t play_position = 0;
  uint64_t previous_read_end = 0;
  std::optional<vod_read> read;
  uint32_t bitrate = 0;
  bool buffering = false;
  bool cdn_mode = false;
  uint32_t resume_time = 0;
  uint64_t play_position_at_resume = 0;
  uint64_t file_size = 0;     // as last seen
  file_handle finished_file;  // read directly once the download has closed its data file
};

// The played task, or null once it is gone.
[[nodiscard]] download_task* vdm_task_of(const vdm_info& record);
// The record that plays the task, or null.
[[nodiscard]] vdm_info* vdm_record_of(uint32_t task_id);
// The record of a task that a call about its playback answers for: a played P2SP task that has not failed.
result vdm_p2sp_record_of(uint32_t task_id, vdm_info*& record);

// Returns a node's buffer to the pool.
void vdm_release_node(vod_node& node);

// The file that a player reads, as its task holds it now (vod_source.cpp).
struct vod_source {
  uint64_t size = 0;
  std::string name;
  range_list received;  // units that the download has, whether or not a player may have them yet
  uint32_t block_size = 0;
  bool check_before_play = false;  // only units that passed their check go to a player
};

// VOD_KIND_NOT_SERVED for a task of another kind or a file of unknown size, VOD_TASK_UNUSABLE for a task
// or sub-file that failed; a torrent's own codes for a sub-file that it does not download.
result vdm_source_of(download_task& task, uint32_t file_index, vod_source& source);

// The file index that a record of the task keeps: a torrent's sub-file, else 0.
[[nodiscard]] uint32_t vdm_played_file_index(const download_task& task, uint32_t file_index);

// Whether the unit's bytes may go to a player: received, and for a torrent verified.
[[nodiscard]] bool vdm_may_play(const vdm_info& record, download_task& task, uint32_t unit);

// Whether the buffered units may go to a player of a task whose data is checked before playback: each has
// passed its check, unless they touch the index, which a player needs before any check can be done.
[[nodiscard]] bool vdm_is_range_checked(const vdm_info& record, download_task& task, range units);

// Fills the buffer with a unit that a player may have: SUCCESS at once, READ_PENDING with `done` to follow;
// any other code while the unit may not be played yet.
result vdm_read_unit(vdm_info& record, download_task& task, uint32_t unit, std::span<uint8_t> buffer,
                     file_callback done);

// Tells the download which units the player needs first.
result vdm_set_urgent(download_task& task, uint32_t file_index, const range_list& urgent);

// A player starts or stops reading the task; when it stops, a file that is whole may finish.
void vdm_set_playing(download_task& task, bool playing);

// CDN servers are to help, or not; a task whose kind has none ignores it.
void vdm_set_cdn_use(download_task& task, bool on);

// Bytes a second of playback: from the bit rate, else by the file's size.
[[nodiscard]] uint64_t vdm_file_rate(const vdm_info& record, uint64_t file_size);
// How far the data runs on without a gap from the position.
[[nodiscard]] uint64_t vdm_get_continuing_end_pos(const range_list& list, uint64_t position,
                                                  uint64_t file_size);

// Copies what the buffers hold of the read and answers it, when every byte is there.
bool vdm_answer_read(vdm_info& record, uint64_t file_size);
// Ends the pending read with the code.
void vdm_fail_read(vdm_info& record, result code);

// Takes units into buffers, from the download's memory or its data file.
void vdm_fill(vdm_info& record, download_task& task, const range_list& wanted);
// Drops the buffers that lie wholly outside what is still wanted.
void vdm_drop_outside(vdm_info& record, const range_list& kept);

// The player plays on: its reads are answered as soon as their bytes are there.
void vdm_resume(vdm_info& record);

// The download position of a task that has one follows its player's reads (vod_data_hooks.cpp).
void vdm_move_download_position(uint32_t task_id, uint64_t position);
void vdm_forget_download_position(uint32_t task_id);

// The P2SP data manager's calls reach playback while the module runs.
void vdm_start_data_hooks();
void vdm_stop_data_hooks();

// One round of the dispatch; `forced` after bad data.
result vdm_period_dispatch(vdm_info& record, bool forced);

// The buffer time, 10 to 60 seconds.
[[nodiscard]] uint32_t vdm_buffer_time();

}  // namespace dravex
