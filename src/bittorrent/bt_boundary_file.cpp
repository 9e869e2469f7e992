// The piece-boundary file "<INFO HASH>.tmp" as peers fill it: every unit of a piece that straddles the end
// of a selected file is also kept in a 64 KiB slot of its own, so that the piece can be verified while its
// other file is not selected or not there, and so that a file that opens later takes its units from here
// rather than from peers again. The record beside it says which unit lies in which slot; it is replaced in
// one call on a file worker, after the data is synced.
#include <algorithm>

#include "bittorrent/bt_task_internal.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

constexpr std::string_view RECORD_SIDE_SUFFIX = ".new";

std::string record_path(const bt_task& task) {
  return task.boundary_path + ".cfg";
}

boundary_record& record_of(bt_task& task) {
  if (!task.boundary) task.boundary.emplace();
  return *task.boundary;
}

void issue_write(bt_task& task);

void save_record(bt_task& task) {
  boundary_store& store = task.boundary_file;
  if (!store.file) return;
  boundary_record& record = record_of(task);
  record.boundary = store.units;
  const std::string path = record_path(task);
  ignore_result(fm_checkpoint(*store.file, path, path + std::string{RECORD_SIDE_SUFFIX},
                              encode_boundary_record(record), [](result, bool) {}));
}

// A write that failed records nothing: the unit is still missing, and so is fetched again.
void on_written(bt_task& task, uint32_t unit, uint32_t slot, result code) {
  boundary_store& store = task.boundary_file;
  store.in_flight.reset();
  if (code == SUCCESS) {
    boundary_record& record = record_of(task);
    if (!boundary_slot_of(record, unit)) {
      const auto place = std::ranges::lower_bound(record.slots, unit, {}, &boundary_slot::unit);
      record.slots.insert(place, {.unit = unit, .slot = slot});
      ++record.slot_count;
    }
    record.valid.add({unit, 1});
    store.stale.remove({unit, 1});
    save_record(task);
  }
  issue_write(task);
}

result open_file(bt_task& task) {
  const size_t slash = task.boundary_path.rfind('/');
  tmp_file_options options{.path = task.boundary_path.substr(0, slash + 1),
                           .name = task.boundary_path.substr(slash + 1),
                           .mode = write_mode::direct};
  return fm_create_file_struct(
      std::move(options), [](result) {}, task.boundary_file.file);
}

void issue_write(bt_task& task) {
  boundary_store& store = task.boundary_file;
  if (store.closing || store.in_flight || store.queue.empty()) return;
  if (!store.file && open_file(task) != SUCCESS) {
    store.file.reset();
    store.queue.clear();
    return;
  }
  boundary_write next = std::move(store.queue.front());
  store.queue.pop_front();
  const boundary_record& record = record_of(task);
  // A rewrite lands in the unit's own slot; a new unit takes the next free one.
  next.slot = boundary_slot_of(record, next.unit).value_or(record.slot_count);
  fm_init_file_info(*store.file, std::max(fm_get_tmp_filesize(*store.file), (next.slot + 1) * BT_UNIT_SIZE));
  const auto length = static_cast<uint32_t>(next.buffer.size());
  buffer_list pieces;
  pieces.push_back({.units = {next.slot, 1}, .data_length = length, .buffer = std::move(next.buffer)});
  store.in_flight = next.unit;
  const result code = fm_file_write_buffer_list(
      *store.file, pieces,
      [&task, alive = store.alive, unit = next.unit, slot = next.slot](const range_list&, result written) {
        if (*alive) on_written(task, unit, slot, written);
      });
  if (code != SUCCESS) on_written(task, next.unit, next.slot, code);
}

void add_piece(boundary_store& store, const bt_layout& layout, uint64_t piece) {
  const bt_range bytes = piece_range(layout, static_cast<uint32_t>(piece));
  for (const bt_file_share& share : file_shares(layout, bytes))
    store.units.add(sub_file_to_padded(layout, share.file, units_in_file(layout, share.file, bytes)));
}

bool takes_copies(const bt_task& task, const bt_sub_file& sub_file, uint32_t opening) {
  return sub_file.openings == opening && sub_file.file && !task.boundary_file.closing &&
         (sub_file.phase == sub_file_phase::opening || sub_file.phase == sub_file_phase::open);
}

void copy_next(bt_task& task, bt_sub_file& sub_file);

void on_copied(bt_task& task, bt_sub_file& sub_file, uint32_t unit, range_data_buffer piece, result code) {
  sub_file.copy_in_flight = false;
  sub_file.boundary_copies.remove({unit, 1});
  // A unit that could not be read is fetched like any other; one that a peer brought meanwhile is kept.
  if (code == SUCCESS) ignore_result(file_info_put_data(*sub_file.file, piece));
  copy_next(task, sub_file);
}

