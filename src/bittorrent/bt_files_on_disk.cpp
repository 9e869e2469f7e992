// What a torrent task finds on disk for its selected files before it runs, and the verification of data that
// is whole where it lies. A file already under its own name may be this engine's from an earlier run, or
// anybody's: one of another size, and anything but a regular file, is left as it is and its sub-file fails,
// and one of the file's size counts as finished only once its pieces verify there. Resumed data that its
// record holds whole is verified the same way, many files in one job, and takes its name without being
// opened. Core thread.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bittorrent/bt_report.h"
#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/cfg_file.h"
#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/os/customed_interface.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace dravex {
namespace {

using enum sub_file_status;

// Bytes and files verified in one job at most: many small files share the trip to a worker, and a player
// that asks for one of them waits for no more than that.
constexpr uint64_t CHECK_BATCH_BYTES = 64_MiB;
constexpr size_t CHECK_BATCH_FILES = 256;

// What a job showed of a file's units: those of its pieces that failed, and those of its pieces that could
// not be checked for lack of a neighbour's bytes; and whether every piece that it touches has passed.
struct file_verdicts {
  range_list failed;
  range_list unchecked;
  bool verified = false;
};

// Taken before the job's failed pieces are dropped. A piece that passed on the bytes as they lay proves this
// file's share of it, also when a neighbour's share is fetched again for a failed piece of the neighbour.
file_verdicts verdicts_of(const bt_task& task, uint32_t index, const verify_job& job) {
  file_verdicts verdicts;
  const auto span = pieces_of_file(task.layout, index);
  std::set<uint32_t> passed;
  for (size_t at = 0; span && at < job.pieces.size(); ++at) {
    const uint32_t piece = job.pieces[at].piece;
    if (piece < span->first || piece > span->second) continue;
    if (job.verdicts[at] == piece_verdict::passed) {
      passed.insert(piece);
      continue;
    }
    const range units = for_file_info(units_in_file(task.layout, index, piece_range(task.layout, piece)));
    (job.verdicts[at] == piece_verdict::failed ? verdicts.failed : verdicts.unchecked).add(units);
  }
  verdicts.verified = true;
  for (uint32_t piece = span ? span->first : 0; span && piece <= span->second; ++piece) {
    if (!task.verified_pieces[piece] && !passed.contains(piece)) verdicts.verified = false;
  }
  return verdicts;
}

// Its size and time of change.
std::pair<uint64_t, uint32_t> found_as(const std::string& path) {
  std::pair<uint64_t, uint32_t> found{};
  if (ka_get_file_size_and_modified_time(path, found.first, found.second) != SUCCESS) return {UINT64_MAX, 0};
  return found;
}

// The bytes of the file's units; its last unit may be short.
uint64_t bytes_of(const range_list& units, uint64_t file_size) {
  uint64_t bytes = 0;
  for (const range run : units) {
    const uint64_t end = std::min(uint64_t{run.end()} * BT_UNIT_SIZE, file_size);
    bytes += end - std::min(end, uint64_t{run.index} * BT_UNIT_SIZE);
  }
  return bytes;
}

// The file becomes "<name>.tud" with a record of its units but those of the pieces that failed, and is
// downloaded from there like any partial file: every byte stays until a source sends its unit again, also
// in a file whose record is left with nothing. The record is written first: a stop between the two steps
// leaves the file under its name, where the next run verifies it again.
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
  sub_file.record = std::move(record);
  sub_file.record_read = true;
  return SUCCESS;
}

// Never over a file that is there. The record stays until the folder is synced, so that a power cut leaves
// the data under one name or the other with a record beside it.
void take_name(bt_task& task, bt_sub_file& sub_file) {
  const std::string name = bfm_full_name(task, sub_file.index);
  if (const result code = ka_rename_file(name + std::string{BT_TUD_SUFFIX}, name); code != SUCCESS)
    return bfm_report_failure(sub_file, code);
  task.renamed.push_back(sub_file.index);
}

void wait_to_open(bt_task& task, bt_sub_file& sub_file) {
  sub_file.status = WAITING;
  task.waiting.insert(bfm_waiting_key(sub_file));
}

