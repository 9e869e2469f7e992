// The data side of a P2SP task: what arrives, what is missing, and the file's end.
#include "core/data_manager/data_manager.h"

#include <algorithm>
#include <utility>

#include "core/data_manager/block_checks.h"
#include "core/data_manager/content_hashes.h"
#include "core/data_manager/file_name.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace dravex {
namespace {

constexpr size_t MAX_SUFFIX_LENGTH = 16;

bool is_downloading(const data_manager& manager) {
  return manager.status == STATUS_RUNNING && manager.file.phase == file_phase::active;
}

void set_status(data_manager& manager, result status) {
  if (std::exchange(manager.status, status) != status && manager.task.status_changed)
    manager.task.status_changed();
}

// The first failure stays.
void set_failure(data_manager& manager, result status) {
  if (manager.status == STATUS_RUNNING || manager.status == STATUS_HELD_FOR_PLAYER)
    set_status(manager, status);
}

void enter_origin_only(data_manager& manager) {
  manager.origin_only = true;
  manager.task.set_origin_download_mode(manager.corrections.origin);
}

void prefer_cid_samples(data_manager& manager) {
  if (manager.file.cid) return;
  range_list_add_range_list(manager.corrections.priority,
                            compute_3part_range_list(dm_get_file_size(manager)));
}

// Without a name the creation fails, and the task with it.
void create_file(data_manager& manager) {
  ignore_result(dm_decide_filename(manager));
  ignore_result(file_info_try_create_file(manager.file));
}

// The end of the file

void finish_file(data_manager& manager) {
  if (file_info_finish_tmp_file(manager.file, finish_target::tmp_name)) manager.finishing = true;
}

// Answers the status of a failure.
result compute_missing_hashes(file_info& file) {
  if (!file.is_calc_bcid || file.is_empty) return SUCCESS;
  if (!file.cid) {
    content_id cid{};
    const result code = get_file_3_part_cid(file, cid);
    if (code != SUCCESS) return code == DM_ERR_SAMPLE_READ_FAILED ? STATUS_CANNOT_READ_CID : STATUS_NO_CID;
    file.cid = cid;
  }
  if (!file.gcid) file.gcid = get_file_gcid(file);
  return file.gcid ? SUCCESS : STATUS_NO_GCID;
}

void data_manager_notify_success(data_manager& manager) {
  if (!is_downloading(manager)) return;
  if (const result status = compute_missing_hashes(manager.file); status != SUCCESS) {
    file_info_fail(manager.file, status);
  } else if (manager.vod_mode) {
    set_status(manager, STATUS_HELD_FOR_PLAYER);
  } else {
    finish_file(manager);
  }
}

void dm_notify_file_result(data_manager& manager, result status) {
  if (status == SUCCESS) {
    data_manager_notify_success(manager);
  } else {
    set_failure(manager, status);
  }
}

void dm_notify_file_create_result(data_manager& manager, result status) {
  if (status != SUCCESS) set_failure(manager, status);
  manager.task.file_created(status == SUCCESS);
}

void dm_notify_file_close_result(data_manager& manager, result code) {
  if (manager.status == STATUS_RELEASED) {
    // A copy, because the task destroys the record.
    std::function{manager.task.file_closed}();
  } else if (std::exchange(manager.finishing, false)) {
    set_status(manager, code == SUCCESS ? STATUS_SUCCESS : STATUS_CANNOT_WRITE);
  }
}

// Failed blocks

// The origin's data does not match the hub's hashes. The origin is what the user asked for, so it wins.
void trust_only_origin(data_manager& manager) {
  file_info& file = manager.file;
  file_info_invalid_bcid(file);
  file.cid = file.gcid = std::nullopt;
  file.checked.clear();
  const range_list from_origin = get_range_from_res(manager.suppliers, manager.corrections.origin);
  file_info_delete_range_list(file, range_list_without(file.receiver.received, from_origin));
  manager.corrections.error_blocks.clear();
  manager.corrections.priority.clear();
  enter_origin_only(manager);
}

void dm_check_block_failure(data_manager& manager, range units) {
  const supplier_list suspects = range_manager_get_suspects(manager.suppliers, units);
  range_manager_erase_range(manager.suppliers, units);
  manager.section = 0;

  const correction_verdict verdict = correct_manager_add_error_block(manager.corrections, units, suspects);
  if (verdict == correction_verdict::origin_is_wrong) trust_only_origin(manager);
  if (verdict == correction_verdict::hopeless && !file_info_add_no_need_check_range(manager.file, units)) {
    file_info_fail(manager.file, STATUS_CANNOT_CORRECT);
  }
}

void dm_notify_file_block_check_result(data_manager& manager, range units, bool passed) {
  // A player may hold a copy of the bad data, whatever becomes of the download.
  if (!passed && manager.task.check_failed) manager.task.check_failed(units);
  if (!is_downloading(manager)) return;
  if (passed) {
    correct_manager_erase_error_block(manager.corrections, units);
    range_manager_erase_range(manager.suppliers, units, manager.corrections.origin);
  } else {
    dm_check_block_failure(manager, units);
  }
}

// Sizes

void forget_suppliers(data_manager& manager) {
  manager.suppliers = {};
  manager.corrections.error_blocks.clear();
  manager.section = 0;
}

// For when a body without a length has broken off: nothing shows that the next one is the same.
void forget_unsized_body(data_manager& manager) {
  file_info_delete_range_list(manager.file, manager.file.receiver.received);
  forget_suppliers(manager);
}

result set_empty(data_manager& manager) {
  if (dm_get_file_size(manager) != 0 || !manager.file.receiver.received.empty()) return DM_ERR_BAD_FILE_SIZE;
  if (!is_downloading(manager)) return SUCCESS;
  create_file(manager);
  file_info_set_empty(manager.file);
  return SUCCESS;
}

// Nothing received so far belongs to the file as the origin has it now.
result start_over(data_manager& manager, uint64_t size) {
  // The next reply's validator is the new version's.
  manager.file.validator.reset();
  DRAVEX_TRY(file_info_filesize_change(manager.file, size));
  forget_suppliers(manager);
  enter_origin_only(manager);
  return SUCCESS;
}

bool contradicts_size(const file_info& file, uint64_t size) {
  if (file.layout.file_size != 0) return file.layout.file_size != size;
  return file_info_get_download_data_size(file) > size;
}

}  // namespace

