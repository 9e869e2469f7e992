// An eMule data manager's life: its file record, the parts that pass or fail, and the file's finish.
#include "emule/emule_data_manager.h"

#include <algorithm>
#include <utility>

#include "core/data_manager/block_checks.h"
#include "emule/emule_part_checker.h"
#include "emule/emule_parts.h"
#include "emule/emule_present_file.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace dravex {
namespace {

constexpr uint64_t WINDOW_BYTES = 1_GiB;
// A source that has sent wrong data so many times is asked no more.
constexpr uint32_t WRONG_DELIVERIES_TO_GIVE_UP = 3;

// A file of the link's size under the final name is verified where it lies, and nothing is fetched for it.
bool is_downloading(const emule_data_manager& manager) {
  return manager.status == STATUS_RUNNING && manager.file.phase == file_phase::active &&
         !manager.finished_file_present;
}

std::string data_path_of(const emule_data_manager& manager) {
  return manager.file.path + manager.file.name;
}

// Offers the dispatcher the file a stretch at a time, so that its lists stay short for large files. The next
// stretch joins while half of the last is still to come, so that the pipes never run dry at its end.
void fill_window(emule_data_manager& manager) {
  const uint32_t low_water = compute_unit_num(WINDOW_BYTES) / 2;
  while (manager.window_cursor < manager.file_size &&
         range_list_get_total_num(manager.incomplete) < low_water) {
    const uint64_t length = std::min(WINDOW_BYTES, manager.file_size - manager.window_cursor);
    const range units = pos_length_to_range(manager.window_cursor, length, manager.file_size);
    range_list_add_range_list(manager.incomplete,
                              range_list_without({units}, manager.file.receiver.received));
    manager.window_cursor += length;
  }
}

// The task's state follows the status, and the host hears of it without waiting for the next report.
void set_status(emule_data_manager& manager, result status) {
  if (std::exchange(manager.status, status) != status && manager.task.status_changed)
    manager.task.status_changed();
}

void try_complete(emule_data_manager& manager) {
  if (!is_downloading(manager) || !file_info_ia_all_received(manager.file)) return;
  if (!std::ranges::all_of(manager.verified, [](bool verified) { return verified; })) return;
  // A file of that name appeared while we downloaded; both it and our data stay.
  if (ka_file_exist(emule_final_path(manager))) return file_info_fail(manager.file, from_errno(EEXIST));
  if (file_info_finish_tmp_file(manager.file, finish_target::final_name)) manager.finishing = true;
}

void on_file_result(emule_data_manager& manager, result status) {
  if (manager.close_pending) return;
  if (status == SUCCESS) return try_complete(manager);
  if (manager.status == STATUS_RUNNING) set_status(manager, status);
  checker_stop(manager);
}

void on_file_close(emule_data_manager& manager, result code) {
  if (std::exchange(manager.finishing, false)) {
    if (code == SUCCESS) {
      set_status(manager, STATUS_SUCCESS);
    } else if (manager.status == STATUS_RUNNING) {
      set_status(manager, ka_file_exist(emule_final_path(manager)) ? from_errno(EEXIST) : code);
    }
  }
  // A copy, because the task destroys the record.
  if (manager.close_pending) std::function{manager.task.file_closed}();
}

void on_file_create(emule_data_manager& manager, result status) {
  if (manager.close_pending) return;
  if (status != SUCCESS && manager.status == STATUS_RUNNING) set_status(manager, status);
  manager.task.file_created(status == SUCCESS);
}

// A part's units that it shares with a verified neighbour are deleted with it, so the neighbour is no longer
// whole, and is checked again once they are back.
void unverify_neighbours(emule_data_manager& manager, uint32_t part, range units) {
  for (const uint32_t neighbour : {part - 1, part + 1}) {
    if (neighbour >= manager.verified.size() || !manager.verified[neighbour]) continue;
    const range shared = relevant_range(emule_part_units(manager.file_size, neighbour), units);
    if (shared.empty()) continue;
    manager.verified[neighbour] = false;
    manager.file.checked.remove(emule_part_units(manager.file_size, neighbour));
  }
}

emule_source_key key_of(const resource& source) {
  return {source.type, source.identity};
}

bool is_worn_out(const emule_data_manager& manager, const resource& source) {
  const auto found = manager.wrong_deliveries.find(key_of(source));
  return found != manager.wrong_deliveries.end() && found->second >= WRONG_DELIVERIES_TO_GIVE_UP;
}

// Counts a wrong delivery against each culprit, and gives up one that has sent wrong data too often: the
// connect manager closes its pipes and opens no more. True when it gave one up.
bool blame(emule_data_manager& manager, const supplier_list& culprits) {
  bool gave_up = false;
  for (resource* culprit : culprits) {
    if (++manager.wrong_deliveries[key_of(*culprit)] >= WRONG_DELIVERIES_TO_GIVE_UP &&
        !is_abandoned(*culprit)) {
      culprit->state = resource_state::abandoned;
      gave_up = true;
    }
  }
  return gave_up;
}

// The file cannot be had once the last source that might still be asked is given up for wrong data. A task
// that merely has no source at the moment waits for more, until its connect manager goes idle.
bool gave_up_the_last_source(const emule_data_manager& manager, bool gave_up) {
  return gave_up && std::ranges::none_of(manager.task.sources(), [&manager](const resource* source) {
           return !is_abandoned(*source) && !is_worn_out(manager, *source);
         });
}

void drop_part_data(emule_data_manager& manager, uint32_t part) {
  const range units = emule_part_units(manager.file_size, part);
  unverify_neighbours(manager, part, units);
  checker_withdraw(manager, units);
  file_info_delete_range(manager.file, units);
  manager.incomplete.add(units);
}

void part_failed(emule_data_manager& manager, uint32_t part) {
  const range units = emule_part_units(manager.file_size, part);
  drop_part_data(manager, part);

  // Only a source that sent the whole part alone is known to have sent the wrong bytes. Of several, the one
  // to which the dispatcher gives the part next answers for it alone.
  const supplier_list suspects = range_manager_get_suspects(manager.suppliers, units);
  const bool gave_up = suspects.size() == 1 && blame(manager, suspects);
  range_manager_erase_range(manager.suppliers, units);
  const correction_verdict verdict = correct_manager_add_error_block(manager.corrections, units, suspects);
  // A part exempt from its check would never be verified, and the file is finished only when all are.
  if (verdict == correction_verdict::hopeless || gave_up_the_last_source(manager, gave_up)) {
    return file_info_fail(manager.file, STATUS_CANNOT_CORRECT);
  }
  manager.task.dispatch_immediately();
}

// The dispatcher gives the units to another source than those listed, when it has one. None of them is
// blamed for the block: which part is wrong is not known.
void avoid_suppliers(emule_data_manager& manager, range units) {
  error_block_list& blocks = manager.corrections.error_blocks;
  supplier_list suppliers = get_res_from_range(manager.suppliers, units);
  const auto place = std::ranges::lower_bound(blocks, units.index, {},
                                              [](const error_block& block) { return block.units.index; });
  if (place != blocks.end() && place->units == units) {
    place->suppliers = std::move(suppliers);
  } else {
    blocks.insert(
        place, {.units = units, .state = error_block_state::fetch_again, .suppliers = std::move(suppliers)});
  }
}

// The parts' own digests do not make the file's hash: every part is fetched again. Nothing of it is kept,
// so that neither this task nor its resume builds on data that is known to be wrong.
void whole_file_failed(emule_data_manager& manager) {
  const range all{0, compute_unit_num(manager.file_size)};
  // Which part is wrong is not known, so every source of the file answers for it; else the same mix of
  // sources would be fetched from without end.
  const bool gave_up = blame(manager, get_res_from_range(manager.suppliers, all));
  for (uint32_t part = 0; part < manager.verified.size(); ++part) {
    avoid_suppliers(manager, emule_part_units(manager.file_size, part));
    drop_part_data(manager, part);
  }
  range_manager_erase_range(manager.suppliers, all);
  manager.own_digests.assign(manager.verified.size(), std::nullopt);
  manager.incomplete.clear();
  manager.window_cursor = 0;
  fill_window(manager);
  if (gave_up_the_last_source(manager, gave_up)) return file_info_fail(manager.file, STATUS_CANNOT_CORRECT);
  manager.task.dispatch_immediately();
}

void part_passed(emule_data_manager& manager, uint32_t part) {
  std::vector<bool>& verified = manager.verified;
  verified[part] = true;
  const uint32_t first = part > 0 && verified[part - 1] ? part - 1 : part;
  const uint32_t last = part + 1 < verified.size() && verified[part + 1] ? part + 1 : part;
  const range inner = emule_parts_inner_units(manager.file_size, first, last);
  file_info_add_check_done_range(manager.file, inner);
  range_manager_erase_range(manager.suppliers, inner);
  correct_manager_erase_error_block(manager.corrections, emule_part_units(manager.file_size, part));
  try_complete(manager);
}

uint64_t* counter_of(emule_byte_counts& counts, const resource& supplier) {
  switch (supplier.type) {
    case resource_type::http:
    case resource_type::ftp: return &counts.from_servers;
    case resource_type::emule: return &counts.from_emule;
    case resource_type::p2p:
      return supplier.from == resource_from::cdn_manager || supplier.from == resource_from::partner_cdn
                 ? &counts.from_other_peers
                 : &counts.from_peers;
    case resource_type::bt: return nullptr;
  }
  return nullptr;
}

// The correction's ranges come first while any is missing; once all are in, the list goes and the
// dispatcher looks at every pipe again.
needed_ranges priority_ranges(emule_data_manager& manager) {
  range_list& priority = manager.corrections.priority;
  if (priority.empty() || !is_downloading(manager)) return {};
  range_list missing = range_list_without(priority, manager.file.receiver.received);
  if (!missing.empty()) return {.ranges = std::move(missing)};
  priority.clear();
  return {.redispatch = true};
}

result open_old_download(emule_data_manager& manager) {
  const std::string data_path = data_path_of(manager);
  const std::string cfg_path = data_path + std::string{CFG_SUFFIX};
  if (ka_file_exist(data_path) && ka_file_exist(cfg_path) &&
      file_info_load_from_cfg_file(manager.file, cfg_path)) {
    // Checks of another owner, or of another kind of hash, are not ours: every part is verified anew.
    manager.file.checked.clear();
    manager.resumed = true;
    return SUCCESS;
  }
  // A download that cannot be continued is started afresh.
  delete_download_files(data_path);
  return SUCCESS;
}

result set_up_file(emule_data_manager& manager, const ed2k_link_info& link, std::string_view save_path) {
  file_info& file = manager.file;
  file.bcid_enabled = false;
  file.is_calc_bcid = false;
  DRAVEX_TRY(file_info_set_user_name(file, link.file_name, save_path));
  DRAVEX_TRY(file_info_set_filesize(file, link.file_size));
  // Another download of ours writes that very data file.
  const std::string data_name = link.file_name + std::string{TEMP_FILE_SUFFIX};
  if (file_info_is_name_taken(file.path, data_name)) return from_errno(EEXIST);
  DRAVEX_TRY(file_info_set_final_file_name(file, data_name));
  file.is_temporary = true;

  uint64_t size = 0;
  uint32_t modified = 0;
  manager.finished_file_present =
      ka_get_file_size_and_modified_time(emule_final_path(manager), size, modified) == SUCCESS &&
      size == link.file_size;
  return manager.finished_file_present ? SUCCESS : open_old_download(manager);
}

}  // namespace

