// The memory zone: one reservation that serves the library's many small records. Any thread.
//
// Order never matters: without a zone blocks come from the heap, and a zone that is released while blocks
// are out lives until the last of them returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t ZONE_ALIGNMENT = 16;
inline constexpr size_t ZONE_PAGE_SIZE = 4096;

// presets[k] blocks of 16 << k bytes are laid out at once, for k up to 8, then presets[9] of 8 KiB and
// presets[10] of 64 KiB. Requests of less than a page take a free block of their class or a larger one up to
// a page, else a block carved from the rest of the zone, else a free 8 KiB or 64 KiB block, else the heap.
// TOO_FEW_MPAGE below two pages, INVALID_SSLAB_SIZE for a preset of less than a page, OUT_OF_MEMORY when the
// presets do not fit.
result mpool_init(size_t pages, std::span<const uint16_t> presets);
result default_mpool_init();
void mpool_uninit();

// Null for size 0 and when memory runs out. The block is not cleared.
[[nodiscard]] void* ka_malloc(size_t size);
void ka_free(void* block) noexcept;

template <typename T>
struct zone_allocator {
  using value_type = T;

  zone_allocator() = default;
  template <typename Other>
  constexpr zone_allocator(const zone_allocator<Other>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(size_t count) {
    static_assert(alignof(T) <= ZONE_ALIGNMENT);
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length{};
    // The standard containers expect their allocator to throw; guarded() answers it as OUT_OF_MEMORY.
    void* const block = ka_malloc(count * sizeof(T));
    if (!block) throw std::bad_alloc{};
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t /*count*/) noexcept { ka_free(block); }

  friend bool operator==(zone_allocator, zone_allocator) { return true; }
};

}  // namespace dravex
