// The record of one played task, shared by the reads (vod_data_manager.cpp) and the period dispatch
// (vod_period_dispatch.cpp). Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/data_manager/data_manager.h"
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
  file_handle finished_file;  // read directly once the download has closed its data file
};

// The played task, or null once it is gone.
[[nodiscard]] download_task* vdm_task_of(const vdm_info& record);
// The task's P2SP data manager, or null when the task is gone or of another kind.
[[nodiscard]] data_manager* vdm_data_manager_of(const vdm_info& record);

// Bytes a second of playback: from the bit rate, else by the file's size.
[[nodiscard]] uint64_t vdm_file_rate(const vdm_info& record, uint64_t file_size);
// How far the data runs on without a gap from the position.
[[nodiscard]] uint64_t vdm_get_continuing_end_pos(const range_list& list, uint64_t position,
                                                  uint64_t file_size);

// Copies what the buffers hold of the read and answers it, when every byte is there.
bool vdm_answer_read(vdm_info& record, uint64_t file_size);
// Ends the pending read with the code.
void vdm_fail_read(vdm_info& record, result code);

// Takes units into buffers, from the data manager's memory or its data file.
void vdm_fill(vdm_info& record, data_manager& manager, const range_list& wanted);
// Drops the buffers that lie wholly outside what is still wanted.
void vdm_drop_outside(vdm_info& record, const range_list& kept);

// One round of the dispatch; `forced` after bad data.
result vdm_period_dispatch(vdm_info& record, bool forced);

// The buffer time, 10 to 60 seconds.
[[nodiscard]] uint32_t vdm_buffer_time();

}  // namespace dravex
