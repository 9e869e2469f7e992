// The part of a file_info that opens, resumes, closes and finishes the data file and its .cfg.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "core/data_manager/block_checks.h"
#include "core/data_manager/cfg_file.h"
#include "core/data_manager/file_info.h"
#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace dravex {
namespace {

constexpr std::string_view CFG_SIDE_SUFFIX = ".new";  // the next configuration file, while it is written
constexpr size_t COMPARED_SECTION = 1_MiB;

std::string data_path_of(const file_info& info) {
  return info.path + info.name;
}

std::string with_suffix(std::string text, std::string_view suffix) {
  return text.append(suffix);
}

result delete_if_there(const std::string& path) {
  const result code = ka_delete_file(path);
  // A host's own primitive has its own code for a missing file.
  return code == from_errno(ENAMETOOLONG) || ka_file_exist(path) ? code : SUCCESS;
}

// A configuration file whose path is too long could never be read back, as resuming refuses such a path.
result check_cfg_path(const std::string& data_path) {
  return data_path.size() + CFG_SUFFIX.size() > MAX_COMPOSED_PATH_LENGTH ? DM_ERR_TEXT_TOO_LONG : SUCCESS;
}

result delete_cfg_of(const std::string& data_path) {
  DRAVEX_TRY(check_cfg_path(data_path));
  ignore_result(ka_delete_file(with_suffix(data_path, CFG_SIDE_SUFFIX)));
  return delete_if_there(with_suffix(data_path, CFG_SUFFIX));
}

// Takes no more data. False when the file had ended already.
bool enter_failure(file_info& info) {
  if (info.phase != file_phase::active) return false;
  info.phase = file_phase::failed;
  info.receiver.pieces.clear();
  info.receiver.buffered.clear();
  return true;
}

// Creating

result creation_status(result code) {
  if (code == FILE_CANNOT_TRUNCATE || code == INSUFFICIENT_DISK_SPACE) return STATUS_CANNOT_RESIZE;
  if (code == from_errno(EIO)) return STATUS_SYSTEM_ERROR_5;
  if (code == from_errno(ESRCH)) return STATUS_SYSTEM_ERROR_3;
  return STATUS_CANNOT_CREATE;
}

void file_info_notify_file_create(file_info& info, result code) {
  if (code == FM_ERR_CLOSING || info.phase != file_phase::active) return;
  if (code != SUCCESS) {
    enter_failure(info);
    info.callbacks.file_create(creation_status(code));
    return;
  }
  file_info_save_to_cfg_file(info);
  info.callbacks.file_create(SUCCESS);
  file_info_flush_cached_buffer(info);
}

// The data file's own blocks keep the size that the file's size gives, whatever blocks a hub's table has:
// resuming lays the block index out by that size.
block_layout disk_layout(const file_info& info) {
  return {info.layout.file_size, compute_block_size(info.layout.file_size)};
}

result open_data_file(file_info& info, std::optional<disk_block_index> index) {
  tmp_file_options options{.path = info.path,
                           .name = info.name,
                           .file_size = info.layout.file_size,
                           .block_size = disk_layout(info).block_size,
                           .mode = info.mode,
                           .index = std::move(index)};
  const auto on_created = [&info](result code) { file_info_notify_file_create(info, code); };
  const result code = fm_create_file_struct(std::move(options), on_created, info.data_file);
  return code == SUCCESS ? SUCCESS : DM_ERR_CANNOT_CREATE_FILE;
}

// After a kill, an orphan would vouch for the new, empty file. Its deletion is synced before that file is
// made, or a power cut could keep the new file and bring the orphan back: the first save, which claims
// nothing, is not synced. This also fails for a name that leaves no room for ".cfg", and so could never be
// resumed.
result delete_orphan_cfg(const std::string& data_path) {
  ignore_result(ka_delete_file(with_suffix(data_path, CFG_SIDE_SUFFIX)));
  const std::string cfg_path = with_suffix(data_path, CFG_SUFFIX);
  const result code = ka_delete_file(cfg_path);
  if (code == SUCCESS) return ka_sync_parent_dir(cfg_path);
  // A host's own primitive has its own code for a missing file.
  return code == from_errno(ENAMETOOLONG) || ka_file_exist(cfg_path) ? code : SUCCESS;
}

result create_fresh_data_file(file_info& info) {
  if (info.path.empty()) return DM_ERR_NO_FILE_PATH;
  if (info.name.empty()) return DM_ERR_NO_FILE_NAME;
  DRAVEX_TRY(check_cfg_path(data_path_of(info)));
  if (delete_orphan_cfg(data_path_of(info)) != SUCCESS) return DM_ERR_CANNOT_CREATE_FILE;
  return open_data_file(info, std::nullopt);
}

// Saving

cfg_record snapshot_of(const file_info& info) {
  cfg_record record{.file_size = info.layout.file_size,
                    .is_temporary = info.is_temporary,
                    .name = info.name,
                    .origin_url = info.origin_url,
                    .referrer = info.referrer,
                    .block_size = info.layout.block_size,
                    .cid = info.cid,
                    .mdzarnik = info.mdzarnik,
                    .written = info.written,
                    .block_index = fm_get_block_index_array(*info.data_file),
                    .validator = info.validator};
  // Before the size there is no index, but an empty one keeps the host's mode for the resumed download.
  if (!record.block_index && info.mode == write_mode::block_index) record.block_index.emplace();
  if (info.layout.file_size != 0 || !info.bcid_enabled) {
    const std::span<const uint8_t> bits = info.hashes.passed.bits();
    record.check_bitmap.emplace(bits.begin(), bits.end());
  }
  return record;
}

// A configuration file that merely lags behind costs a refetch. One that claims too much must go.
void delete_overstating_cfg(file_info& info) {
  if (file_info_delete_cfg_file(info) != SUCCESS) file_info_fail(info, STATUS_CANNOT_WRITE);
}

void checkpoint(file_info& info, const cfg_record& record, bool retracts) {
  const std::string data_path = data_path_of(info);
  const auto on_saved = [&info, retracts](result code, bool data_synced) {
    if (code == SUCCESS) return;
    if (retracts) delete_overstating_cfg(info);
    if (!data_synced) file_info_fail(info, STATUS_CANNOT_WRITE);
  };
  // Units leave the written list only through a save that takes them back, so a record without a unit that
  // takes nothing back replaces one that claimed nothing either, such as the first one of a new download.
  const record_claim claim = !record.written.empty() ? record_claim::units
                             : retracts              ? record_claim::none_anymore
                                                     : record_claim::none;
  const result code =
      fm_checkpoint(*info.data_file, with_suffix(data_path, CFG_SUFFIX),
                    with_suffix(data_path, CFG_SIDE_SUFFIX), encode_cfg(record), on_saved, claim);
  if (code != SUCCESS && retracts) delete_overstating_cfg(info);
}

// Loading

// Of a file whose size is unknown an index only keeps the mode: the data file makes its own when the size
// comes.
bool fits_block_index(const cfg_record& record, uint64_t size_on_disk) {
  const disk_block_index& index = *record.block_index;
  if (record.file_size == 0) return index.entries.empty() && index.used_slots == 0;
  const block_layout layout{record.file_size, compute_block_size(record.file_size)};
  return size_on_disk <= layout.start_of_slot(layout.block_count()) &&
         fm_check_cfg_block_index_array(index, layout, record.written, size_on_disk) == SUCCESS;
}

// A data file longer than the record's file can fill is not that file's. In direct mode its open, which never
// shortens a file, would fail every time. An index is checked also when it vouches for no unit, since the
// writes to come go through it.
bool fits_data_file(const cfg_record& record, uint64_t size_on_disk) {
  if (record.block_index) return fits_block_index(record, size_on_disk);
  if (record.written.empty()) return true;
  return size_on_disk <= record.file_size &&
         size_on_disk >= std::min(get_data_pos_from_index(record.written.back().end()), record.file_size);
}

void restore_checks(file_info& info, const cfg_record& record) {
  // The bits of blocks of another size, such as a hub's, name other bytes than ours.
  const bool bits_fit = record.check_bitmap && record.block_size == info.layout.block_size;
  info.hashes.restored = record.written_means_checked || bits_fit;
  bitmap stored;
  if (bits_fit) {
    const auto bit_count = static_cast<uint32_t>(record.check_bitmap->size() * CHAR_BIT);
    ignore_result(stored.from_bits(*record.check_bitmap, bit_count));
  }
  for (uint32_t block = 0; block < info.layout.block_count(); ++block) {
    if (!record.written_means_checked && !stored.emule_at(block)) continue;
    const range units = to_range(info.layout, block);
    if (range_list_is_include(info.written, units)) file_info_add_check_done_range(info, units);
  }
}

void restore(file_info& info, const cfg_record& record, const std::string& data_path) {
  const size_t name_start = data_path.rfind('/') + 1;
  info.path = data_path.substr(0, name_start);
  info.name = data_path.substr(name_start);
  info.is_temporary = true;
  info.origin_url = record.origin_url;
  info.referrer = record.referrer;
  info.cid = record.cid;
  info.mdzarnik = record.mdzarnik;
  info.validator = record.validator;
  info.validator_is_stored = record.validator.has_value();
  info.mode = record.block_index ? write_mode::block_index : write_mode::direct;
  info.written = info.receiver.received = record.written;
  restore_checks(info, record);
}

// Closing

void file_info_notify_file_close(file_info& info, result code) {
  info.phase = file_phase::closed;
  info.data_file.reset();
  // A copy, because the owner may destroy the record.
  std::function{info.callbacks.file_close}(code);
}

// False when it is closing already.
bool enter_closing(file_info& info) {
  if (info.phase == file_phase::closing) return false;
  enter_failure(info);
  info.phase = file_phase::closing;
  return true;
}

// The names that a finished file ends with.
struct finished_names {
  std::string bare;       // the recorded name from now on, without ".tud"
  std::string disk;       // the data file's new name, or empty when it keeps its own
  bool in_place = false;  // the data file was written in place, not through a block index
};

result file_info_change_tud_name(file_info& info, const std::string& new_name) {
  return fm_file_change_name(*info.data_file, new_name);
}

// Whether the two files hold the same bytes, `size` of them, read a section at a time.
bool same_bytes(const std::string& one, const std::string& other, uint64_t size) {
  file_handle first;
  file_handle second;
  uint64_t first_size = 0;
  uint64_t second_size = 0;
  if (ka_open_ex(one, open_mode::READ_ONLY, first) != SUCCESS ||
      ka_open_ex(other, open_mode::READ_ONLY, second) != SUCCESS ||
      ka_filesize(first.get(), first_size) != SUCCESS || ka_filesize(second.get(), second_size) != SUCCESS ||
      first_size != size || second_size != size)
    return false;
  std::vector<uint8_t> ours(COMPARED_SECTION);
  std::vector<uint8_t> theirs(COMPARED_SECTION);
  for (uint64_t at = 0; at < size; at += COMPARED_SECTION) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(COMPARED_SECTION, size - at));
    if (ka_pread_all(first.get(), {ours.data(), length}, at) != SUCCESS ||
        ka_pread_all(second.get(), {theirs.data(), length}, at) != SUCCESS ||
        !std::equal(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(length), theirs.begin()))
      return false;
  }
  return true;
}

