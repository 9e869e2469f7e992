// Memory straight from the system, or from the host when it has replaced these primitives. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/result.h"

namespace dravex {

// Whole pages.
result ka_get_mem_from_os(size_t size, void*& address);
result ka_free_mem_to_os(void* address, size_t size);

// Heap blocks.
result ka_get_extent_mem_from_os(size_t size, void*& address);
result ka_free_extent_mem_to_os(void* address, size_t size);

// A large buffer of pages, whose content starts out unspecified.
class page_buffer {
 public:
  page_buffer() = default;
  page_buffer(page_buffer&& other) noexcept
      : bytes_{std::exchange(other.bytes_, {})}, from_host_{other.from_host_} {}
  page_buffer& operator=(page_buffer other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(from_host_, other.from_host_);
    return *this;
  }
  ~page_buffer();

  static result allocate(size_t size, page_buffer& buffer);

  [[nodiscard]] std::span<uint8_t> bytes() const { return bytes_; }

 private:
  std::span<uint8_t> bytes_;
  bool from_host_ = false;  // the host may fill its slots while the buffer lives
};

}  // namespace dravex
