// One file being downloaded: its names, size and hashes, which units are received, written and checked, and
// its data file with the configuration file beside it. The P2SP, BitTorrent and eMule data managers each
// own theirs, and read its fields directly. Core thread only.
//
// A file is complete only when every unit is written, and the configuration file claims only what was synced
// before it. After a failure nothing more is written and the file never completes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dravex/engine.h>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/data_receiver.h"
#include "core/data_manager/file_version.h"
#include "core/file_manager/file_manager.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/content_id.h"
#include "platform/codecs/sha1.h"
#include "platform/os/path.h"
#include "platform/result.h"

namespace dravex {

struct cfg_record;

inline constexpr std::string_view FINISHED_SUFFIX = ".tmp";  // of a P2SP file, until the manager names it
inline constexpr std::string_view CFG_SUFFIX = ".cfg";

inline constexpr size_t MAX_FINAL_NAME_LENGTH = 502;
inline constexpr size_t MAX_COMPOSED_PATH_LENGTH = 1015;
inline constexpr size_t MAX_READ_LENGTH = 512_KiB;

// The first four are required. Only `file_close` may destroy the record.
struct file_info_callbacks {
  std::function<void(result status)> file_create;  // also after a size change
  std::function<void(result code)> file_close;
  std::function<void(range units, bool passed)> block_check;
  // SUCCESS means written, not verified by the owner's own hashes, and may be reported more than once.
  std::function<void(result status)> file_result;
  // Optional: units have reached the disk, for an owner that reads them back.
  std::function<void()> data_written;
};

enum class file_phase { active, failed, closing, closed };

// The block that is being read back from the disk.
struct block_check {
  uint32_t block = 0;
  uint64_t hashed = 0;  // bytes
  bool withdrawn = false;
  sha1_ctx digest;
  data_buffer buffer;
};

// It stays where it is. Once it has a data file it is destroyed only after the close, or in the loop's stop
// hook.
struct file_info {
  file_info();
  file_info(const file_info&) = delete;
  file_info& operator=(const file_info&) = delete;
  ~file_info();

  file_info_callbacks callbacks;
  file_phase phase = file_phase::active;

  std::string path;           // the directory, ending with '/'
  std::string name;           // empty until it is decided
  bool is_temporary = false;  // the name ends in ".tud"
  std::string user_name;
  std::string finished_name;  // what the finished file is called on disk
  std::string origin_url;
  std::string referrer;

  block_layout layout;    // both sizes are 0 while the file's is unknown
  bool is_empty = false;  // the size is known to be 0
  write_mode mode = write_mode::direct;

  std::optional<content_id> cid;
  std::optional<content_id> gcid;
  std::optional<content_id> mdzarnik;
  std::optional<file_validator> validator;  // of the origin's version that the units belong to
  bool validator_is_stored = false;         // restored from the record, and shown by no reply since

  bool bcid_enabled = true;   // check results are recorded and reported
  bool is_calc_bcid = false;  // blocks are hashed at all
  bool bcid_was_reset = false;
  block_hashes hashes;
  range_list no_check;  // damaged blocks that a media file may keep
  std::optional<block_check> running_check;

  data_receiver receiver;
  bool flush_held_back = false;     // until the data file is open, or a task's deletion has ended
  std::list<range_list> writing;    // of each write under way, the units that still count
  bool close_after_writes = false;  // the close waits for the writes under way
  range_list written;
  range_list checked;

