// A stream from an index server, cut into packets by their headers as the client cuts it, and datagrams that
// claim to come from a listed server. Whatever a server sends, the client reads no packet beyond the limit
// and hands on no more sources than a packet counts.
#include "emule/emule_server.h"
#include "emule/emule_server_packets.h"
#include "fuzz_input.h"
#include "platform/codecs/byte_buffer.h"

using namespace dravex;

namespace {

constexpr emule_server LISTED{.ip = 0x0100007F, .port = 4661};
constexpr ka_sockaddr LISTED_UDP{.port = 0x3912, .address = 0x0100007F};  // port 4665

size_t g_sources = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    emule_server_set_events(
        {.client_id_changed = [](uint32_t) {},
         .source_found = [](const md4_digest&, uint32_t, uint16_t, uint32_t, uint16_t) { ++g_sources; },
         .send_udp = nullptr});
    return emule_server_add(LISTED) == SUCCESS;
  }();
  (void)started;

  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  const bool as_datagram = (fuzz::take_selector(input) & 1U) != 0;
  if (as_datagram) {
    g_sources = 0;
    (void)emule_server_recv_udp_cmd(input, LISTED_UDP);
    DRAVEX_FUZZ_EXPECT(input.size() < 18 || g_sources <= input[17]);
    return 0;
  }
  while (input.size() >= SERVER_HEADER_BYTES) {
    uint32_t length = 0;
    if (emule_read_server_header(input.first(SERVER_HEADER_BYTES), length) != SUCCESS) return 0;
    DRAVEX_FUZZ_EXPECT(length <= SERVER_PACKET_LIMIT);
    input = input.subspan(SERVER_HEADER_BYTES);
    if (length == 0) continue;
    if (length > input.size()) return 0;
    const auto packet = input.first(length);
    input = input.subspan(length);
    g_sources = 0;
    if (emule_server_recv_cmd(packet[0], packet.subspan(1)) != SUCCESS) return 0;
    DRAVEX_FUZZ_EXPECT(packet.size() < 18 || g_sources <= packet[17]);
  }
  return 0;
}
