// What a player needs of a torrent task while it downloads: the sub-file that it reads is fetched first,
// from where it reads, and it is given only bytes whose pieces are verified. The engine's playback module
// calls these. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/download_task/download_task.h"
#include "platform/containers/range_list.h"
#include "platform/result.h"

namespace dravex {

// Playback of the task starts or ends. While it lasts only the played sub-file is fetched and the task does
// not finish; when it ends, a played sub-file that is whole takes its name.
void bdm_set_vod_mode(download_task& task, bool on);
[[nodiscard]] bool bdm_is_vod_mode(const download_task& task);
[[nodiscard]] std::optional<uint32_t> bdm_get_vod_file_index(const download_task& task);

// The player needs these units of the sub-file (counted from its start) first: a sub-file that is not the
// played one is opened alone, and the growing windows start again at the first range.
// ZO_INVALID_FILE_INDEX for a file that is not selected, BT_ERR_SUB_FILE_COMPLETE for one that is whole,
// BT_SUB_FILE_CLOSING_FOR_PLAYER when it opens once its close is done, VOD_METADATA_PENDING while a
// magnet's torrent is not there.
result bdm_set_emerge_rangelist(download_task& task, uint32_t file_index, const range_list& urgent);

// A selected sub-file as a player sees it.
struct bt_played_file {
  uint64_t size = 0;
  std::string name;
  bool complete = false;  // every piece verified, under its own name
  range_list received;    // units that it has, counted from its start
};

// ZO_INVALID_FILE_INDEX unless the file is selected; VOD_METADATA_PENDING while a magnet's torrent is not
// there; BT_ERR_TASK_FAILED when the sub-file failed and is not being fetched again.
result bdm_get_played_file(const download_task& task, uint32_t file_index, bt_played_file& file);

// Whether every piece that the unit's bytes touch is verified.
[[nodiscard]] bool bdm_unit_is_verified(const download_task& task, uint32_t file_index, uint32_t unit);

// The unit's bytes from the disk, into `out` (the unit's length); FAILURE unless they are verified.
result bdm_read_verified_unit(const download_task& task, uint32_t file_index, uint32_t unit,
                              std::span<uint8_t> out);

}  // namespace dravex
