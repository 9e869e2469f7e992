// Datagrams to a host with one connected UDT device, each led by a byte: its length, and in the top bit
// whether it comes from the peer or from the NAT server. Whatever arrives, nothing the host sends outgrows a
// segment, and the receive queue holds a bounded number of segments.
#include <memory>
#include <vector>

#include "emule/emule_udt.h"
#include "fuzz_input.h"
#include "platform/codecs/byte_buffer.h"

using namespace dravex;

namespace {

constexpr ka_sockaddr PEER{.port = 0x8813, .address = 0x0200000A};
constexpr ka_sockaddr NAT_SERVER{.port = 0xD407, .address = 0x0100000A};
constexpr size_t LENGTH_MASK = 0x7F;
constexpr uint8_t FROM_NAT_SERVER = 0x80;
constexpr size_t HELD_BOUND = 64 + 26 + 1;

class quiet_owner final : public emule_udt_events {
 public:
  void on_connect(result /*code*/) override {}
  void on_send(std::vector<uint8_t> /*data*/, result /*code*/) override {}
  void on_recv(std::vector<uint8_t> /*data*/, bool /*data_flag*/, result /*code*/) override {}
  void on_close() override {}
  void on_error(result /*code*/) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t largest_sent = 0;
  emule_udt_host host;
  host.local_hash.fill(1);
  host.nat.address = NAT_SERVER.address;
  host.nat.port = 2004;
  host.send_to = [&largest_sent](const std::vector<uint8_t>& datagram, ka_sockaddr) {
    largest_sent = std::max(largest_sent, datagram.size());
    return SUCCESS;
  };
  quiet_owner owner;
  auto device = emule_udt_device_create(host, owner);
  md4_digest peer_hash{};
  peer_hash.fill(2);
  if (emule_udt_device_connect(*device, peer_hash) != SUCCESS) return 0;
  byte_writer ping;
  ping.bytes(peer_hash).le32(7);
  (void)emule_recv_udt_cmd(host, emule_udt_packet(udt_opcode::PING, ping.written()), PEER);
  (void)emule_udt_device_send(*device, std::vector<uint8_t>(5000, 1));
  (void)emule_udt_device_recv(*device, 3000, true);

  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  while (!input.empty()) {
    const uint8_t lead = fuzz::take_selector(input);
    const size_t length = std::min<size_t>(lead & LENGTH_MASK, input.size());
    const auto datagram = input.first(length);
    input = input.subspan(length);
    (void)emule_recv_udt_cmd(host, datagram, (lead & FROM_NAT_SERVER) != 0 ? NAT_SERVER : device->peer);
    if (device->recv_queue) DRAVEX_FUZZ_EXPECT(device->recv_queue->held.size() <= HELD_BOUND);
  }
  DRAVEX_FUZZ_EXPECT(largest_sent <= UDT_DATA_HEADER_BYTES + UDT_MAX_PAYLOAD);
  emule_udt_device_close(*device);
  return 0;
}