result emule_create_data_manager(emule_data_manager& manager, const ed2k_link_info& link,
                                 std::string_view save_path, emule_data_callbacks task) {
  manager.task = std::move(task);
  manager.file_hash = link.file_hash;
  manager.file_size = link.file_size;
  const uint32_t parts = emule_part_count(link.file_size);
  manager.verified.assign(parts, false);
  manager.own_digests.assign(parts, std::nullopt);
  manager.file.callbacks = {
      .file_create = [&manager](result status) { on_file_create(manager, status); },
      .file_close = [&manager](result code) { on_file_close(manager, code); },
      .block_check = [](range, bool) {},
      .file_result = [&manager](result status) { on_file_result(manager, status); },
      .data_written = [&manager] { checker_resume(manager); },
  };
  DRAVEX_TRY(set_up_file(manager, link, save_path));
  emule_set_part_hash(manager, link.part_hashes);
  fill_window(manager);
  for (const range units : range_list{manager.file.receiver.received}) checker_queue_received(manager, units);
  return SUCCESS;
}

void emule_close_data_manager(emule_data_manager& manager) {
  manager.close_pending = true;
  checker_stop(manager);
  emule_stop_present_file_check(manager);
  *manager.alive = false;
  manager.suppliers = {};
  manager.corrections = {};
  // A finishing close reports to us when it ends.
  if (!manager.finishing) file_info_close_tmp_file(manager.file);
}

