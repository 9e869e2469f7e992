// The head of a response that carries a tunnelled socket's bytes over HTTP. A head that is taken ends inside
// the bytes received and within the 128 bytes that the tunnel waits for.
#include "fuzz_input.h"
#include "transfer/socket_proxy/http_tunnel.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received = fuzz::text_of(data, size);
  tunnel_header header;
  const result outcome = socket_encap_http_client_parse_header(received, header);
  if (outcome != SUCCESS) {
    DRAVEX_FUZZ_EXPECT(header.length == 0);
    return 0;
  }
  DRAVEX_FUZZ_EXPECT(header.length <= received.size() && header.length <= 128);
  DRAVEX_FUZZ_EXPECT(header.length == 0 || received.substr(0, header.length).ends_with("\r\n\r\n"));
  return 0;
}
