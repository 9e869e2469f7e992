// The memory zone that serves the library's small records.
#include "platform/memory/zone.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/memory/os_memory.h"
#include "platform/memory/poison.h"
#include "platform/os/customed_interface.h"

namespace dravex {
namespace {

constexpr size_t MIN_BLOCK_SIZE = 16;
constexpr size_t SMALL_CLASS_COUNT = 9;  // 16 bytes to one page: the requests that the zone serves
// Laid out at the start only. They serve small requests once carving has used the zone up, before the heap.
constexpr std::array<size_t, 2> LARGE_BLOCK_SIZES{8192, 65536};
constexpr size_t CLASS_COUNT = SMALL_CLASS_COUNT + LARGE_BLOCK_SIZES.size();
constexpr size_t MIN_PAGES = 2;
constexpr size_t DEFAULT_PAGES = 3584;
constexpr std::array<uint16_t, CLASS_COUNT> DEFAULT_PRESETS{1024, 2048, 64, 128, 128, 128,
                                                            32,   320,  32, 8,   112};

struct zone;

enum class block_origin : uint8_t { ZONE, SYSTEM_HEAP, HOST_HEAP };

// Precedes every block, so that a block finds its way back whatever has changed since it was taken.
struct alignas(ZONE_ALIGNMENT) block_header {
  union {
    zone* owner;              // while the block is out
    block_header* next_free;  // while it is on a list
  };
  block_origin origin;
  uint8_t size_class;
};
static_assert(sizeof(block_header) == ZONE_ALIGNMENT);

struct zone {
  page_buffer pages;
  size_t presets_end = 0;  // the carving area follows the preset blocks
  size_t carved = 0;
  std::array<block_header*, CLASS_COUNT> free_lists{};
  size_t blocks_out = 0;
};

// A zone is owned by `current` and by its blocks that are out, and goes with the last of them.
struct zone_state {
  std::mutex lock;
  zone* current = nullptr;
};
constinit zone_state g_mpool;

constexpr size_t block_size(size_t size_class) {
  return size_class < SMALL_CLASS_COUNT ? MIN_BLOCK_SIZE << size_class
                                        : LARGE_BLOCK_SIZES[size_class - SMALL_CLASS_COUNT];
}

constexpr size_t slot_size(size_t size_class) {
  return sizeof(block_header) + block_size(size_class);
}

block_header* carve(zone& pool, size_t size_class) {
  const auto rest = pool.pages.bytes().subspan(pool.carved);
  if (rest.size() < slot_size(size_class)) return nullptr;
  pool.carved += slot_size(size_class);
  poison(rest.data(), slot_size(size_class));
  unpoison(rest.data(), sizeof(block_header));
  return new (rest.data()) block_header{{&pool}, block_origin::ZONE, static_cast<uint8_t>(size_class)};
}

void push_free(zone& pool, block_header* block) {
  block->next_free = std::exchange(pool.free_lists[block->size_class], block);
}

block_header* pop_first(std::span<block_header*> lists) {
  for (block_header*& head : lists) {
    if (head) return std::exchange(head, head->next_free);
  }
  return nullptr;
}

// A larger free block of the small classes is used up before the zone is carved further, and the preset
// large blocks only once the carving has run out.
block_header* take_block(zone& pool, size_t size_class) {
  const std::span<block_header*> lists{pool.free_lists};
  if (block_header* const block = pop_first(lists.subspan(size_class, SMALL_CLASS_COUNT - size_class))) {
    return block;
  }
  if (block_header* const block = carve(pool, size_class)) return block;
  return pop_first(lists.subspan(SMALL_CLASS_COUNT));
}

void delete_if_unused(zone* pool) {
  if (!pool || pool == g_mpool.current || pool->blocks_out != 0) return;
  const auto bytes = pool->pages.bytes();
  hide_from_leak_checker(bytes.data(), bytes.size());
  unpoison(bytes.data(), bytes.size());
  delete pool;
}

void replace_zone(zone* next) {
  const std::scoped_lock lock{g_mpool.lock};
  delete_if_unused(std::exchange(g_mpool.current, next));
}

block_header* take_from_zone(size_t size) {
  const std::scoped_lock lock{g_mpool.lock};
  zone* const pool = g_mpool.current;
  block_header* const block = pool ? take_block(*pool, std::bit_width((size - 1) / MIN_BLOCK_SIZE)) : nullptr;
  if (!block) return nullptr;
  block->owner = pool;
  ++pool->blocks_out;
  unpoison(block + 1, size);
  return block;
}

void return_to_zone(block_header* block) {
  const std::scoped_lock lock{g_mpool.lock};
  zone* const pool = block->owner;
  poison(block + 1, block_size(block->size_class));
  // The last carved block goes back to the carving area; a preset block stays one.
  const size_t offset = static_cast<size_t>(reinterpret_cast<uint8_t*>(block) - pool->pages.bytes().data());
  if (offset >= pool->presets_end && offset + slot_size(block->size_class) == pool->carved) {
    pool->carved -= slot_size(block->size_class);
  } else {
    push_free(*pool, block);
  }
  --pool->blocks_out;
  delete_if_unused(pool);
}

block_header* take_from_heap(size_t size) {
  const block_origin origin =
      is_available_ci(SLOT_GET_MEMORY) ? block_origin::HOST_HEAP : block_origin::SYSTEM_HEAP;
  void* address = nullptr;
  if (size > std::numeric_limits<size_t>::max() - sizeof(block_header) ||
      ka_get_extent_mem_from_os(sizeof(block_header) + size, address) != SUCCESS) {
    return nullptr;
  }
  return new (address) block_header{{nullptr}, origin, 0};
}

}  // namespace

result mpool_init(size_t pages, std::span<const uint16_t> presets) {
  if (pages < MIN_PAGES) return TOO_FEW_MPAGE;
  if (presets.size() > CLASS_COUNT) return INVALID_ARGUMENT;
  size_t preset_bytes = 0;
  for (size_t size_class = 0; size_class < presets.size(); ++size_class) {
    const size_t count = presets[size_class];
    if (count != 0 && count * block_size(size_class) < ZONE_PAGE_SIZE) return INVALID_SSLAB_SIZE;
    preset_bytes += count * slot_size(size_class);
  }
  if (preset_bytes > pages * ZONE_PAGE_SIZE) return OUT_OF_MEMORY;

  auto pool = std::make_unique<zone>();
  DRAVEX_TRY(page_buffer::allocate(pages * ZONE_PAGE_SIZE, pool->pages));
  show_to_leak_checker(pool->pages.bytes().data(), pool->pages.bytes().size());
  for (size_t size_class = 0; size_class < presets.size(); ++size_class) {
    for (size_t i = 0; i < presets[size_class]; ++i) push_free(*pool, carve(*pool, size_class));
  }
  pool->presets_end = pool->carved;
  replace_zone(pool.release());
  return SUCCESS;
}

result default_mpool_init() {
  return mpool_init(DEFAULT_PAGES, DEFAULT_PRESETS);
}

void mpool_uninit() {
  replace_zone(nullptr);
}

void* ka_malloc(size_t size) {
  if (size == 0) return nullptr;
  block_header* block = size < ZONE_PAGE_SIZE ? take_from_zone(size) : nullptr;
  if (!block) block = take_from_heap(size);
  return block ? block + 1 : nullptr;
}

void ka_free(void* block) noexcept {
  if (!block) return;
  block_header* const header = static_cast<block_header*>(block) - 1;
  switch (header->origin) {
    case block_origin::ZONE: return return_to_zone(header);
    case block_origin::SYSTEM_HEAP: return std::free(header);
    case block_origin::HOST_HEAP: return ignore_result(ka_free_extent_mem_to_os(header, 0));
  }
}

}  // namespace dravex
