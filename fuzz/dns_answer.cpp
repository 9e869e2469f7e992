// A datagram that comes back from a name server, as the resolver reads it. Whatever it holds, the answer
// keeps at most as many addresses as the cache has room for, a life for each one, none past a week, and a
// name that came out of the datagram's own bytes.
#include "fuzz_input.h"
#include "platform/asyn_frame/dns_cache.h"
#include "platform/asyn_frame/dns_client.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t WEEK_MS = 7U * 24 * 3600 * 1000;
  const auto answer = parse_dns_answer_package(fuzz::bytes_of(data, size));
  if (!answer) return 0;
  DRAVEX_FUZZ_EXPECT(answer->addresses.size() <= DNS_MAX_ADDRESSES);
  DRAVEX_FUZZ_EXPECT(answer->ttl_ms.size() == answer->addresses.size());
  for (const uint32_t life : answer->ttl_ms) DRAVEX_FUZZ_EXPECT(life <= WEEK_MS);
  DRAVEX_FUZZ_EXPECT(answer->name.size() < size);
  return 0;
}
