// What a torrent task finds on disk for its selected files before it runs, and the verification of a file
// that was already under its own name. Such a file may be this engine's from an earlier run, or anybody's:
// one of another size is left as it is and its sub-file fails, and one of the file's size counts as finished
// only once its pieces verify where it lies. Core thread.
#include <algorithm>

#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/cfg_file.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

using enum sub_file_status;

// The pieces that failed, or whose bytes were found but could not be read. A piece whose bytes lie partly
// in a file that is nowhere on disk cannot be checked, and does not hold the file back.
range_list failed_units(bt_task& task, uint32_t index, const verify_job& job) {
  range_list failed;
  for (size_t at = 0; at < job.pieces.size(); ++at) {
    const piece_to_verify& piece = job.pieces[at];
    const piece_verdict verdict = job.verdicts[at];
    if (verdict == piece_verdict::passed) {
      task.verified_pieces[piece.piece] = true;
      bdm_notify_piece_verified(task, piece.piece);
    } else if (verdict == piece_verdict::failed || !piece.segments.empty()) {
      if (verdict == piece_verdict::failed) bdm_notify_piece_failed(task, piece.piece);
      failed.add(for_file_info(units_in_file(task.layout, index, piece_range(task.layout, piece.piece))));
    }
  }
  return failed;
}

uint64_t bytes_of(const range_list& units, uint64_t file_size) {
  uint64_t bytes = 0;
  for (const range run : units) {
    const uint64_t end = std::min(uint64_t{run.end()} * BT_UNIT_SIZE, file_size);
    bytes += end - std::min(end, uint64_t{run.index} * BT_UNIT_SIZE);
  }
  return bytes;
}

// The file becomes "<name>.tud" with a record of the units whose pieces passed, and is downloaded from there
// like any partial file. The record is written first: a stop between the two steps leaves the file under its
// name, where the next run verifies it again.
result keep_as_partial(bt_task& task, bt_sub_file& sub_file, const range_list& failed) {
  const std::string name = bfm_full_name(task, sub_file.index);
  cfg_record record{.file_size = sub_file.size,
                    .is_temporary = true,
                    .name = torrent_file_of(task, sub_file.index).name + std::string{BT_TUD_SUFFIX}};
  record.written.add({0, task.layout.files[sub_file.index].unit_count});
  for (const range run : failed) record.written.remove(run);
  const std::string cfg = name + std::string{BT_TUD_CFG_SUFFIX};
  DRAVEX_TRY(ka_replace_file(cfg, cfg + ".new", encode_cfg(record)));
  DRAVEX_TRY(ka_rename_over(name, name + std::string{BT_TUD_SUFFIX}));
  DRAVEX_TRY(ka_sync_parent_dir(name));
  sub_file.downloaded = sub_file.written = bytes_of(record.written, sub_file.size);
  return SUCCESS;
}

void on_checked(bt_task& task, uint32_t index, const verify_job& job) {
  bt_sub_file& sub_file = task.sub_files.at(index);
  task.in_place_check.reset();
  sub_file.in_place = false;
  sub_file.changed = true;
  const range_list failed = failed_units(task, index, job);
  if (failed.empty()) {
    sub_file.status = SUCCEEDED;
  } else if (const result code = keep_as_partial(task, sub_file, failed); code != SUCCESS) {
    bfm_report_failure(sub_file, code);
  } else {
    sub_file.status = WAITING;
    task.waiting.insert(bfm_waiting_key(sub_file));
  }
  bfm_dispatch(task);
}

}  // namespace

result bfm_inspect_disk(bt_task& task, bt_sub_file& sub_file) {
  const std::string name = bfm_full_name(task, sub_file.index);
  if (ka_file_exist(name)) {
    uint64_t size = 0;
    uint32_t modified = 0;
    DRAVEX_TRY(ka_get_file_size_and_modified_time(name, size, modified));
    if (size != sub_file.size) {
      bfm_report_failure(sub_file, BT_ERR_SUB_FILE_NAME_TAKEN);
    } else if (size == 0) {
      sub_file.status = SUCCEEDED;
    } else {
      // Its bytes show as there, as a resumed file's record shows them, until its verdict.
      sub_file.in_place = true;
      sub_file.downloaded = sub_file.written = size;
    }
    return SUCCESS;
  }
  const std::string data = name + std::string{BT_TUD_SUFFIX};
  const std::string cfg = name + std::string{BT_TUD_CFG_SUFFIX};
  if (ka_file_exist(data) && ka_file_exist(cfg)) {
    sub_file.downloaded = sub_file.written = file_info_get_downsize_from_cfg_file(cfg);
  } else {
    ignore_result(ka_delete_file(cfg));
    if (ka_file_exist(data)) DRAVEX_TRY(ka_delete_file(data));
  }
  if (sub_file.size == 0) {
    DRAVEX_TRY(ka_mkdir(sub_file_directory(task, sub_file.index)));
    file_handle empty;
    DRAVEX_TRY(ka_open_ex(name, open_mode::CREATE, empty));
    sub_file.status = SUCCEEDED;
  }
  return SUCCESS;
}

void bfm_check_in_place(bt_task& task, bt_sub_file& sub_file) {
  // One verification at a time: the sub-file waits for the next tick.
  if (task.in_place_check || task.verifier.is_running()) return;
  task.waiting.erase(bfm_waiting_key(sub_file));
  sub_file.status = DOWNLOADING;
  sub_file.changed = true;
  task.in_place_check = sub_file.index;
  const uint32_t index = sub_file.index;
  const result code =
      task.verifier.start(bt_core_loop(), bfm_pieces_to_verify(task, sub_file),
                          [&task, index](const verify_job& job) { on_checked(task, index, job); });
  if (code != SUCCESS) {
    task.in_place_check.reset();
    sub_file.status = WAITING;
    task.waiting.insert(bfm_waiting_key(sub_file));
  }
}

}  // namespace dravex
