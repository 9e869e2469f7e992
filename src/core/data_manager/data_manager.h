// The data side of a P2SP task: takes what its pipes receive, tells its dispatcher what is missing, reacts to
// failed checks and takes the file to its end. Names, URLs, hashes and unit lists are read from `file`.
// Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/connect_manager/pipe_interface.h"
#include "core/data_manager/correct_manager.h"
#include "core/data_manager/file_info.h"
#include "core/data_manager/range_manager.h"
#include "core/dispatcher/dispatcher_data_interface.h"
#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

// How the data manager reaches its task. All but the last two are required.
struct data_manager_callbacks {
  std::function<void(bool created)> file_created;
  std::function<void()> file_closed;  // ends dm_unit_data_manager, on a later turn; may destroy the record
  std::function<void(resource* origin)> set_origin_download_mode;  // null when the task has no origin
  std::function<std::optional<std::string>()> get_excellent_filename;
  std::function<void(data_pipe&)> dispatch_at_pipe;
  std::function<void()> dispatch_immediately;
  std::function<void(const resource&, uint32_t bytes)> data_accepted;  // for the offline-download count
  std::function<void()> status_changed;  // the task's state follows the status; may be empty
  // For a player that reads the file: a piece that was taken, and units whose check failed after they came.
  std::function<void(const range_data_buffer& piece)> buffer_received;
  std::function<void(range units)> check_failed;
};

// Where a player reads. Units there are fetched first, in rounds that grow.
struct emergency_window {
  uint32_t position = 0;
  uint32_t round = 0;
};

// It stays where it is. It is destroyed in or after `file_closed`, or in the loop's stop hook.
struct data_manager {
  data_manager_callbacks task;
  file_info file;
  range_manager suppliers;
  correct_manager corrections;  // also holds the origin

  result status =
      STATUS_RUNNING;        // STATUS_RELEASED, _SUCCESS, _HELD_FOR_PLAYER; any other ends the task with it
  bool origin_only = false;  // since a source contradicted the size or the hashes
  bool finishing = false;    // the close under way is that of a complete file
  uint32_t section = 0;      // all before it are received
  std::string suffix;        // from the hub or the server, with or without its dot

  bool vod_mode = false;
  bool check_data_mode = false;
  std::optional<emergency_window> emergency = emergency_window{};
};

// The row of the module start table.
result init_data_manager_module();
void uninit_data_manager_module();

// Life cycle

void dm_init_data_manager(data_manager& manager, data_manager_callbacks task);

// Closes the file, and finishes it first when it is complete. `file_closed` follows.
void dm_unit_data_manager(data_manager& manager, unwritten_data unwritten = unwritten_data::keep);

// The path ends with '/'. DM_ERR_TEXT_TOO_LONG; an empty argument leaves its field alone.
result dm_set_file_info(data_manager& manager, std::string_view user_name, std::string_view path,
                        std::string_view url, std::string_view referrer);
result dm_set_origin_url_info(data_manager& manager, std::string_view url, std::string_view referrer);
void dm_set_origin_resource(data_manager& manager, resource* origin);

// Continues from "<name>.tud.cfg", whose URLs replace those set before. DM_ERR_CANNOT_CONTINUE otherwise.
result dm_open_old_file(data_manager& manager, const std::string& cfg_path);

// Creates the data file before any data arrives. A size of 0 is unknown.
void dm_create_task_file(data_manager& manager, uint64_t size);

// Writes what waits in memory, for a task that takes no more data for now.
void dm_write_held_data(data_manager& manager);

// After `file_closed`, for a task that is deleted with its files.
void dm_delete_tmp_file(data_manager& manager);

// Every second.
void dm_handle_extra_things(data_manager& manager);

[[nodiscard]] result dm_get_status_code(const data_manager& manager);

// Data

// A piece that is of no use is dropped without a word.
void dm_put_data(data_manager& manager, range_data_buffer piece, resource& supplier);

// A size that differs from the known one discards all data and leaves only the origin. 0 finishes an empty
// file, and is DM_ERR_BAD_FILE_SIZE once there is a size or data.
result dm_set_file_size(data_manager& manager, uint64_t size);

// The validators of an origin's reply. The first that a download meets is kept; when a later one shows
// another version of the file, everything received is dropped, as for a new size, and the download starts
// over on that version: then the answer is true. After a stop, so does the first reply that does not show the
// kept validator.
bool dm_note_file_validators(data_manager& manager, const reply_validators& reply);

// The connect manager is about to destroy the resource.
void dm_abandon_resource(data_manager& manager, resource& abandoned);

[[nodiscard]] bool dm_is_origin_resource(const data_manager& manager, const resource& candidate);

// Facts. A size is 0 while it is unknown.

[[nodiscard]] uint64_t dm_get_file_size(const data_manager& manager);
[[nodiscard]] uint32_t dm_get_block_size(const data_manager& manager);

// The units that lie wholly inside a byte span.
[[nodiscard]] range dm_pos_len_to_valid_range(const data_manager& manager, uint64_t pos, uint64_t length);

// Stores "<name>.tud" in `file.name` unless a name is there. DM_ERR_CANNOT_DECIDE_NAME otherwise.
result dm_decide_filename(data_manager& manager);

void dm_set_file_suffix(data_manager& manager, std::string_view suffix);

// Hashes

// DM_ERR_BAD_FILE_SIZE for a size of 0, one that differs from the known one, or a table that does not fit it.
result dm_set_hub_return_info(data_manager& manager, std::span<const content_id> table, uint32_t block_size,
                              uint64_t size);
void dm_shub_no_result(data_manager& manager);

// The stored cid, computed first when block hashing is on and its samples are written.
[[nodiscard]] std::optional<content_id> dm_get_cid(data_manager& manager);
[[nodiscard]] std::optional<content_id> dm_get_calc_gcid(const data_manager& manager);
[[nodiscard]] bool dm_3_part_cid_is_ok(const data_manager& manager);

// The hub's table, or the file's own once it is whole; else empty.
[[nodiscard]] std::span<const content_id> dm_get_bcids(const data_manager& manager);

// What the dispatcher and the pipes see (data_demand.cpp)

[[nodiscard]] dispatcher_data_interface dm_get_dispatcher_data_info(data_manager& manager);
[[nodiscard]] pipe_function_table pft_get_common_pipe_function_table(data_manager& manager);

// The missing units of one section, or those that a player waits for.
[[nodiscard]] needed_ranges dm_get_uncomplete_range(data_manager& manager);
// The same, and the missing units of the sections behind it while the pipes claim all that is missing before.
[[nodiscard]] needed_ranges dm_get_uncomplete_range_ahead(data_manager& manager, const range_list& claimed);

// Turns video-on-demand mode on, and fetches from the first of the ranges on.
void dm_set_emerge_rangelist(data_manager& manager, const range_list& urgent);

}  // namespace dravex
