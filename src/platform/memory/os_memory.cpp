// Memory from the system, or from the host's primitives.
#include "platform/memory/os_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

#include "platform/os/customed_interface.h"

namespace dravex {
namespace {

// Gets and returns memory through the host's slot when it is filled, and otherwise through mmap
// for pages or malloc for heap blocks. Both get functions hand the host case to this helper, and
// each free function looks up its own slot when it is called. page_buffer builds on the page
// functions and remembers which side served it.
result get_from_host(dravex_get_memory_fn host, size_t size, void*& address) {
  address = nullptr;
  // The host takes a 32-bit size. Without this test a request of 4 GiB + 16 bytes would be cut to
  // 16.
  if (size > std::numeric_limits<uint32_t>::max()) return OUT_OF_MEMORY;
  DRAVEX_TRY(result{host(static_cast<uint32_t>(size), &address)});
  return address ? SUCCESS : OUT_OF_MEMORY;
}

}  // namespace

result ka_get_mem_from_os(size_t size, void*& address) {
  if (const auto host = ci_ptr(SLOT_GET_MEMORY)) return get_from_host(host, size, address);
  void* const pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return from_errno();
  address = pages;
  return SUCCESS;
}

result ka_get_extent_mem_from_os(size_t size, void*& address) {
  if (const auto host = ci_ptr(SLOT_GET_MEMORY)) return get_from_host(host, size, address);
  address = std::malloc(size);
  return address ? SUCCESS : OUT_OF_MEMORY;
}

result ka_free_mem_to_os(void* address, size_t size) {
  if (const auto host = ci_ptr(SLOT_FREE_MEMORY)) return result{host(address, static_cast<uint32_t>(size))};
  return munmap(address, size) == 0 ? SUCCESS : from_errno();
}

result ka_free_extent_mem_to_os(void* address, size_t size) {
  if (const auto host = ci_ptr(SLOT_FREE_MEMORY)) return result{host(address, static_cast<uint32_t>(size))};
  std::free(address);
  return SUCCESS;
}

result page_buffer::allocate(size_t size, page_buffer& buffer) {
  // Built aside, so a failure leaves the caller's buffer as it was. On success the assignment
  // swaps, and the old pages go with its parameter. Size 0 gives an empty buffer that owns
  // nothing.
  page_buffer fresh;
  if (size != 0) {
    void* address = nullptr;
    fresh.from_host_ = is_available_ci(SLOT_GET_MEMORY);
    DRAVEX_TRY(ka_get_mem_from_os(size, address));
    fresh.bytes_ = {static_cast<uint8_t*>(address), size};
  }
  buffer = std::move(fresh);
  return SUCCESS;
}

page_buffer::~page_buffer() {
  if (bytes_.empty()) return;
  // Pages from mmap go straight to munmap, even if the host has filled its free slot since.
  if (!from_host_) {
    munmap(bytes_.data(), bytes_.size());
  } else if (is_available_ci(SLOT_FREE_MEMORY)) {
    ignore_result(ka_free_mem_to_os(bytes_.data(), bytes_.size()));
  }
}

}  // namespace dravex
