// What an eMule data manager tells of its file to the core and the service clients: the hub's ids, the ids
// of the file's own data, and the bytes that each kind of source delivered.
#include "core/data_manager/block_hashes.h"
#include "core/data_manager/content_hashes.h"
#include "emule/emule_data_manager.h"

namespace dravex {

std::optional<content_id> emule_get_gcid(const emule_data_manager& manager) {
  return manager.ids_known ? manager.file.gcid : std::nullopt;
}

std::optional<content_id> emule_get_shub_cid(const emule_data_manager& manager) {
  return manager.ids_known ? manager.file.cid : std::nullopt;
}

result emule_get_cid(emule_data_manager& manager, content_id& cid) {
  DRAVEX_TRY(get_file_3_part_cid(manager.file, cid));
  manager.file.cid = cid;
  return SUCCESS;
}

std::optional<content_id> emule_get_calc_gcid(const emule_data_manager& manager) {
  return get_file_gcid(manager.file);
}

uint32_t emule_get_block_size(const emule_data_manager& manager) {
  return manager.file.layout.block_size;
}

std::span<const content_id> emule_get_bcids(const emule_data_manager& manager) {
  const block_hashes& hashes = manager.file.hashes;
  return all_blocks_passed(hashes) ? std::span{hashes.table} : std::span<const content_id>{};
}

const emule_byte_counts& emule_get_dl_bytes(const emule_data_manager& manager) {
  return manager.counts;
}

std::optional<content_id> emule_get_mdzarnik(const emule_data_manager& manager) {
  return manager.file.mdzarnik;
}

}  // namespace dravex
