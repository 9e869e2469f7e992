// A "server.met" as a damaged disk or another program may leave it. Whatever it holds, no server is read
// from fewer than its entry's ten bytes, and none names an address or a port of 0.
#include "emule/emule_server_list.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<emule_server> servers;
  (void)emule_read_server_list(fuzz::bytes_of(data, size), servers);
  DRAVEX_FUZZ_EXPECT(servers.size() * 10 <= size);
  for (const emule_server& server : servers) DRAVEX_FUZZ_EXPECT(server.ip != 0 && server.port != 0);
  return 0;
}