  tmp_file_ptr data_file;
  scoped_timer close_notice;
};

// Names (file_info.cpp). DM_ERR_TEXT_TOO_LONG beyond the limits; an empty argument leaves its field alone.

result file_info_set_user_name(file_info& info, std::string_view user_name, std::string_view path);
result file_info_set_origin_url(file_info& info, std::string_view url, std::string_view referrer);
result file_info_set_final_file_name(file_info& info, std::string_view name);

// Whether a download of this engine has decided on that data file, which may not exist yet.
[[nodiscard]] bool file_info_is_name_taken(std::string_view path, std::string_view name);

// Size and progress

// For the first size. DM_ERR_BAD_FILE_SIZE when its units cannot be counted in 32 bits.
result file_info_set_filesize(file_info& info, uint64_t size);

// For a size that contradicts what is held: forgets all data and hashes, on disk too.
result file_info_filesize_change(file_info& info, uint64_t size);

// The file has no bytes, and completes once it has been created.
void file_info_set_empty(file_info& info);

// FAILURE for an unknown mode. Without effect once the data file exists.
result file_info_set_write_mode(file_info& info, uint32_t mode);

[[nodiscard]] range file_info_get_all_units(const file_info& info);
[[nodiscard]] bool file_info_ia_all_received(const file_info& info);
[[nodiscard]] uint32_t file_info_get_file_percent(const file_info& info);
[[nodiscard]] uint64_t file_info_get_download_data_size(const file_info& info);
[[nodiscard]] uint64_t file_info_get_writed_data_size(const file_info& info);

// While a task is being deleted no file starts a write. Afterwards each catches up.
void file_info_notify_stop_task();
void file_info_notify_stop_finish();
[[nodiscard]] bool file_info_is_task_stop();

// A buffer from the pool. A refusal makes every file write what it holds, so a later try succeeds.
result file_info_get_data_buffer(size_t length, data_buffer& buffer);

// The host's callback is kept for the interface's sake: no report is ever made.
void file_info_set_mdzarnik_call_back_ptr(og_mdzarnik_callback callback);

// Data (file_data.cpp)

// Cuts the piece to the file's size, and to whole units unless it ends the file. DM_ERR_BAD_PIECE when
// nothing is left, DM_ERR_ALREADY_RECEIVED when nothing is new.
result file_info_fit_piece(const file_info& info, range_data_buffer& piece);

// Takes a piece that has been fitted.
void file_info_put_safe_data(file_info& info, range_data_buffer piece);

// Both steps. The caller keeps a refused piece.
result file_info_put_data(file_info& info, range_data_buffer& piece);

// Without `force`, only what makes a worthwhile write.
void file_info_flush_data_to_file(file_info& info, bool force);

// Writes what was held back, then looks for blocks to check and for the file's end.
void file_info_flush_cached_buffer(file_info& info);

// Hands every piece in memory to the data file now, even while a task is being deleted: for a file that is
// about to close, whose pieces would otherwise be lost.
void file_info_write_all_pieces(file_info& info);

// Forgets data that proved bad, wherever it is.
void file_info_delete_range(file_info& info, range units);
void file_info_delete_range_list(file_info& info, const range_list& units);

// The same, leaving the configuration file to the caller.
void file_info_forget_units(file_info& info, range units);

// These two fill the buffer from the start of a unit on; it must stay valid until the callback.

// FAILURE unless the units are written.
result file_info_asyn_read_data_buffer(file_info& info, uint32_t first_unit, std::span<uint8_t> buffer,
                                       file_callback on_read);

// SUCCESS: copied from memory, with no callback. READ_PENDING: the callback follows. READ_NOT_READY: the
// units are on their way to the disk. FAILURE: they are not received.
result file_info_read_data(file_info& info, uint32_t first_unit, std::span<uint8_t> buffer,
                           file_callback on_read);

// The pieces in memory that overlap the units; valid until the file is next changed.
[[nodiscard]] std::vector<const range_data_buffer*> file_info_get_range_data_buffer(const file_info& info,
                                                                                    range units);

// The files on disk (file_storage.cpp)

// The data file can be read and written, and the file has neither failed nor begun to close.
[[nodiscard]] bool file_info_is_open(const file_info& info);

// Reports the status as the file's result, drops what is in memory and takes no more.
void file_info_fail(file_info& info, result status);

// Starts a new data file unless there is one. A refusal also fails the file, through `file_create`.
result file_info_try_create_file(file_info& info);

// Empties the configuration file, and only then gives the data file the new size.
void file_info_recreate_data_file(file_info& info);

// How a data file resumes from its record.
struct cfg_resumption {
  std::optional<disk_block_index> index;  // to write through; without one a new one is made for the size
  bool deletes_data_file = false;         // the data file cannot be the record's, and no unit is lost with it
};

// Checks every count and index of the record against the data file at `data_path`, which must exist. Nothing
// when the record does not fit it.
[[nodiscard]] std::optional<cfg_resumption> file_info_check_cfg_record(const cfg_record& record,
                                                                       const std::string& data_path);

// Resumes from "<name>.tud.cfg" and opens the data file beside it. A refusal changes nothing.
[[nodiscard]] bool file_info_load_from_cfg_file(file_info& info, const std::string& cfg_path);
// The same from the file's record, read by the caller already.
[[nodiscard]] bool file_info_load_from_cfg_record(file_info& info, const std::string& cfg_path,
                                                  cfg_record record);

// Records the written units on a file worker, once the data that they claim is synced.
void file_info_save_to_cfg_file(file_info& info);

// The same after units were taken back. A configuration file that cannot be replaced is deleted.
void file_info_retract_in_cfg_file(file_info& info);

// Grows the data file to hold the units.
void file_info_enlarge_file_size(file_info& info, range units);

// What a close does with the received units that are not on the disk yet.
enum class unwritten_data {
  keep,     // writes them and records them, data first, so that a download that goes on has them
  discard,  // for a download whose files are deleted with it
};

// Takes no more data, and closes once what it keeps is written. `file_close` follows on a later turn, also
// when there is no data file. Only units of an open data file can be kept.
void file_info_close_tmp_file(file_info& info, unwritten_data unwritten = unwritten_data::keep);

// For the write completions of a closing file: the close goes on once the last of them has come back.
void file_info_continue_close(file_info& info);

enum class finish_target {
  tmp_name,    // "<name>.tmp", in place only of a file of the same bytes
  final_name,  // "<name>", which must not exist
};

// Closes a complete file, renames it, deletes its configuration file and takes ".tud" off the name. When
// `file_close` reports anything but SUCCESS, both files are still there to resume from. False, without
// effect, unless the file is open and complete.
[[nodiscard]] bool file_info_finish_tmp_file(file_info& info, finish_target target);

// For a file that is not open. Neither touches anything but this download's own files.
result file_info_delete_cfg_file(const file_info& info);
result file_info_delete_tmp_file(const file_info& info);

// Deletes "<name>.tud" and all that belongs to it, without a record.
void delete_download_files(const std::string& data_path);

}  // namespace dravex