void emule_delete_files(emule_data_manager& manager) {
  ignore_result(file_info_delete_cfg_file(manager.file));
  ignore_result(file_info_delete_tmp_file(manager.file));
}

void emule_set_part_hash(emule_data_manager& manager, std::span<const md4_digest> hashes) {
  if (!manager.part_hashes.empty()) return;
  std::optional<std::vector<md4_digest>> accepted =
      emule_accept_part_hashes(manager.file_size, manager.file_hash, hashes);
  if (!accepted) return;
  manager.part_hashes = std::move(*accepted);
  // The parts hashed while no set was held are checked again, now against the set, or they would never be.
  for (uint32_t part = 0; part < manager.own_digests.size(); ++part) {
    if (std::exchange(manager.own_digests[part], std::nullopt)) {
      checker_queue_received(manager, emule_part_units(manager.file_size, part));
    }
  }
}

void emule_set_aich_hash(emule_data_manager& manager, const sha1_digest& hash) {
  if (!manager.aich) manager.aich = hash;
}

bool emule_is_part_hash_valid(const emule_data_manager& manager) {
  return !manager.part_hashes.empty();
}

result emule_get_status(const emule_data_manager& manager) {
  return manager.status;
}

std::string emule_final_path(const emule_data_manager& manager) {
  const std::string& name = manager.file.name;
  const bool temporary = manager.file.is_temporary && name.ends_with(TEMP_FILE_SUFFIX);
  return manager.file.path + name.substr(0, name.size() - (temporary ? TEMP_FILE_SUFFIX.size() : 0));
}