result init_data_manager_module() {
  dm_data_buffer_init();
  // The last run may have ended in the middle of a deletion.
  file_info_notify_stop_finish();
  return SUCCESS;
}

void uninit_data_manager_module() {
  dm_data_buffer_uninit();
}

void dm_init_data_manager(data_manager& manager, data_manager_callbacks task) {
  manager.task = std::move(task);
  manager.file.callbacks = {
      .file_create = [&manager](result status) { dm_notify_file_create_result(manager, status); },
      .file_close = [&manager](result code) { dm_notify_file_close_result(manager, code); },
      .block_check = [&manager](range units,
                                bool passed) { dm_notify_file_block_check_result(manager, units, passed); },
      .file_result = [&manager](result status) { dm_notify_file_result(manager, status); },
  };
}

void dm_unit_data_manager(data_manager& manager, unwritten_data unwritten) {
  if (manager.status == STATUS_HELD_FOR_PLAYER) finish_file(manager);
  manager.status = STATUS_RELEASED;
  manager.suppliers = {};
  manager.corrections = {};
  manager.origin_only = true;
  manager.vod_mode = manager.check_data_mode = false;
  file_info_close_tmp_file(manager.file, unwritten);
}

result dm_set_file_info(data_manager& manager, std::string_view user_name, std::string_view path,
                        std::string_view url, std::string_view referrer) {
  DRAVEX_TRY(file_info_set_user_name(manager.file, user_name, path));
  return dm_set_origin_url_info(manager, url, referrer);
}

result dm_set_origin_url_info(data_manager& manager, std::string_view url, std::string_view referrer) {
  return file_info_set_origin_url(manager.file, url, referrer);
}

