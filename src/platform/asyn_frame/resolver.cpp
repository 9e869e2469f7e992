// Name resolution through the system's resolver, on a worker that owns the cache.
#include "platform/asyn_frame/resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <memory>

#include "platform/os/clock.h"

namespace dravex {
namespace {

// Answers a lookup from the cache, or else blocks in getaddrinfo and caches what came back. A
// failed lookup is stored too, with a lifetime of its own. Only IPv4 is asked for, and only the
// first address is kept.
constexpr uint32_t ANSWER_TTL_MS = 60 * 60 * MS_PER_SECOND;

dns_entry ask_system_resolver(const std::string& host) {
  // Without a socket type, getaddrinfo would list the same address once for each type.
  const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  addrinfo* first = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &first) != 0) {
    return {.name = host, .ttl_ms = DNS_FAILURE_TTL_MS, .time = ka_monotonic_ms(), .error = DNS_INVALID_ADDR};
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> answers{first, freeaddrinfo};
  // Stays in network byte order, as sin_addr holds it.
  const uint32_t address = reinterpret_cast<const sockaddr_in*>(answers->ai_addr)->sin_addr.s_addr;
  return {.name = host, .addresses = {address}, .ttl_ms = ANSWER_TTL_MS, .time = ka_monotonic_ms()};
}

}  // namespace

result resolve_host(dns_cache& cache, dns_param& lookup) {
  if (const auto cached = dns_cache_query(cache, lookup.host)) {
    lookup.addresses = cached->addresses;
    return SUCCESS;
  }
  const dns_entry answer = ask_system_resolver(lookup.host);
  dns_cache_append(cache, answer);
  lookup.addresses = answer.addresses;
  return answer.error;
}

}  // namespace dravex
