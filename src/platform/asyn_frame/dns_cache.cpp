// Recent answers of name resolution, failures included.
#include "platform/asyn_frame/dns_cache.h"

#include <algorithm>

#include "platform/os/clock.h"

namespace dravex {
namespace {

int32_t life_left_ms(const dns_entry& entry) {
  return static_cast<int32_t>(entry.time + entry.ttl_ms - ka_monotonic_ms());
}

bool is_alive(const dns_entry& entry) {
  return life_left_ms(entry) >= 0;
}

}  // namespace

std::optional<dns_entry> dns_cache_query(dns_cache& cache, std::string_view name) {
  const auto entry = std::ranges::find(cache.entries, name, &dns_entry::name);
  if (entry == cache.entries.end() || !is_alive(*entry)) return std::nullopt;
  std::rotate(entry, entry + 1, cache.entries.end());
  return cache.entries.back();
}

void dns_cache_append(dns_cache& cache, dns_entry entry) {
  if (entry.name.size() > DNS_MAX_NAME_LENGTH) return;
  auto& entries = cache.entries;
  if (const auto same = std::ranges::find(entries, entry.name, &dns_entry::name); same != entries.end()) {
    if (is_alive(*same)) return;
    entries.erase(same);
  } else if (entries.size() == DNS_CACHE_ENTRIES) {
    const auto earliest = std::ranges::min_element(entries, {}, life_left_ms);
    entries.erase(is_alive(*earliest) ? entries.begin() : earliest);
  }
  entries.push_back(std::move(entry));
}

}  // namespace dravex
