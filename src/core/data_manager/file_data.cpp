// The part of a file_info that writes received pieces and reads them back.
#include <algorithm>
#include <utility>

#include "core/data_manager/block_checks.h"
#include "core/data_manager/file_info.h"

namespace dravex {
namespace {

using write_in_flight = std::list<range_list>::iterator;

// A withdrawn write records nothing and is no error; any other failure ends in
// STATUS_CANNOT_WRITE.
void record_write(file_info& info, const range_list& units, result code) {
  if (code == FM_ERR_WRITE_WITHDRAWN) return;
  if (code != SUCCESS) {
    file_info_fail(info, STATUS_CANNOT_WRITE);
    return;
  }
  range_list_add_range_list(info.written, units);
  // Comes after the units are added to `written`, because reading back from the file is refused
  // for units that are not there.
  start_check_blocks(info);
  if (info.callbacks.data_written && info.phase == file_phase::active) info.callbacks.data_written();
  // A closing file is saved once, by its close, after its last write. One that the owner began to finish
  // above is renamed in a moment, and its configuration file deleted: a save would sync it all twice for
  // nothing. Until the rename the older save stands, which claims less.
  if (info.phase != file_phase::closing) file_info_save_to_cfg_file(info);
}

// Takes the units from the entry in `writing`, not from the callback's argument, since units
// deleted during the write have been removed from the entry.
void notify_write_data_result(file_info& info, write_in_flight write, result code) {
  const range_list units = std::move(*write);
  info.writing.erase(write);
  record_write(info, units, code);
  // Comes last, so that a waiting close goes on only when no write is left and the result of the
  // last one is recorded.
  if (info.writing.empty()) file_info_continue_close(info);
}

void file_info_flush_data(file_info& info, buffer_list pieces) {
  if (pieces.empty()) return;
  file_info_enlarge_file_size(info, pieces.back().units);
  // The entry exists before the write starts, and its list iterator stays valid while other writes
  // come and go.
  const auto write = info.writing.insert(info.writing.end(), get_range_list_from_buffer_list(pieces));
  const result code = fm_file_write_buffer_list(*info.data_file, pieces,
                                                [&info, write](const range_list& /*units*/, result done) {
                                                  notify_write_data_result(info, write, done);
                                                });
  // A write that fails to start takes the same path as one that fails later, so its entry does not
  // stay behind and hold up a close.
  if (code != SUCCESS) notify_write_data_result(info, write, code);
}

range units_to_read(uint32_t first_unit, std::span<const uint8_t> buffer) {
  return {first_unit, compute_unit_num(buffer.size())};
}

}  // namespace

// Trims the piece in place to what can be stored. While the size is unknown, UNSIZED_FILE_RANGE is
// the limit and a partial last unit is always cut: two and a half units become two.
result file_info_fit_piece(const file_info& info, range_data_buffer& piece) {
  const uint64_t size = info.layout.file_size;
  const range units =
      relevant_range(piece.units, size == 0 ? UNSIZED_FILE_RANGE : file_info_get_all_units(info));
  uint64_t length =
      std::min<uint64_t>({piece.data_length, piece.buffer.size(), range_to_length(units, size)});
  // A unit that is not full would leave a hole, unless the file ends in it.
  if (piece.offset() + length != size) length -= length % DATA_UNIT_SIZE;
  // Nothing is left of a piece that lies outside the file or holds less than one full unit before
  // its end.
  if (length == 0) return DM_ERR_BAD_PIECE;

  piece.units.num = compute_unit_num(length);
  piece.data_length = static_cast<uint32_t>(length);
  // Only a piece whose units have all been received is refused. One that is partly new passes, and
  // the receiver cuts it.
  return range_list_is_include(info.receiver.received, piece.units) ? DM_ERR_ALREADY_RECEIVED : SUCCESS;
}

void file_info_put_safe_data(file_info& info, range_data_buffer piece) {
  if (file_info_try_create_file(info) != SUCCESS || info.phase != file_phase::active) return;
  // Copied now, because the piece is moved away before the check needs its units.
  const range units = piece.units;
  info.is_empty = false;
  data_receiver_add_buffer(info.receiver, std::move(piece));
  // Runs before the flush, which may hand the pieces over to a write and leave nothing in memory
  // to check.
  check_buffered_blocks(info, units);
  file_info_flush_data_to_file(info, false);
}

// The caller's piece is trimmed even when an error is returned, and moved from on SUCCESS.
result file_info_put_data(file_info& info, range_data_buffer& piece) {
  DRAVEX_TRY(file_info_fit_piece(info, piece));
  file_info_put_safe_data(info, std::move(piece));
  return SUCCESS;
}

void file_info_flush_data_to_file(file_info& info, bool force) {
  data_receiver& receiver = info.receiver;
  if (receiver.pieces.empty()) return;
  // When the last missing unit has come, no later piece would trigger a flush, so even 5 units,
  // fewer than MAX_FLUSH_UNIT_NUM, are written.
  const bool everything = force || std::exchange(info.flush_held_back, false) || info.layout.file_size == 0 ||
                          range_list_is_include(receiver.received, file_info_get_all_units(info));
  if (!file_info_is_open(info) || file_info_is_task_stop()) {
    // Remembers a full flush that could not happen, so that the next call that can write takes
    // everything. The exchange above has cleared the flag, so a repeated refusal sets it again.
    info.flush_held_back = everything;
    return;
  }
  file_info_flush_data(info, everything ? data_receiver_cp_buffer(receiver)
                                        : data_receiver_take_due_pieces(receiver, info.layout));
}

// Unlike a forced flush, this does not ask file_info_is_task_stop, and it leaves no note for later
// when the file is not open.
void file_info_write_all_pieces(file_info& info) {
  if (file_info_is_open(info)) file_info_flush_data(info, data_receiver_cp_buffer(info.receiver));
}

void file_info_flush_cached_buffer(file_info& info) {
  file_info_flush_data_to_file(info, false);
  start_check_blocks(info);
}

void file_info_forget_units(file_info& info, range units) {
  data_receiver_del_buffer(info.receiver, units);
  // A write of units 5 to 8 from which 6 is deleted records only 5, 7 and 8 when it ends. The
  // entry stays even when it becomes empty, because the write's callback still has to erase it.
  for (range_list& write : info.writing) write.remove(units);
  info.written.remove(units);
  forget_block_checks(info, units);
}

void file_info_delete_range(file_info& info, range units) {
  file_info_delete_range_list(info, {units});
}

void file_info_delete_range_list(file_info& info, const range_list& units) {
  // Asked before the loop, which takes the units out of `written`.
  const bool was_recorded = !get_range_list_overlap_list(info.written, units).empty();
  // Walks a copy, since the argument may be one of the lists that forgetting the units changes.
  for (const range run : range_list{units}) file_info_forget_units(info, run);
  if (was_recorded) file_info_retract_in_cfg_file(info);
}

// Reads from the file only, so units still in memory or being written give FAILURE. The buffer
// must live until `on_read` has run.
result file_info_asyn_read_data_buffer(file_info& info, uint32_t first_unit, std::span<uint8_t> buffer,
                                       file_callback on_read) {
  if (!info.data_file || !range_list_is_include(info.written, units_to_read(first_unit, buffer)))
    return FAILURE;
  return fm_file_asyn_read_buffer(*info.data_file, first_unit, buffer, std::move(on_read));
}

// SUCCESS means that the buffer is already filled from memory and `on_read` will not be called;
// after READ_PENDING the callback reports the end.
result file_info_read_data(file_info& info, uint32_t first_unit, std::span<uint8_t> buffer,
                           file_callback on_read) {
  const range units = units_to_read(first_unit, buffer);
  if (!info.data_file || !range_list_is_include(info.receiver.received, units)) return FAILURE;
  if (range_list_is_include(info.receiver.buffered, units)) {
    data_receiver_read(info.receiver, first_unit, buffer);
    return SUCCESS;
  }
  // All units must come from one place: with 4 and 5 written but 6 and 7 still buffered, a read of
  // 4 to 7 has to be tried again later.
  if (!range_list_is_include(info.written, units)) return READ_NOT_READY;
  DRAVEX_TRY(file_info_asyn_read_data_buffer(info, first_unit, buffer, std::move(on_read)));
  return READ_PENDING;
}

// The pointers lead into the receiver's own list, so they hold only until its pieces are added to,
// cut or flushed. A piece found may reach beyond the units asked for.
std::vector<const range_data_buffer*> file_info_get_range_data_buffer(const file_info& info, range units) {
  std::vector<const range_data_buffer*> found;
  for (const range_data_buffer& piece : info.receiver.pieces) {
    if (!relevant_range(piece.units, units).empty()) found.push_back(&piece);
  }
  return found;
}

}  // namespace dravex