void copy_next(bt_task& task, bt_sub_file& sub_file) {
  if (sub_file.copy_in_flight || !takes_copies(task, sub_file, sub_file.openings)) return;
  while (!sub_file.boundary_copies.empty()) {
    const uint32_t unit = sub_file.boundary_copies.front().index;
    const std::optional<uint32_t> slot = bbf_sound_slot(task, unit);
    if (!slot) {  // its piece failed since, and the unit is fetched again
      sub_file.boundary_copies.remove({unit, 1});
      continue;
    }
    const sub_file_range own = padded_to_sub_file(task.layout, sub_file.index, {unit, 1});
    const uint64_t offset = uint64_t{own.index} * BT_UNIT_SIZE;
    const auto length = static_cast<uint32_t>(std::min(BT_UNIT_SIZE, sub_file.size - offset));
    // Heap memory, which the worker's side may be the last to let go of.
    auto piece = std::make_shared<range_data_buffer>(range_data_buffer{
        .units = for_file_info(own), .data_length = length, .buffer = data_buffer::unpooled(length)});
    const uint32_t index = sub_file.index;
    const uint32_t opening = sub_file.openings;
    const msg_id posted = post_operation(
        NO_DESCRIPTOR,
        fs_job_param{.run =
                         [path = task.boundary_path, at = uint64_t{*slot} * BT_UNIT_SIZE, piece] {
                           file_handle file;
                           DRAVEX_TRY(ka_open_ex(path, open_mode::READ_ONLY, file));
                           return ka_pread_all(file.get(), piece->data(), at);
                         }},
        NO_TIMEOUT,
        [&task, alive = task.boundary_file.alive, index, opening, unit, piece](fs_job_param&,
                                                                               const completion& done) {
          if (!*alive) return;
          bt_sub_file& copied = task.sub_files.at(index);
          if (!takes_copies(task, copied, opening)) return;
          on_copied(task, copied, unit, std::move(*piece), done.code);
        });
    sub_file.copy_in_flight = posted != NO_MESSAGE;
    return;
  }
}

}  // namespace

void bbf_init(bt_task& task) {
  const bt_layout& layout = task.layout;
  for (const auto& [index, sub_file] : task.sub_files) {
    const bt_file_entry& entry = layout.files[index];
    if (entry.size == 0) continue;
    // The piece of the file's first byte, and the piece of the first byte after it. A file that ends where
    // a piece ends thus keeps the next piece too, as the record's readers expect.
    if (index > 0) add_piece(task.boundary_file, layout, entry.offset / layout.piece_length);
    if (index + 1 < layout.files.size() && entry.end() < layout.total_size)
      add_piece(task.boundary_file, layout, entry.end() / layout.piece_length);
  }
}

bool bbf_is_boundary_unit(const bt_task& task, uint32_t unit) {
  return range_list_is_include(task.boundary_file.units, {unit, 1});
}

void bbf_write(bt_task& task, uint32_t unit, std::span<const uint8_t> data) {
  boundary_store& store = task.boundary_file;
  if (store.closing || !bbf_is_boundary_unit(task, unit) || bbf_missing(task, {unit, 1}).empty()) return;
  data_buffer copy = data_buffer::unpooled(data.size());
  std::ranges::copy(data, copy.data());
  store.queue.push_back({.unit = unit, .buffer = std::move(copy)});
  issue_write(task);
}

range_list bbf_missing(const bt_task& task, range units) {
  const boundary_store& store = task.boundary_file;
  range_list missing{units};
  if (task.boundary)
    missing = range_list_without(missing, range_list_without(task.boundary->valid, store.stale));
  if (store.in_flight) missing.remove({*store.in_flight, 1});
  for (const boundary_write& queued : store.queue) missing.remove({queued.unit, 1});
  return missing;
}

std::optional<uint32_t> bbf_sound_slot(const bt_task& task, uint32_t unit) {
  if (!task.boundary || range_list_is_include(task.boundary_file.stale, {unit, 1})) return std::nullopt;
  return boundary_slot_of(*task.boundary, unit);
}

void bbf_forget(bt_task& task, range units) {
  if (!task.boundary) return;
  for (const range held : get_range_list_overlap_list(task.boundary->valid, {units}))
    task.boundary_file.stale.add(held);
}

void bbf_copy_into(bt_task& task, bt_sub_file& sub_file, const range_list& missing) {
  sub_file.boundary_copies.clear();
  if (!task.boundary) return;
  for (const range held : get_range_list_overlap_list(missing, task.boundary->valid)) {
    for (uint32_t unit = held.index; unit < held.end(); ++unit) {
      if (bbf_sound_slot(task, unit)) sub_file.boundary_copies.add({unit, 1});
    }
  }
  copy_next(task, sub_file);
}

void bbf_close(bt_task& task, const std::function<void()>& closed) {
  boundary_store& store = task.boundary_file;
  store.closing = true;
  *store.alive = false;
  store.queue.clear();
  if (!store.file) return;
  // The record goes in its own close callback, which the file manager calls last.
  const result code = fm_close(*store.file, [&task, closed](result) {
    task.boundary_file.file.reset();
    closed();
  });
  if (code != SUCCESS) store.file.reset();
}

bool bbf_is_closed(const bt_task& task) {
  return !task.boundary_file.file;
}

void bbf_delete_files(const bt_task& task) {
  if (task.boundary_path.empty()) return;
  ignore_result(ka_delete_file(task.boundary_path + ".cfg"));
  ignore_result(ka_delete_file(task.boundary_path));
}

}  // namespace dravex