void take_outcome(bt_task& task, bt_sub_file& sub_file, const file_verdicts& verdicts) {
  const std::string checked = bfm_checked_path(task, sub_file.index);
  const bool resumed = std::exchange(sub_file.resumed_whole, false);
  sub_file.in_place = false;
  sub_file.changed = true;
  // Cut or written while it was read, the file is not the one that the verdicts are about, and whatever it
  // holds now may be the user's: it stays as it is, under the name where it was found.
  if (found_as(checked) != sub_file.found_as) {
    sub_file.downloaded = sub_file.written = 0;  // none of its bytes are the task's
    return bfm_report_failure(sub_file, BT_ERR_SUB_FILE_NAME_TAKEN);
  }
  if (verdicts.verified) {
    if (resumed) return take_name(task, sub_file);
    sub_file.status = SUCCEEDED;
    return;
  }
  // Resumed data keeps its record as it is: opened, the file verifies the failed pieces again and fetches
  // them, and its neighbours' bytes of the pieces that could not be checked. A file found under its name is
  // the engine's partial file from now on, without the units of the pieces that failed. Those of a piece
  // that lacked a neighbour's bytes stay, as they came: until the file verifies them itself, no other
  // file's piece stands on them.
  if (!resumed) {
    if (const result code = keep_as_partial(task, sub_file, verdicts.failed); code != SUCCESS)
      return bfm_report_failure(sub_file, code);
  }
  sub_file.unproven = range_list_without(verdicts.unchecked, verdicts.failed);
  wait_to_open(task, sub_file);
}

void on_checked(bt_task& task, const verify_job& job) {
  std::map<uint32_t, file_verdicts> verdicts;
  for (const uint32_t index : task.checking) verdicts.emplace(index, verdicts_of(task, index, job));
  bdm_take_verdicts(task, job, {});
  for (const uint32_t index : std::exchange(task.checking, {}))
    take_outcome(task, task.sub_files.at(index), verdicts.at(index));
  bfm_dispatch(task);
}

// The sub-file, and the next waiting ones that are verified where they lie, up to a batch.
void choose_batch(bt_task& task, bt_sub_file& first) {
  uint64_t bytes = first.size;
  task.checking.push_back(first.index);
  for (const auto& [key, index] : task.waiting) {
    if (bytes >= CHECK_BATCH_BYTES || task.checking.size() >= CHECK_BATCH_FILES) break;
    const bt_sub_file& other = task.sub_files.at(index);
    if (index == first.index || !bfm_checks_in_place(other)) continue;
    bytes += other.size;
    task.checking.push_back(index);
  }
}

// Every unit written by a record of the file's size, in a data file of that size laid out directly.
bool is_whole(const bt_task& task, const bt_sub_file& sub_file, const cfg_record& record,
              uint64_t data_size) {
  return sub_file.size != 0 && !record.block_index && record.file_size == sub_file.size &&
         data_size == sub_file.size &&
         range_list_is_include(record.written, {0, task.layout.files[sub_file.index].unit_count});
}

// The records of data that took its name are dead once its folder is synced, and freeing their blocks costs
// more than naming many small files: they go on a file worker, while the next files are verified, and the
// task closes only after them. One whose data file is back meanwhile is a new download's, and stays.
void delete_dead_records(bt_task& task, std::vector<std::string> names) {
  if (names.empty()) return;
  const auto delete_all = [](const std::vector<std::string>& dead) {
    for (const std::string& name : dead) {
      if (!ka_file_exist(name + std::string{BT_TUD_SUFFIX}))
        ignore_result(ka_delete_file(name + std::string{BT_TUD_CFG_SUFFIX}));
    }
    return SUCCESS;
  };
  auto dead = std::make_shared<const std::vector<std::string>>(std::move(names));
  const msg_id posted =
      post_operation(NO_DESCRIPTOR, fs_job_param{.run = [dead, delete_all] { return delete_all(*dead); }},
                     NO_TIMEOUT, [&task](fs_job_param&, const completion&) {
                       --task.dead_record_jobs;
                       if (task.closing && bfm_close_all(task)) bt_notify_file_closing_result_event(task);
                     });
  if (posted == NO_MESSAGE) {
    ignore_result(delete_all(*dead));
    return;
  }
  ++task.dead_record_jobs;
}

}  // namespace

