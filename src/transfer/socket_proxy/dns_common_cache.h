// The addresses of a fixed list of well-known hosts. Names are never added. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravex {

struct dns_common_entry {
  std::string host;
  uint32_t address = 0;  // network byte order; 0 until resolved
  uint32_t time = 0;     // seconds
};

using dns_common_cache = std::vector<dns_common_entry>;

[[nodiscard]] std::optional<uint32_t> dns_common_cache_query(const dns_common_cache& cache,
                                                             std::string_view host);
void dns_common_cache_append(dns_common_cache& cache, std::string_view host, uint32_t address);

}  // namespace dravex
