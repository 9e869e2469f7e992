// A module's private stock of records of one type.
#include "platform/memory/slab.h"

#include <cstdint>
#include <mutex>

#include "platform/memory/poison.h"

namespace dravex {
namespace {

// Precedes every record.
struct alignas(ZONE_ALIGNMENT) slip_header {
  slab_stock* owner = nullptr;  // null for a record from the zone
  slip_header* next_free = nullptr;
};

// Guards the stock pointers of all slabs as well as their contents, which is why the functions
// take the pointer by reference and read it only under the lock.
constinit std::mutex g_slab_lock;

}  // namespace

// One block of the zone: this record, then the slips. Its slab and its records that are out own it together.
struct alignas(ZONE_ALIGNMENT) slab_stock {
  size_t record_size = 0;
  size_t block_size = 0;
  size_t owners = 1;
  slip_header* first_free = nullptr;
};

namespace {

// The caller holds g_slab_lock. The stock may be gone afterwards.
void drop_owner(slab_stock* stock) {
  if (--stock->owners != 0) return;
  // Free slips are still poisoned here, and the zone must get the block back fully accessible.
  unpoison(stock, stock->block_size);
  ka_free(stock);
}

}  // namespace

void mpool_create_slab(slab_stock*& stock, size_t record_size, size_t count) {
  const std::scoped_lock lock{g_slab_lock};
  if (stock) return;
  // Rounds up to the alignment so that the next slip header stays aligned: 20 bytes become 35 / 16
  // * 16 = 32.
  const size_t padded_size = (record_size + ZONE_ALIGNMENT - 1) / ZONE_ALIGNMENT * ZONE_ALIGNMENT;
  const size_t slip_size = sizeof(slip_header) + padded_size;
  const size_t block_size = sizeof(slab_stock) + count * slip_size;
  void* const storage = ka_malloc(block_size);
  if (!storage) return;
  stock = new (storage) slab_stock{.record_size = padded_size, .block_size = block_size};

  auto* const slips = reinterpret_cast<uint8_t*>(stock + 1);
  // Runs from the last slip to the first, so the list hands out slips in ascending address order.
  for (size_t i = count; i-- > 0;) {
    stock->first_free = new (slips + i * slip_size) slip_header{stock, stock->first_free};
    // Only the record is poisoned; its header stays readable for the free list.
    poison(stock->first_free + 1, padded_size);
  }
}

void mpool_destory_slab(slab_stock*& stock) noexcept {
  const std::scoped_lock lock{g_slab_lock};
  // The pointer is cleared at once, so later requests go to the zone while records that are out
  // keep the block alive.
  if (stock) drop_owner(std::exchange(stock, nullptr));
}

void* mpool_get_slip(slab_stock* const& stock, size_t record_size) {
  const std::scoped_lock lock{g_slab_lock};
  if (!stock || !stock->first_free) {
    void* const storage = ka_malloc(sizeof(slip_header) + record_size);
    return storage ? new (storage) slip_header{} + 1 : nullptr;
  }
  slip_header* const slip = std::exchange(stock->first_free, stock->first_free->next_free);
  ++stock->owners;
  // Unpoisons the requested bytes only: a 20-byte record in a 32-byte slip keeps its last 12 bytes
  // poisoned.
  unpoison(slip + 1, record_size);
  return slip + 1;
}

void mpool_free_slip(void* record) noexcept {
  slip_header* const slip = static_cast<slip_header*>(record) - 1;
  slab_stock* const stock = slip->owner;
  if (!stock) return ka_free(slip);
  const std::scoped_lock lock{g_slab_lock};
  poison(record, stock->record_size);
  slip->next_free = std::exchange(stock->first_free, slip);
  // Must come last, since it may free the block that holds this slip.
  drop_owner(stock);
}

}  // namespace dravex
