// The playback block and the pool of buffers cut from it.
#include "vod/vod_buffer_pool.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/containers/range.h"

namespace dravex {
namespace {

constexpr uint32_t DEFAULT_UNITS = 160;  // 10 MiB
constexpr int32_t SMALLEST_BUFFER = 2 * 1024 * 1024;

struct vod_pool {
  uint32_t buffer_units = DEFAULT_UNITS;
  uint64_t max_alloc = uint64_t{DEFAULT_UNITS} * DATA_UNIT_SIZE;
  uint64_t max_cache = uint64_t{DEFAULT_UNITS} * DATA_UNIT_SIZE;

  std::unique_ptr<uint8_t[]> block;  // the playback block, or none
  uint64_t cut = 0;                  // bytes of it handed out
  uint64_t allocated = 0;            // bytes in buffers, free or in use, that the pool still counts
  std::array<std::vector<std::span<uint8_t>>, VOD_MAX_BUFFER_UNITS> free_lists;
};

vod_pool& pool() {
  static vod_pool state;
  return state;
}

[[nodiscard]] uint64_t block_bytes() {
  return uint64_t{pool().buffer_units} * DATA_UNIT_SIZE;
}

// The last byte of the block is never handed out.
result vdm_malloc(uint64_t size, std::span<uint8_t>& out) {
  vod_pool& p = pool();
  if (!p.block || p.cut + size >= block_bytes()) return OUT_OF_MEMORY;
  out = {p.block.get() + p.cut, size};
  p.cut += size;
  return SUCCESS;
}

std::optional<uint32_t> units_of(uint32_t length) {
  const uint32_t units = compute_unit_num(length);
  if (units < 1 || units > VOD_MAX_BUFFER_UNITS) return std::nullopt;
  return units;
}

}  // namespace

result vdm_set_vod_buffer_size(int32_t bytes) {
  vod_pool& p = pool();
  if (p.block) return VOD_BUFFER_TAKEN;
  if (bytes < SMALLEST_BUFFER) return VOD_BUFFER_TOO_SMALL;
  p.buffer_units = static_cast<uint32_t>(bytes) / DATA_UNIT_SIZE;
  p.max_alloc = block_bytes();
  p.max_cache = block_bytes();
  return SUCCESS;
}

uint64_t vdm_get_vod_buffer_size() {
  return block_bytes();
}

bool vdm_is_buffer_alloced() {
  return pool().block != nullptr;
}

result vdm_get_buffer_from_os() {
  vod_pool& p = pool();
  p.block.reset(new (std::nothrow) uint8_t[block_bytes()]);
  p.cut = 0;
  return p.block ? SUCCESS : OUT_OF_MEMORY;
}

void vdm_free_buffer_to_os() {
  pool().block.reset();
  pool().cut = 0;
}

void vdm_data_buffer_init() {
  vdm_reset_data_buffer_pool();
}

void vdm_data_buffer_uninit() {
  vdm_reset_data_buffer_pool();
  vdm_free_buffer_to_os();
}

void vdm_reset_data_buffer_pool() {
  vod_pool& p = pool();
  p.allocated = 0;
  for (auto& list : p.free_lists) list.clear();
}

result vdm_get_buffer_from_data_buffer(uint32_t& length, std::span<uint8_t>& buffer) {
  vod_pool& p = pool();
  const auto units = units_of(length);
  if (!units) return DM_ERR_BAD_BUFFER_LENGTH;
  auto& free_list = p.free_lists[*units - 1];
  if (!free_list.empty()) {
    buffer = free_list.back();
    free_list.pop_back();
  } else {
    if (p.allocated >= p.max_alloc) return DM_ERR_BUFFER_POOL_FULL;
    DRAVEX_TRY(vdm_malloc(uint64_t{*units} * DATA_UNIT_SIZE, buffer));
    p.allocated += uint64_t{*units} * DATA_UNIT_SIZE;
  }
  length = *units * DATA_UNIT_SIZE;
  return SUCCESS;
}

result vdm_free_buffer_to_data_buffer(uint32_t length, std::span<uint8_t>& buffer) {
  vod_pool& p = pool();
  const auto units = units_of(length);
  if (!units) return DM_ERR_BAD_BUFFER_LENGTH;
  const uint64_t bytes = uint64_t{*units} * DATA_UNIT_SIZE;
  if (p.allocated < p.max_cache) {
    p.free_lists[*units - 1].push_back(buffer.first(std::min<uint64_t>(bytes, buffer.size())));
  } else {
    p.allocated -= std::min(p.allocated, bytes);
  }
  buffer = {};
  return SUCCESS;
}

}  // namespace dravex
