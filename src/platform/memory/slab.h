// A module's private stock of records of one type. Any thread.
//
// Order never matters: a slab that is exhausted or not created takes records from the zone, and one that is
// destroyed while records are out lives until the last of them returns.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/memory/zone.h"

namespace dravex {

// The untyped stock behind slab<T>. A stock that finds no memory is not created, and its records come from
// the zone; taking a record answers null when memory runs out.
struct slab_stock;
void mpool_create_slab(slab_stock*& stock, size_t record_size, size_t count);
void mpool_destory_slab(slab_stock*& stock) noexcept;
[[nodiscard]] void* mpool_get_slip(slab_stock* const& stock, size_t record_size);
void mpool_free_slip(void* record) noexcept;

template <typename T>
struct slab_deleter {
  slab_deleter() = default;

  // A record may be owned through its head only when the head has a virtual destructor.
  template <typename Derived>
  requires std::has_virtual_destructor_v<T> slab_deleter(slab_deleter<Derived> /*other*/) {}

  void operator()(T* record) const noexcept {
    void* storage = record;
    if constexpr (std::is_polymorphic_v<T>) storage = dynamic_cast<void*>(record);
    record->~T();
    mpool_free_slip(storage);
  }
};

template <typename T>
using slab_ptr = std::unique_ptr<T, slab_deleter<T>>;

template <typename T>
class slab {
 public:
  slab() = default;
  slab(slab&& other) noexcept : stock_{std::exchange(other.stock_, nullptr)} {}
  slab& operator=(slab other) noexcept {
    std::swap(stock_, other.stock_);
    return *this;
  }
  ~slab() { destroy(); }

  // Does nothing when the slab exists.
  void create(size_t count) { mpool_create_slab(stock_, sizeof(T), count); }
  void destroy() { mpool_destory_slab(stock_); }

  // Empty when memory runs out.
  template <typename... Arguments>
  [[nodiscard]] slab_ptr<T> make(Arguments&&... arguments) {
    static_assert(alignof(T) <= ZONE_ALIGNMENT);
    std::unique_ptr<void, void (*)(void*)> storage{mpool_get_slip(stock_, sizeof(T)), mpool_free_slip};
    if (!storage) return nullptr;
    slab_ptr<T> record{new (storage.get()) T(std::forward<Arguments>(arguments)...)};
    static_cast<void>(storage.release());
    return record;
  }

 private:
  slab_stock* stock_ = nullptr;
};

}  // namespace dravex
