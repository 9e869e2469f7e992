#include <chrono>

#include <gtest/gtest.h>

#include "platform/asyn_frame/messages.h"
#include "platform/asyn_frame/resolver.h"
#include "platform/os/clock.h"
#include "support/running_loop.h"

namespace dravex {
namespace {

void remember(dns_cache& cache, const std::string& name, uint32_t ttl_ms) {
  dns_cache_append(cache, {.name = name, .addresses = {1}, .ttl_ms = ttl_ms, .time = ka_monotonic_ms()});
}

TEST(DnsCache, DropsAnExpiredEntryBeforeTheLeastRecentlyUsed) {
  constexpr uint32_t SHORT = 100'000, LONG = 10'000'000;
  dns_cache cache;
  for (size_t i = 0; i < DNS_CACHE_ENTRIES; ++i) remember(cache, std::to_string(i), i == 5 ? SHORT : LONG);
  EXPECT_TRUE(dns_cache_query(cache, "0"));
  remember(cache, "new", LONG);
  EXPECT_FALSE(dns_cache_query(cache, "1"));

  EXPECT_TRUE(dns_cache_query(cache, "5"));
  advance_clock(std::chrono::milliseconds{SHORT + 1});
  EXPECT_FALSE(dns_cache_query(cache, "5"));
  remember(cache, "newer", LONG);
  for (const char* name : {"0", "2", "new", "newer"}) EXPECT_TRUE(dns_cache_query(cache, name)) << name;

  // A name too long for a stored entry is answered, but never remembered.
  const std::string long_name(DNS_MAX_NAME_LENGTH + 1, 'a');
  remember(cache, long_name, LONG);
  EXPECT_FALSE(dns_cache_query(cache, long_name));
  EXPECT_TRUE(dns_cache_query(cache, "newer"));
}

TEST(Resolver, RemembersAFailureAsAnAnswerWithoutAddress) {
  dns_cache cache;
  dns_param lookup{.host = ""};  // the system refuses it without asking a server
  EXPECT_EQ(resolve_host(cache, lookup), DNS_INVALID_ADDR);
  EXPECT_EQ(resolve_host(cache, lookup), SUCCESS);
  EXPECT_TRUE(lookup.addresses.empty());
  advance_clock(std::chrono::milliseconds{DNS_FAILURE_TTL_MS + 1});
  EXPECT_EQ(resolve_host(cache, lookup), DNS_INVALID_ADDR);
}

TEST(Resolver, AnswersThroughTheLoop) {
  std::vector<uint32_t> found;
  test::running_loop loop;
  loop.run([&] {
    post_operation(NO_DESCRIPTOR, dns_param{.host = "localhost"}, NO_TIMEOUT,
                   [&](dns_param& lookup, const completion&) { found = lookup.addresses; });
  });
  ASSERT_TRUE(loop.run_until([&] { return !found.empty(); }));
  EXPECT_EQ(ka_inet_ntoa(found.front()), "127.0.0.1");
}

}  // namespace
}  // namespace dravex