void end_finishing(file_info& info, const finished_names& names, result synced) {
  if (synced != SUCCESS) {
    // A file that was put in order no longer matches its block index, so only a direct one can go back.
    const bool went_back =
        names.in_place && ka_rename_file(info.path + names.disk, data_path_of(info)) == SUCCESS;
    if (!went_back) info.finished_name = names.disk;
    return file_info_notify_file_close(info, synced);
  }
  if (!names.disk.empty()) info.finished_name = names.disk;
  info.name = names.bare;
  info.is_temporary = false;
  file_info_notify_file_close(info, SUCCESS);
}

// The folder is synced on a file worker, since the disk may keep the loop's other tasks waiting long. Only
// after that is the configuration file of the old name deleted: the file is safe by then, and an orphan is
// harmless.
void rename_and_settle(file_info& info, finished_names names) {
  if (!names.disk.empty()) {
    const result renamed = file_info_change_tud_name(info, names.disk);
    if (renamed != SUCCESS) return file_info_notify_file_close(info, renamed);
  }
  fs_job_param settle{.run = [renamed = names.disk.empty() ? "" : info.path + names.disk,
                              old_data_path = data_path_of(info)] {
    if (!renamed.empty()) DRAVEX_TRY(ka_sync_parent_dir(renamed));
    ignore_result(delete_cfg_of(old_data_path));
    return SUCCESS;
  }};
  post_operation(NO_DESCRIPTOR, std::move(settle), NO_TIMEOUT,
                 [&info, names = std::move(names)](fs_job_param&, const completion& done) {
                   end_finishing(info, names, done.operation_code);
                 });
}

