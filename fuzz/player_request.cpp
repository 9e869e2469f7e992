// Requests of a player to the local HTTP server, as they arrive on its connection.
#include "fuzz_input.h"
#include "vod/player_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)dravex::http_server_parse_get_request(dravex::fuzz::text_of(data, size));
  return 0;
}
