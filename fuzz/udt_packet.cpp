// A stream of packets to one established UDT connection, each led by its length in one byte: data, ACKs,
// SYNs, resets and keepalives in any order, as a peer or a stranger could send them.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "quiet_owner.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

using namespace dravex;
using dravex::fuzz::quiet_owner;

namespace {

constexpr ka_sockaddr PEER{.port = 0x3930, .address = 0x0100007F};
constexpr uint16_t OUR_PORT = 7;
constexpr uint16_t PEER_PORT = 9;
constexpr uint32_t PEER_HASH = 0x1234;

// The packets that the device sends, which must stay within what a datagram can carry.
size_t g_largest_sent = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    return init_udt_modular(
               {.send = [](std::span<const uint8_t> datagram,
                           ka_sockaddr) { g_largest_sent = std::max(g_largest_sent, datagram.size()); },
                .accept = {}}) == SUCCESS;
  }();
  (void)started;
  quiet_owner owner;
  ptl_device device{owner};
  const udt_id id{.src_port = OUR_PORT, .dst_port = PEER_PORT, .peer_hash = PEER_HASH};
  if (udt_device_create(device.udt, id, device) != SUCCESS) return 0;
  udt_device& udt = *device.udt;
  udt_passive_connect(udt,
                      {.src_port = PEER_PORT,
                       .dst_port = OUR_PORT,
                       .peer_hash = PEER_HASH,
                       .sequence = 100,
                       .window = UDT_RECV_WINDOW},
                      PEER);
  const std::vector<uint8_t> opening = write_udt_ack({.src_port = PEER_PORT,
                                                      .dst_port = OUR_PORT,
                                                      .peer_hash = PEER_HASH,
                                                      .window = UDT_RECV_WINDOW,
                                                      .send_next = 101,
                                                      .ack = udt.send_next + 1});
  (void)udt_handle_ack_cmd(opening, PEER);
  udt_device_recv(udt, read_kind::command, 64);
  udt_device_send(udt, std::vector<uint8_t>(3000, 1));

  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  while (!input.empty()) {
    const size_t wanted = fuzz::take_selector(input);  // before the size that it shrinks
    const size_t length = std::min(wanted, input.size());
    const auto packet = input.first(length);
    input = input.subspan(length);
    if (packet.size() < 5) continue;
    switch (static_cast<ptl_udp_type>(packet[4])) {
      case ptl_udp_type::udt_syn: (void)udt_handle_syn_cmd(packet, PEER); break;
      case ptl_udp_type::udt_reset: (void)udt_handle_reset_cmd(packet, PEER); break;
      case ptl_udp_type::udt_keepalive: (void)udt_handle_keepalive_cmd(packet, PEER); break;
      case ptl_udp_type::udt_ack: (void)udt_handle_ack_cmd(packet, PEER); break;
      default: (void)udt_handle_data_cmd(packet, PEER); break;
    }
  }
  DRAVEX_FUZZ_EXPECT(g_largest_sent <= 2048);
  return 0;
}