void emule_notify_part_result(emule_data_manager& manager, uint32_t part, bool passed) {
  if (!is_downloading(manager)) return;
  if (passed) {
    part_passed(manager, part);
  } else {
    part_failed(manager, part);
  }
}

void emule_notify_own_digests(emule_data_manager& manager) {
  if (!is_downloading(manager)) return;
  std::vector<md4_digest> digests;
  for (const auto& digest : manager.own_digests) digests.push_back(*digest);
  std::optional<std::vector<md4_digest>> set =
      emule_part_hashes_from_digests(manager.file_size, manager.file_hash, std::move(digests));
  if (!set) return whole_file_failed(manager);
  // No set was held, or the part would have been checked against it.
  manager.part_hashes = std::move(*set);
  for (uint32_t part = 0; part < manager.verified.size(); ++part)
    emule_notify_part_result(manager, part, true);
}

void emule_notify_present_file_result(emule_data_manager& manager, result status) {
  if (manager.status == STATUS_RUNNING && !manager.close_pending) set_status(manager, status);
}

dispatcher_data_interface emule_set_dispatch_interface(emule_data_manager& manager) {
  return {
      .get_file_size = [&manager] { return manager.file_size; },
      .get_uncomplete_range =
          [&manager] {
            if (!is_downloading(manager)) return needed_ranges{};
            fill_window(manager);
            return needed_ranges{manager.incomplete};
          },
      .get_priority_range = [&manager] { return priority_ranges(manager); },
      .is_only_using_origin_res = [] { return false; },
      .is_origin_resource = [](const resource&) { return false; },
      .get_error_range_block_list = [&manager] { return &manager.corrections.error_blocks; },
      .is_vod_mode = [] { return false; },
  };
}

pipe_function_table emule_pipe_function_table(emule_data_manager& manager) {
  return {
      .get_file_size = [&manager] { return manager.file_size; },
      // The link fixes the size: a server that names another serves another file.
      .set_file_size =
          [&manager](data_pipe&, uint64_t size) {
            return size == manager.file_size ? SUCCESS : DM_ERR_BAD_FILE_SIZE;
          },
      .get_data_buffer = file_info_get_data_buffer,
      .put_data =
          [&manager](data_pipe& pipe, range_data_buffer piece) {
            emule_write_data(manager, std::move(piece), *pipe.source);
            return SUCCESS;
          },
      .notify_dispatch_data_finish = [&manager](data_pipe& pipe) { manager.task.dispatch_at_pipe(pipe); },
      .get_checked_range_list = [&manager] { return &manager.file.checked; },
  };
}

void emule_write_data(emule_data_manager& manager, range_data_buffer piece, resource& supplier) {
  if (!is_downloading(manager)) return;
  file_info& file = manager.file;
  const result fitted = file_info_fit_piece(file, piece);
  if (fitted == DM_ERR_ALREADY_RECEIVED) manager.incomplete.remove(piece.units);
  if (fitted != SUCCESS) return;

  const range units = piece.units;
  for (const range fresh : range_list_without({units}, file.receiver.received)) {
    put_range_record(manager.suppliers, supplier, fresh);
  }
  manager.incomplete.remove(units);
  const uint32_t bytes = piece.data_length;
  if (uint64_t* counter = counter_of(manager.counts, supplier)) *counter += bytes;
  manager.task.data_accepted(supplier, bytes);
  file_info_put_safe_data(file, std::move(piece));
  checker_queue_received(manager, units);
}

void emule_abandon_resource(emule_data_manager& manager, resource& abandoned) {
  correct_manager_erase_abandon_res(manager.corrections, abandoned);
  range_manager_erase_resource(manager.suppliers, abandoned);
}

}  // namespace dravex
