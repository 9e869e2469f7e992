// The file from which a download resumes, which may be damaged or planted. What it yields must be writable
// and read back the same. Beside a data file of its size, which reaches every check, a record that is taken
// must send every write of the file, and every read of what it claims, inside the blocks and the data file.
#include "core/data_manager/cfg_file.h"

#include <filesystem>
#include <system_error>

#include "core/data_manager/file_info.h"
#include "fuzz_input.h"
#include "scratch_files.h"

using namespace dravex;

namespace {

void write_through(disk_block_index index, const cfg_record& record) {
  const block_layout layout{record.file_size, compute_block_size(record.file_size)};
  for (const range units : record.written) {
    const exact_range bytes{get_data_pos_from_index(units.index), get_data_pos_from_index(units.num)};
    for (const block_part& part : fm_generate_block_list(layout, bytes)) {
      const auto slot = fm_get_cfg_disk_block_index(index, part.block);
      DRAVEX_FUZZ_EXPECT(slot && layout.start_of_slot(*slot) + part.offset + part.length <= record.file_size);
    }
  }
  for (uint32_t block = 0; block < layout.block_count(); ++block) {
    DRAVEX_FUZZ_EXPECT(take_block_slot(index, block) < layout.block_count());
  }
  DRAVEX_FUZZ_EXPECT(index.used_slots == layout.block_count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto record = decode_cfg(fuzz::bytes_of(data, size));
  if (!record) return 0;
  const auto again = decode_cfg(encode_cfg(*record));
  DRAVEX_FUZZ_EXPECT(again.has_value());
  DRAVEX_FUZZ_EXPECT(again->file_size == record->file_size && again->name == record->name);
  DRAVEX_FUZZ_EXPECT(again->written == record->written && again->check_bitmap == record->check_bitmap);
  DRAVEX_FUZZ_EXPECT(again->block_index == record->block_index);

  static const fuzz::scratch_folder folder;
  const std::string data_path = folder.hold("fuzz.bin.tud", data, 0);
  std::error_code too_large;
  std::filesystem::resize_file(data_path, record->file_size, too_large);
  if (too_large) return 0;
  const auto resumption = file_info_check_cfg_record(*record, data_path);
  if (resumption && resumption->index) write_through(*resumption->index, *record);
  return 0;
}
