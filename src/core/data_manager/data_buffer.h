// The buffers that received data travels in, and the engine-wide pool that bounds their memory.
// Core thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "platform/containers/range_list.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t MAX_BUFFER_UNITS = 5;
inline constexpr size_t MAX_ALLOC_BUFFER_SIZE = 8_MiB;  // from here on the pool refuses
inline constexpr size_t MAX_CACHE_BUFFER_SIZE = 6_MiB;  // from here on returned buffers are freed

// Gives its memory back to where it came from. Moving it leaves the bytes where they are, so a span of them
// stays valid. New bytes are not initialised.
class data_buffer {
 public:
  data_buffer() = default;
  data_buffer(data_buffer&& other) noexcept;
  data_buffer& operator=(data_buffer&& other) noexcept;
  ~data_buffer() { reset(); }

  // Memory of any length that the pool neither limits nor counts.
  [[nodiscard]] static data_buffer unpooled(size_t length);

  // Somebody else's memory, which must outlive the buffer.
  [[nodiscard]] static data_buffer borrowed(std::span<uint8_t> bytes);

  void reset();

  [[nodiscard]] std::span<uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] size_t size() const { return bytes_.size(); }
  explicit operator bool() const { return bytes_.data() != nullptr; }

 private:
  enum class source : uint8_t { lender, heap, pool };

  data_buffer(std::span<uint8_t> bytes, source from) : bytes_{bytes}, source_{from} {}
  friend result dm_get_buffer_from_data_buffer(size_t length, data_buffer& buffer);

  std::span<uint8_t> bytes_;
  source source_ = source::lender;
};

// A buffer of the length rounded up to whole units. DM_ERR_BAD_BUFFER_LENGTH outside 1 to MAX_BUFFER_UNITS;
// DM_ERR_BUFFER_POOL_FULL until others have been returned.
result dm_get_buffer_from_data_buffer(size_t length, data_buffer& buffer);

// While the pool is open it keeps returned buffers for reuse. A buffer may outlive the closing.
void dm_data_buffer_init();
void dm_data_buffer_uninit();

// One piece of a file.
struct range_data_buffer {
  range units;
  uint32_t data_length = 0;  // fills the units, except in the piece that ends the file
  data_buffer buffer;

  [[nodiscard]] std::span<uint8_t> data() const { return buffer.bytes().first(data_length); }
  [[nodiscard]] uint64_t offset() const { return get_data_pos_from_index(units.index); }
};

// Ordered by first unit. Pieces may overlap.
using buffer_list = std::vector<range_data_buffer>;

// Goes behind the pieces with the same first unit.
void buffer_list_add(buffer_list& pieces, range_data_buffer piece);

[[nodiscard]] range_list get_range_list_from_buffer_list(const buffer_list& pieces);

}  // namespace dravex
