// Recent answers of name resolution, failures included. A cache belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t DNS_CACHE_ENTRIES = 29;
inline constexpr size_t DNS_MAX_NAME_LENGTH = 127;
inline constexpr size_t DNS_MAX_ADDRESSES = 12;
inline constexpr uint32_t DNS_FAILURE_TTL_MS = 5000;

struct dns_entry {
  std::string name;
  std::vector<uint32_t> addresses;  // network byte order
  uint32_t ttl_ms = 0;              // of the first address
  uint32_t time = 0;                // ka_monotonic_ms when the entry was made
  result error = SUCCESS;
};

struct dns_cache {
  std::vector<dns_entry> entries;  // least recently used first
};

// A hit counts as a use, but does not prolong the entry's life.
[[nodiscard]] std::optional<dns_entry> dns_cache_query(dns_cache& cache, std::string_view name);

// A live entry of the same name stays, and an over-long name is not kept. A full cache drops the entry that
// expired first or, when all are alive, the least recently used.
void dns_cache_append(dns_cache& cache, dns_entry entry);

}  // namespace dravex