// The finished file never takes the place of a file that is there: the data then stays under ".tud" with its
// record, to finish from once the name is free. Only a "<name>.tmp" of the very same bytes makes way, as a
// run of this download that was killed after its rename leaves it.
void finish_names(file_info& info, finish_target target, bool in_place) {
  finished_names names{
      .bare = info.name.substr(0, info.name.size() - (info.is_temporary ? TEMP_FILE_SUFFIX.size() : 0)),
      .in_place = in_place};
  if (info.is_temporary)
    names.disk = with_suffix(names.bare, target == finish_target::tmp_name ? FINISHED_SUFFIX : "");
  std::string in_the_way = info.path + names.disk;
  if (names.disk.empty() || target != finish_target::tmp_name || !in_place || !ka_file_exist(in_the_way))
    return rename_and_settle(info, std::move(names));
  fs_job_param compare{
      .run = [ours = data_path_of(info), in_the_way = std::move(in_the_way), size = info.layout.file_size] {
        return same_bytes(ours, in_the_way, size) ? ka_delete_file(in_the_way) : from_errno(EEXIST);
      }};
  post_operation(NO_DESCRIPTOR, std::move(compare), NO_TIMEOUT,
                 [&info, names = std::move(names)](fs_job_param&, const completion& done) mutable {
                   if (done.operation_code != SUCCESS)
                     return file_info_notify_file_close(info, done.operation_code);
                   rename_and_settle(info, std::move(names));
                 });
}

