// The buffers that received data travels in, and the engine-wide pool that bounds them.
#include "core/data_manager/data_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace dravex {
namespace {

struct data_buffer_pool {
  bool open = false;
  size_t allocated = 0;  // bytes in use or cached
  // One list for each length. A cached buffer starts with the address of the next, so that returning one
  // never allocates.
  std::array<uint8_t*, MAX_BUFFER_UNITS> free_lists{};
};

data_buffer_pool g_data_buffer_pool;

uint8_t*& free_list_of(size_t size) {
  return g_data_buffer_pool.free_lists[size / DATA_UNIT_SIZE - 1];
}

// Null when none of that size is cached.
uint8_t* take_cached(size_t size) {
  uint8_t*& head = free_list_of(size);
  uint8_t* const taken = head;
  if (taken) std::memcpy(&head, taken, sizeof head);
  return taken;
}

void release(std::span<uint8_t> bytes) {
  g_data_buffer_pool.allocated -= bytes.size();
  delete[] bytes.data();
}

void return_to_pool(std::span<uint8_t> bytes) {
  if (!g_data_buffer_pool.open || g_data_buffer_pool.allocated >= MAX_CACHE_BUFFER_SIZE) {
    release(bytes);
    return;
  }
  uint8_t*& head = free_list_of(bytes.size());
  std::memcpy(bytes.data(), &head, sizeof head);
  head = bytes.data();
}

}  // namespace

data_buffer::data_buffer(data_buffer&& other) noexcept
    : bytes_{std::exchange(other.bytes_, {})}, source_{std::exchange(other.source_, source::lender)} {}

data_buffer& data_buffer::operator=(data_buffer&& other) noexcept {
  data_buffer taken{std::move(other)};
  std::swap(bytes_, taken.bytes_);
  std::swap(source_, taken.source_);
  return *this;
}

data_buffer data_buffer::unpooled(size_t length) {
  return {{new uint8_t[length], length}, source::heap};
}

data_buffer data_buffer::borrowed(std::span<uint8_t> bytes) {
  return {bytes, source::lender};
}

void data_buffer::reset() {
  const std::span<uint8_t> bytes = std::exchange(bytes_, {});
  switch (std::exchange(source_, source::lender)) {
    case source::lender: break;
    case source::heap: delete[] bytes.data(); break;
    case source::pool: return_to_pool(bytes); break;
  }
}

result dm_get_buffer_from_data_buffer(size_t length, data_buffer& buffer) {
  buffer.reset();
  if (length == 0 || length > get_data_pos_from_index(MAX_BUFFER_UNITS)) return DM_ERR_BAD_BUFFER_LENGTH;

  const size_t size = get_data_pos_from_index(compute_unit_num(length));
  uint8_t* memory = take_cached(size);
  if (!memory) {
    if (g_data_buffer_pool.allocated >= MAX_ALLOC_BUFFER_SIZE) return DM_ERR_BUFFER_POOL_FULL;
    memory = new uint8_t[size];
    g_data_buffer_pool.allocated += size;
  }
  buffer = {{memory, size}, data_buffer::source::pool};
  return SUCCESS;
}

void dm_data_buffer_init() {
  g_data_buffer_pool.open = true;
}

void dm_data_buffer_uninit() {
  g_data_buffer_pool.open = false;
  for (uint32_t units = 1; units <= MAX_BUFFER_UNITS; ++units) {
    const size_t size = get_data_pos_from_index(units);
    while (uint8_t* const cached = take_cached(size)) release({cached, size});
  }
}

void buffer_list_add(buffer_list& pieces, range_data_buffer piece) {
  const auto place = std::ranges::upper_bound(pieces, piece.units.index, {},
                                              [](const range_data_buffer& held) { return held.units.index; });
  pieces.insert(place, std::move(piece));
}

range_list get_range_list_from_buffer_list(const buffer_list& pieces) {
  range_list units;
  for (const range_data_buffer& piece : pieces) units.add(piece.units);
  return units;
}

}  // namespace dravex
