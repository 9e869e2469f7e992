// How each kind of task gets its record: the checks of a creation, the eigenvalue under which duplicates
// are found, the file name and the selected files of a torrent. Also the name setter that keeps the
// file-name index right. Manager thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/task.h"
#include "platform/result.h"

struct torrent_seed_info;

namespace dravex {

struct tp_module;

// The manager's own torrent parser: its default for the names' character set is the host's, as set through
// the manager, whether the engine runs or not.
[[nodiscard]] tp_module& manager_tp_module();

// A torrent's path is shorter.
inline constexpr size_t SEED_PATH_LIMIT = 1015;

// A creation request, copied from the host's record.
struct create_param {
  task_type type = task_type::URL;
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::string url;
  std::string referrer;
  std::optional<std::string> seed_path;
  std::optional<std::vector<uint32_t>> file_indexes;
  std::string cid;
  uint64_t file_size = 0;
  std::string gcid;
  bool no_disk = false;
  bool remote = false;
  std::optional<std::string> user_data;
  shop_fields shop;
};

// Fills the record; TASK_ALREADY_EXIST with the identifier of the task that is the same download.
result dt_init_task_info(create_param& param, task_info& info, uint32_t& existing_id);
result dt_generate_eigenvalue(create_param& param, eigenvalue& key);
[[nodiscard]] uint32_t dt_generate_file_name_eigenvalue(std::string_view path, std::string_view name);

// The sorted selection of indexes below the file count, without those excluded.
result dt_check_and_sort_bt_file_index(std::span<const uint32_t> indexes, std::span<const uint16_t> excluded,
                                       uint32_t file_count, std::vector<uint16_t>& selection);
// Files of 5121 bytes or more that are no padding.
result dt_get_all_bt_file_index(const torrent_seed_info& seed, std::vector<uint16_t>& selection);

// Gives the files of no size yet their sizes from the torrent.
result dt_fill_sizes_from_torrent(std::string_view seed_path, std::vector<sub_file>& files);

// A magnet task whose torrent has arrived at its seed path: the torrent's title, files and sizes, with the
// default selection. INVALID_SEED_FILE when the torrent there is not the link's.
result dt_bt_magnet_task_get_seed_info(dt_task& task);

// Renames in the list and the store, not on disk. FILE_ALREADY_EXIST when a task file of that name is
// there.
result dt_set_task_name(dt_task& task, std::string_view name);

// The directory with a '/' at its end.
[[nodiscard]] std::string with_separator(std::string_view directory);
[[nodiscard]] std::string join_path(std::string_view directory, std::string_view name);

// The default download directory, made when missing.
result zo_get_download_path_imp(std::string& path);

}  // namespace dravex