// The record that it saves must come after the data that it claims.
void close_data_file(file_info& info) {
  file_info_save_to_cfg_file(info);
  ignore_result(fm_close(*info.data_file, [&info](result code) { file_info_notify_file_close(info, code); }));
}

}  // namespace

bool file_info_is_open(const file_info& info) {
  return info.phase == file_phase::active && info.data_file && fm_file_is_created(*info.data_file);
}

void file_info_fail(file_info& info, result status) {
  if (enter_failure(info)) info.callbacks.file_result(status);
}

result file_info_try_create_file(file_info& info) {
  if (info.data_file || info.phase != file_phase::active) return SUCCESS;
  const result code = create_fresh_data_file(info);
  if (code != SUCCESS) file_info_notify_file_create(info, code);
  return code;
}

void file_info_recreate_data_file(file_info& info) {
  if (!info.data_file) return;
  cfg_record emptied = snapshot_of(info);
  emptied.block_index.reset();
  checkpoint(info, emptied, true);
  fm_change_file_size(*info.data_file, disk_layout(info),
                      [&info](result code) { file_info_notify_file_create(info, code); });
}

bool file_info_load_from_cfg_file(file_info& info, const std::string& cfg_path) {
  std::optional<cfg_record> record = read_cfg_file(cfg_path);
  return record && file_info_load_from_cfg_record(info, cfg_path, std::move(*record));
}

std::optional<cfg_resumption> file_info_check_cfg_record(const cfg_record& record,
                                                         const std::string& data_path) {
  uint64_t size_on_disk = 0;
  uint32_t modified_time = 0;
  if (ka_get_file_size_and_modified_time(data_path, size_on_disk, modified_time) != SUCCESS ||
      !fits_data_file(record, size_on_disk)) {
    return std::nullopt;
  }
  cfg_resumption resumption{.index = record.file_size == 0 ? std::nullopt : record.block_index};
  // It may be left from another size, and an open never shortens a file. One of the record's size keeps its
  // bytes, which may be a file's that was found on disk, until they are written again.
  if (record.written.empty() && size_on_disk != record.file_size) {
    resumption.deletes_data_file = true;
    resumption.index.reset();
  }
  return resumption;
}

