// The host's replacements for built-in primitives.
#include "platform/os/customed_interface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>

#include "platform/bytes.h"

namespace dravex {
namespace {

// Keeps the functions that the host supplies: single slots, and one OpenSSL table that is replaced
// as a whole. Slots are atomic, so ci_ptr reads them without a lock, while the table is copied in
// and out under a mutex so that no reader sees half of an update. ka_zlib_uncompress looks up its
// slot on each call.
constexpr size_t INFLATE_RATIO = 16;
constexpr size_t MIN_INFLATE_CAPACITY = 180_KiB;

using rsa_table = std::array<void*, DRAVEX_RSA_SLOT_COUNT>;

struct host_state {
  std::array<std::atomic<void*>, DRAVEX_SLOT_COUNT> slots{};
  std::mutex openssl_lock;  // the host may set this table while the engine runs
  openssl_interface openssl{};
};
constinit host_state g_host;

}  // namespace

result set_customed_interface(uint32_t index, void* function) {
  if (index >= g_host.slots.size()) return INVALID_CUSTOMED_INTERFACE_IDX;
  if (!function) return INVALID_CUSTOMED_INTERFACE_PTR;
  g_host.slots[index] = function;
  return SUCCESS;
}

void clear_customed_interface(dravex_slot index) {
  g_host.slots[index] = nullptr;
}

void* ci_ptr(dravex_slot index) {
  return g_host.slots[index];
}

result ka_zlib_uncompress(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked) {
  const auto inflate = ci_ptr(SLOT_INFLATE);
  if (!inflate) return NO_INFLATE_FUNCTION;
  // Up to 11,520 packed bytes get the minimum of 184,320; longer input gets 16 times its size.
  std::vector<uint8_t> output(std::max(packed.size() * INFLATE_RATIO, MIN_INFLATE_CAPACITY));
  // Passes the capacity in and brings the unpacked length back.
  unsigned long length = output.size();
  DRAVEX_TRY(static_cast<result>(inflate(output.data(), &length, packed.data(), packed.size())));
  // The bound keeps a reported length beyond the capacity from growing the output with zero bytes.
  output.resize(std::min(length, output.size()));
  unpacked = std::move(output);
  return SUCCESS;
}

result set_openssli_rsa_interface(uint32_t count, void* const* table) {
  rsa_table functions{};
  if (!table || count != functions.size()) return INVALID_CUSTOMED_INTERFACE_PTR;
  std::copy_n(table, count, functions.begin());
  // One null entry refuses the whole table and leaves the earlier one in place. A table that is
  // set is therefore complete, which lets is_available_openssli test a single member.
  if (std::ranges::count(functions, nullptr) != 0) return INVALID_CUSTOMED_INTERFACE_PTR;
  const std::scoped_lock lock{g_host.openssl_lock};
  // Compiles only while the struct and the array of slots have the same size.
  g_host.openssl = std::bit_cast<openssl_interface>(functions);
  return SUCCESS;
}

void clear_openssli_rsa_interface() {
  const std::scoped_lock lock{g_host.openssl_lock};
  g_host.openssl = {};
}

bool is_available_openssli() {
  return openssli().RSA_size != nullptr;
}

// Answers a copy, so a caller's table stays whole if the host replaces or clears it meanwhile.
openssl_interface openssli() {
  const std::scoped_lock lock{g_host.openssl_lock};
  return g_host.openssl;
}

}  // namespace dravex