void dm_set_origin_resource(data_manager& manager, resource* origin) {
  manager.corrections.origin = origin;
}

result dm_open_old_file(data_manager& manager, const std::string& cfg_path) {
  if (!cfg_path.ends_with(CFG_SUFFIX) || cfg_path.size() > MAX_COMPOSED_PATH_LENGTH)
    return DM_ERR_CANNOT_CONTINUE;
  const std::string data_path = cfg_path.substr(0, cfg_path.size() - CFG_SUFFIX.size());
  if (!data_path.ends_with(TEMP_FILE_SUFFIX) || !ka_file_exist(data_path)) return DM_ERR_CANNOT_CONTINUE;
  if (file_info_load_from_cfg_file(manager.file, cfg_path)) return SUCCESS;
  delete_download_files(data_path);
  return DM_ERR_CANNOT_CONTINUE;
}

void dm_create_task_file(data_manager& manager, uint64_t size) {
  // Only a server can vouch that the file is empty.
  if (size != 0) ignore_result(dm_set_file_size(manager, size));
  if (is_downloading(manager)) create_file(manager);
}

void dm_write_held_data(data_manager& manager) {
  file_info_flush_data_to_file(manager.file, true);
}

void dm_delete_tmp_file(data_manager& manager) {
  ignore_result(file_info_delete_cfg_file(manager.file));
  ignore_result(file_info_delete_tmp_file(manager.file));
}

void dm_handle_extra_things(data_manager& manager) {
  if (manager.status == STATUS_HELD_FOR_PLAYER && !manager.vod_mode) finish_file(manager);
}

result dm_get_status_code(const data_manager& manager) {
  return manager.status;
}

void dm_put_data(data_manager& manager, range_data_buffer piece, resource& supplier) {
  if (!is_downloading(manager) || (manager.origin_only && !dm_is_origin_resource(manager, supplier))) return;
  file_info& file = manager.file;
  if (dm_get_file_size(manager) == 0 && piece.units.index == 0) {
    forget_unsized_body(manager);
  }
  if (file_info_fit_piece(file, piece) != SUCCESS) return;

  create_file(manager);
  for (const range units : range_list_without({piece.units}, file.receiver.received)) {
    put_range_record(manager.suppliers, supplier, units);
  }
  // The first data of a file of known size shows that its source works: others may join it at once rather
  // than in the next second.
  const bool is_first_data = file.receiver.received.empty() && dm_get_file_size(manager) != 0;
  manager.task.data_accepted(supplier, piece.data_length);
  if (manager.vod_mode && manager.task.buffer_received) manager.task.buffer_received(piece);
  file_info_put_safe_data(file, std::move(piece));
  if (is_first_data && manager.task.dispatch_immediately) manager.task.dispatch_immediately();
}

result dm_set_file_size(data_manager& manager, uint64_t size) {
  if (size == 0) return set_empty(manager);
  if (!is_downloading(manager) || size == dm_get_file_size(manager)) return SUCCESS;

  if (contradicts_size(manager.file, size)) {
    DRAVEX_TRY(start_over(manager, size));
  } else {
    // A body that has come to its end lacks at most its last unit.
    if (size - file_info_get_download_data_size(manager.file) > DATA_UNIT_SIZE) forget_unsized_body(manager);
    DRAVEX_TRY(file_info_set_filesize(manager.file, size));
  }
  prefer_cid_samples(manager);
  return SUCCESS;
}

bool dm_note_file_validators(data_manager& manager, const reply_validators& reply) {
  if (!is_downloading(manager)) return false;
  std::optional<file_validator>& kept = manager.file.validator;
  // Only the first reply after a stop answers for the bytes on disk, so a server that shows its validator
  // now and then starts a download over once at most.
  const silent_reply silence = std::exchange(manager.file.validator_is_stored, false)
                                   ? silent_reply::other_version
                                   : silent_reply::same_version;
  if (!kept) {
    kept = first_validator(reply);
    return false;
  }
  if (!is_other_version(*kept, reply, silence)) return false;
  const uint64_t size = dm_get_file_size(manager);
  if (size == 0) {
    forget_unsized_body(manager);
    enter_origin_only(manager);
  } else if (start_over(manager, size) != SUCCESS) {
    return false;
  }
  kept = first_validator(reply);
  return true;
}