result bfm_inspect_disk(bt_task& task, bt_sub_file& sub_file) {
  const std::string name = bfm_full_name(task, sub_file.index);
  const std::string data = name + std::string{BT_TUD_SUFFIX};
  const std::string cfg = name + std::string{BT_TUD_CFG_SUFFIX};
  if (ka_file_exist(name)) {
    uint64_t size = 0;
    uint32_t modified = 0;
    const bool regular = bfm_is_regular_file(name);
    if (regular) DRAVEX_TRY(ka_get_file_size_and_modified_time(name, size, modified));
    if (!regular || size != sub_file.size) {
      bfm_report_failure(sub_file, BT_ERR_SUB_FILE_NAME_TAKEN);
    } else if (size == 0) {
      sub_file.status = SUCCEEDED;
    } else {
      // Its bytes show as there, as a resumed file's record shows them, until its verdict.
      sub_file.in_place = true;
      sub_file.found_as = {size, modified};
      sub_file.downloaded = sub_file.written = size;
    }
    // A record without its data file is dead, as anywhere: here its data took the name before a stop. No
    // file of the torrent has that name: the task refuses a torrent whose names meet working names.
    if (!ka_file_exist(data)) ignore_result(ka_delete_file(cfg));
    sub_file.record_read = true;  // none
    return SUCCESS;
  }
  sub_file.record_read = true;
  uint64_t data_size = 0;
  uint32_t modified = 0;
  const bool has_data = ka_get_file_size_and_modified_time(data, data_size, modified) == SUCCESS;
  if (has_data && ka_file_exist(cfg)) {
    sub_file.record = read_cfg_file(cfg);
    if (sub_file.record) {
      sub_file.downloaded = sub_file.written = bytes_of(sub_file.record->written, sub_file.size);
      sub_file.resumed_whole = is_whole(task, sub_file, *sub_file.record, data_size);
      sub_file.found_as = {data_size, modified};
    }
  } else {
    ignore_result(ka_delete_file(cfg));
    if (has_data) DRAVEX_TRY(ka_delete_file(data));
  }
  if (sub_file.size == 0) {
    DRAVEX_TRY(ka_mkdir(sub_file_directory(task, sub_file.index)));
    file_handle empty;
    DRAVEX_TRY(ka_open_ex(name, open_mode::CREATE, empty));
    sub_file.status = SUCCEEDED;
  }
  return SUCCESS;
}

bool bfm_is_regular_file(const std::string& path) {
  // A host that answers for names has no word for kinds of file: what it finds is taken.
  if (is_available_ci(SLOT_EXISTS) || is_available_ci(SLOT_SIZE_AND_TIME)) return ka_file_exist(path);
  std::string converted;
  struct stat status {};
  return ka_format_conv_filepath(path, converted) == SUCCESS && ::lstat(converted.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

std::string bfm_checked_path(const bt_task& task, uint32_t index) {
  const std::string name = bfm_full_name(task, index);
  return task.sub_files.at(index).in_place ? name : name + std::string{BT_TUD_SUFFIX};
}

void bfm_sync_renames(bt_task& task) {
  std::map<std::string, result> synced;  // by folder
  std::vector<std::string> records;
  for (const uint32_t index : std::exchange(task.renamed, {})) {
    bt_sub_file& sub_file = task.sub_files.at(index);
    const std::string name = bfm_full_name(task, index);
    const auto [folder, first] = synced.try_emplace(sub_file_directory(task, index), SUCCESS);
    if (first) folder->second = ka_sync_parent_dir(name);
    if (folder->second != SUCCESS) {
      bfm_report_failure(sub_file, folder->second);
      continue;
    }
    records.push_back(name);
    sub_file.status = SUCCEEDED;
    sub_file.downloaded = sub_file.written = sub_file.size;
    sub_file.changed = true;
    ignore_result(bt_report_single_file(task, index, true));  // its download ends here
  }
  delete_dead_records(task, std::move(records));
}

void bfm_check_in_place(bt_task& task, bt_sub_file& sub_file) {
  // One verification at a time: the sub-file waits for the next tick.
  if (!task.checking.empty() || task.verifier.is_running()) return;
  choose_batch(task, sub_file);
  // A piece shared by two files of the batch is verified once; pieces are listed once all files are chosen,
  // so that each finds the bytes of the others.
  std::vector<piece_to_verify> pieces;
  std::set<uint32_t> listed;
  for (const uint32_t index : task.checking) {
    bt_sub_file& chosen = task.sub_files.at(index);
    task.waiting.erase(bfm_waiting_key(chosen));
    chosen.status = DOWNLOADING;
    chosen.changed = true;
    // Bytes under the file's name were never read for a piece before: one verified already was checked on
    // other bytes of it, from the piece-boundary file.
    if (chosen.in_place) bdm_unverify(task, {padded_units_of_file(task.layout, index)});
    for (piece_to_verify& piece : bfm_pieces_to_verify(task, chosen)) {
      if (listed.insert(piece.piece).second) pieces.push_back(std::move(piece));
    }
  }
  if (task.verifier.start(std::move(pieces), [&task](const verify_job& job) { on_checked(task, job); }) ==
      SUCCESS)
    return;
  for (const uint32_t index : std::exchange(task.checking, {})) wait_to_open(task, task.sub_files.at(index));
}

}  // namespace dravex