bool file_info_load_from_cfg_record(file_info& info, const std::string& cfg_path, cfg_record record) {
  // The name inside is not used: whoever planted the file would choose what is overwritten and deleted.
  if (!cfg_path.ends_with(with_suffix(std::string{TEMP_FILE_SUFFIX}, CFG_SUFFIX))) return false;
  const std::string data_path = cfg_path.substr(0, cfg_path.size() - CFG_SUFFIX.size());

  if (info.layout.file_size != 0 && info.layout.file_size != record.file_size) return false;
  // Without a size nothing would show that the server's file has changed, and it is sent from its start
  // anyway.
  if (record.file_size == 0) record.written.clear();
  std::optional<cfg_resumption> resumption = file_info_check_cfg_record(record, data_path);
  if (!resumption) return false;
  if (record.file_size != 0 && file_info_set_filesize(info, record.file_size) != SUCCESS) return false;

  restore(info, record, data_path);
  if (resumption->deletes_data_file) ignore_result(fm_delete_data_file(data_path));
  return open_data_file(info, std::move(resumption->index)) == SUCCESS;
}

void file_info_save_to_cfg_file(file_info& info) {
  if (info.data_file && fm_file_is_created(*info.data_file)) checkpoint(info, snapshot_of(info), false);
}

void file_info_retract_in_cfg_file(file_info& info) {
  if (info.data_file) checkpoint(info, snapshot_of(info), true);
}

void file_info_enlarge_file_size(file_info& info, range units) {
  const uint64_t end = std::min(get_data_pos_from_index(units.end()), info.layout.file_size);
  if (!file_info_is_open(info) || end <= fm_get_tmp_filesize(*info.data_file)) return;
  fm_enlarge_file_size(*info.data_file, end, [&info](result) { file_info_fail(info, STATUS_CANNOT_RESIZE); });
}

void file_info_close_tmp_file(file_info& info, unwritten_data unwritten) {
  // Before the phase changes, while the data file may still grow to take the pieces.
  if (unwritten == unwritten_data::keep) file_info_write_all_pieces(info);
  if (!enter_closing(info)) return;
  if (!info.data_file) {
    info.close_notice.start_once(IMMEDIATELY, [&info] { file_info_notify_file_close(info, SUCCESS); });
    return;
  }
  info.close_after_writes = unwritten == unwritten_data::keep && !info.writing.empty();
  if (!info.close_after_writes) close_data_file(info);
}

void file_info_continue_close(file_info& info) {
  if (std::exchange(info.close_after_writes, false)) close_data_file(info);
}

bool file_info_finish_tmp_file(file_info& info, finish_target target) {
  if (!file_info_is_open(info) || !file_info_ia_all_received(info)) return false;
  enter_closing(info);
  // Asked before the blocks are put in order, which leaves no block index to tell.
  const bool in_place = !fm_get_block_index_array(*info.data_file);
  ignore_result(fm_finish(*info.data_file, info.layout.file_size, [&info, target, in_place](result code) {
    code == SUCCESS ? finish_names(info, target, in_place) : file_info_notify_file_close(info, code);
  }));
  return true;
}

result file_info_delete_cfg_file(const file_info& info) {
  // Once the name has lost its ".tud", "<name>.cfg" is somebody else's file.
  return info.is_temporary && !info.name.empty() ? delete_cfg_of(data_path_of(info)) : SUCCESS;
}

result file_info_delete_tmp_file(const file_info& info) {
  if (!info.finished_name.empty()) return ka_delete_file(info.path + info.finished_name);
  return info.is_temporary && !info.name.empty() ? fm_delete_data_file(data_path_of(info)) : SUCCESS;
}

void delete_download_files(const std::string& data_path) {
  ignore_result(delete_cfg_of(data_path));
  ignore_result(fm_delete_data_file(data_path));
}

}  // namespace dravex
