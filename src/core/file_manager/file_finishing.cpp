// From a wholly written data file to a finished one: blocks in order, the exact size, the final name.
//
// Blocks are never moved within the data file, since a kill would leave it at odds with its index. They are
// copied to "<name>.ord", and that copy gets the final name. Until then the data file and its configuration
// file stay a valid pair, and a resumed download simply finishes again.
#include <string>
#include <utility>

#include "core/file_manager/tmp_file.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

// No longer than ".cfg", so the name fits wherever the configuration file's does.
constexpr std::string_view ORDERED_COPY_SUFFIX = ".ord";

std::string ordered_copy_path(const std::string& data_path) {
  return data_path + std::string{ORDERED_COPY_SUFFIX};
}

result delete_if_present(const std::string& path) {
  return ka_file_exist(path) ? ka_delete_file(path) : SUCCESS;
}

// Freeing a large file takes long, and falls to whoever closes it last: let that be a worker.
void discard_file(const std::string& path) {
  file_handle last_user;
  ignore_result(ka_open_ex(path, open_mode::READ_WRITE, last_user));
  ignore_result(ka_delete_file(path));
  if (last_user) post_operation(last_user.release(), fs_close_param{}, NO_TIMEOUT, [](auto&, auto&) {});
}

bool is_in_order(const disk_block_index& index) {
  for (uint32_t slot = 0; slot < index.used_slots; ++slot) {
    if (index.entries[slot].block != slot) return false;
  }
  return true;
}

void end_copy(tmp_file& file, result code) {
  file.copy.block.reset();
  if (file.copy.descriptor) {
    post_file_operation(
        file, file.copy.descriptor.release(), fs_close_param{},
        [&file, code](auto&, result closed) { end_copy(file, code == SUCCESS ? closed : code); });
    return;
  }
  file.closing->outcome = code;
  file.copy.complete = code == SUCCESS;
  if (code != SUCCESS) discard_file(ordered_copy_path(file.full_path()));
}

void copy_from_slot(tmp_file& file, uint32_t slot) {
  if (slot == file.index->used_slots) return end_copy(file, SUCCESS);

  const exact_range place = file.layout.bytes_of_block(file.index->entries[slot].block);
  const std::span<uint8_t> block = file.copy.block.bytes().first(place.num);
  auto on_written = [&file, slot](fs_write_param&, result code) {
    code == SUCCESS ? copy_from_slot(file, slot + 1) : end_copy(file, code);
  };
  auto on_read = [&file, block, place, on_written](fs_read_param&, result code) {
    if (code != SUCCESS) return end_copy(file, code);
    const fs_write_param write{.data = block, .offset = place.index};
    post_file_operation(file, file.copy.descriptor.get(), write, on_written);
  };
  const fs_read_param read{.buffer = block, .offset = file.layout.start_of_slot(slot)};
  post_file_operation(file, file.descriptor.get(), read, on_read);
}

result start_copy(tmp_file& file) {
  fs_open_param open{
      .path = ordered_copy_path(file.full_path()), .create = true, .wanted_size = file.layout.file_size};
  DRAVEX_TRY(delete_if_present(open.path));
  file.copy.block = data_buffer::unpooled(file.layout.block_size);
  post_file_operation(file, NO_DESCRIPTOR, std::move(open), [&file](fs_open_param& answered, result code) {
    file.copy.descriptor = file_handle{answered.opened};
    code == SUCCESS ? copy_from_slot(file, 0) : end_copy(file, code);
  });
  return SUCCESS;
}

result start_cut(tmp_file& file, uint64_t file_size) {
  uint64_t size_on_disk = 0;
  DRAVEX_TRY(ka_filesize(file.descriptor.get(), size_on_disk));
  if (size_on_disk < file_size) return END_OF_FILE;
  if (size_on_disk > file_size) {
    post_file_operation(file, NO_DESCRIPTOR, fs_truncate_param{.path = file.full_path(), .size = file_size},
                        [&file](auto&, result code) { file.closing->outcome = code; });
  }
  return SUCCESS;
}

result start_last_steps(tmp_file& file, uint64_t file_size) {
  DRAVEX_TRY(file.sync_error);
  DRAVEX_TRY(file.open_error);
  if (!file.created) return FM_ERR_CLOSING;
  if (!file.index) return start_cut(file, file_size);

  const bool whole = file_size == file.layout.file_size && file.written_slots == file.layout.block_count();
  if (!whole) return FM_ERR_BAD_BLOCK_INDEX;
  return is_in_order(*file.index) ? start_cut(file, file_size) : start_copy(file);
}

}  // namespace

void start_finishing(tmp_file& file, uint64_t file_size) {
  file.closing->outcome = start_last_steps(file, file_size);
}

result fm_file_change_name(tmp_file& file, std::string_view new_name) {
  const std::string data_path = file.full_path();
  const std::string source = file.copy.complete ? ordered_copy_path(data_path) : data_path;
  DRAVEX_TRY(ka_rename_file(source, file.path + std::string{new_name}));
  file.name = new_name;
  if (std::exchange(file.copy.complete, false)) {
    file.index.reset();
    discard_file(data_path);
  }
  return SUCCESS;
}

result fm_delete_data_file(const std::string& full_path) {
  const result copy_deleted = delete_if_present(ordered_copy_path(full_path));
  DRAVEX_TRY(delete_if_present(full_path));
  return copy_deleted;
}

}  // namespace dravex
