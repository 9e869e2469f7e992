// The fixed addresses of a list of well-known hosts.
#include "transfer/socket_proxy/dns_common_cache.h"

#include <algorithm>

#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t LIFETIME_SECONDS = 3600000;

}  // namespace

std::optional<uint32_t> dns_common_cache_query(const dns_common_cache& cache, std::string_view host) {
  const auto entry = std::ranges::find(cache, host, &dns_common_entry::host);
  if (entry == cache.end() || entry->address == 0 ||
      ka_monotonic_seconds() - entry->time >= LIFETIME_SECONDS) {
    return std::nullopt;
  }
  return entry->address;
}

void dns_common_cache_append(dns_common_cache& cache, std::string_view host, uint32_t address) {
  for (dns_common_entry& entry : cache) {
    if (entry.host != host) continue;
    entry.address = address;
    entry.time = ka_monotonic_seconds();
  }
}

}  // namespace dravex