void dm_abandon_resource(data_manager& manager, resource& abandoned) {
  correct_manager_erase_abandon_res(manager.corrections, abandoned);
  range_manager_erase_resource(manager.suppliers, abandoned);
}

bool dm_is_origin_resource(const data_manager& manager, const resource& candidate) {
  return manager.corrections.origin == &candidate;
}

uint64_t dm_get_file_size(const data_manager& manager) {
  return manager.file.layout.file_size;
}

uint32_t dm_get_block_size(const data_manager& manager) {
  return manager.file.layout.block_size;
}

range dm_pos_len_to_valid_range(const data_manager& manager, uint64_t pos, uint64_t length) {
  return pos_length_to_range2(pos, length, dm_get_file_size(manager));
}

result dm_decide_filename(data_manager& manager) {
  file_info& file = manager.file;
  if (!file.name.empty()) return SUCCESS;
  const std::optional<std::string> chosen =
      choose_file_name({.user_name = file.user_name,
                        .server_name = manager.task.get_excellent_filename().value_or(""),
                        .origin_url = file.origin_url,
                        .suffix = manager.suffix,
                        .now_ms = ka_time_ms()});
  if (!chosen) return DM_ERR_CANNOT_DECIDE_NAME;

  const auto temporary = [](std::string name) { return name.append(TEMP_FILE_SUFFIX); };
  const std::string name = number_file_name(*chosen, [&](const std::string& candidate) {
    return ka_is_task_file_exist(file.path, candidate) ||
           file_info_is_name_taken(file.path, temporary(candidate));
  });
  if (file_info_set_final_file_name(file, temporary(name)) != SUCCESS) return DM_ERR_CANNOT_DECIDE_NAME;
  file.is_temporary = true;
  return SUCCESS;
}

void dm_set_file_suffix(data_manager& manager, std::string_view suffix) {
  manager.suffix = suffix.substr(0, MAX_SUFFIX_LENGTH);
}

result dm_set_hub_return_info(data_manager& manager, std::span<const content_id> table, uint32_t block_size,
                              uint64_t size) {
  file_info& file = manager.file;
  if (size == 0) return DM_ERR_BAD_FILE_SIZE;
  if (contradicts_size(file, size)) {
    file.cid = file.gcid = std::nullopt;
    enter_origin_only(manager);
    return DM_ERR_BAD_FILE_SIZE;
  }
  if (dm_get_file_size(manager) == 0) DRAVEX_TRY(file_info_set_filesize(file, size));
  if (!manager.vod_mode) manager.corrections.priority.clear();
  DRAVEX_TRY(file_info_set_hub_return_info(file, size, table, block_size));
  start_check_blocks(file);
  return SUCCESS;
}

void dm_shub_no_result(data_manager& manager) {
  prefer_cid_samples(manager);
}

std::optional<content_id> dm_get_cid(data_manager& manager) {
  file_info& file = manager.file;
  content_id cid{};
  if (!file.cid && dm_3_part_cid_is_ok(manager) && get_file_3_part_cid(file, cid) == SUCCESS) file.cid = cid;
  return file.cid;
}

std::optional<content_id> dm_get_calc_gcid(const data_manager& manager) {
  return get_file_gcid(manager.file);
}

bool dm_3_part_cid_is_ok(const data_manager& manager) {
  const range_list samples = compute_3part_range_list(dm_get_file_size(manager));
  return !samples.empty() && range_list_without(samples, manager.file.written).empty();
}

std::span<const content_id> dm_get_bcids(const data_manager& manager) {
  const block_hashes& hashes = manager.file.hashes;
  if (!hashes.table_from_hub && !all_blocks_passed(hashes)) return {};
  return hashes.table;
}

}  // namespace dravex
