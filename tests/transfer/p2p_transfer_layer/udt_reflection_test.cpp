// What a stranger gets the transfer layer's UDP port to send to an address that it only names: a forger sends
// datagrams in a victim's name through a raw socket, inside a network namespace of the test's own, and the
// victim counts what reaches it.

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/system_call.h"
#include "support/network.h"
#include "transfer/p2p_transfer_layer/layer_loop.h"
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t VICTIM_ADDRESS = 0x7F000002;  // 127.0.0.2, host order
constexpr uint16_t VICTIM_PORT = 40000;
constexpr uint32_t WINDOW = 327680;
constexpr uint8_t TTL = 64;
constexpr uint8_t IP_HEAD_WORDS = 0x45;
constexpr size_t IP_HEAD_SIZE = 20;
constexpr size_t UDP_HEAD_SIZE = 8;

// Sends UDP datagrams to the engine from whatever address it names, and counts their payload bytes.
class forger {
 public:
  explicit forger(uint16_t engine_port) : engine_port_{engine_port} {}

  void send_as(uint32_t source, uint16_t source_port, std::span<const uint8_t> payload) {
    byte_writer packet;
    const auto total = static_cast<uint16_t>(IP_HEAD_SIZE + UDP_HEAD_SIZE + payload.size());
    // The system fills in the identification and the header's checksum; a UDP checksum of 0 is none.
    packet.u8(IP_HEAD_WORDS).u8(0).be16(total).be16(0).be16(0).u8(TTL).u8(IPPROTO_UDP).be16(0);
    packet.be32(source).be32(INADDR_LOOPBACK);
    packet.be16(source_port).be16(engine_port_).be16(static_cast<uint16_t>(UDP_HEAD_SIZE + payload.size()));
    packet.be16(0).bytes(payload);
    const sockaddr_in engine = address_of(INADDR_LOOPBACK, engine_port_);
    ASSERT_EQ(sendto(raw_.get(), packet.written().data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&engine), sizeof engine),
              static_cast<ssize_t>(packet.size()));
    forged += payload.size();
  }

  size_t forged = 0;

 private:
  uint16_t engine_port_;
  system_handle raw_{socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)};
};

std::vector<uint8_t> opening_syn(uint16_t source_port, uint32_t hash, uint32_t sequence) {
  return write_udt_syn({.src_port = source_port, .peer_hash = hash, .sequence = sequence, .window = WINDOW});
}

// One byte of data in the victim's name, at `offset` past the first byte that the connection expects.
std::vector<uint8_t> forged_data(uint16_t source_port, uint32_t hash, uint32_t sequence, uint32_t offset,
                                 uint32_t packet_number) {
  std::vector<uint8_t> packet(UDT_DATA_HEAD_SIZE + 1);
  write_udt_data_head(packet, {.src_port = source_port,
                               .peer_hash = hash,
                               .sequence = sequence + 1 + offset,
                               .window = WINDOW,
                               .packet_number = packet_number,
                               .payload = std::span{packet}.subspan(UDT_DATA_HEAD_SIZE)});
  return packet;
}

TEST(UdtReflection, SendsAnAddressThatNeverAnsweredNoMoreThanWasSentInItsName) {
  if (!in_own_network_namespace()) return;
  const system_handle victim = udp_socket_at(VICTIM_ADDRESS, VICTIM_PORT);
  // Room for all that may come back before the victim reads.
  constexpr int ROOM = 8 << 20;
  ASSERT_EQ(setsockopt(victim.get(), SOL_SOCKET, SO_RCVBUFFORCE, &ROOM, sizeof ROOM), 0);
  size_t reflected = 0;
  size_t forged = 0;
  {
    layer_loop layer;
    forger forger{layer.udp_port};

    // The forger's own connection shows it the first sequence that the engine gave it.
    const system_handle own = udp_socket_at(INADDR_LOOPBACK, 0);
    send_datagram(own.get(), opening_syn(1, 0x1111, 100), layer.udp_port);
    const auto syn_ack = receive(own.get(), 5s);
    ASSERT_TRUE(syn_ack);
    const auto seen = read_udt_syn(*syn_ack);
    ASSERT_TRUE(seen);

    // In the victim's name: a SYN, an ACK of the first sequence that the forger foresees for it, a packet
    // numbered far ahead, and then packets of one byte that each lie out of order.
    constexpr uint16_t PORT = 2;
    constexpr uint32_t HASH = 0x2222;
    constexpr uint32_t SEQUENCE = 9000;
    constexpr uint32_t FORESEEN_STEP = 64000;
    forger.send_as(VICTIM_ADDRESS, VICTIM_PORT, opening_syn(PORT, HASH, SEQUENCE));
    forger.send_as(VICTIM_ADDRESS, VICTIM_PORT,
                   write_udt_ack({.src_port = PORT,
                                  .peer_hash = HASH,
                                  .window = WINDOW,
                                  .send_next = SEQUENCE + 1,
                                  .ack = seen->sequence + FORESEEN_STEP + 1,
                                  .base = 1}));
    constexpr uint32_t FAR_AHEAD = 16000;
    forger.send_as(VICTIM_ADDRESS, VICTIM_PORT, forged_data(PORT, HASH, SEQUENCE, 100000, FAR_AHEAD));
    constexpr uint32_t OUT_OF_ORDER = 500;
    for (uint32_t packet = 0; packet < OUT_OF_ORDER; ++packet) {
      forger.send_as(VICTIM_ADDRESS, VICTIM_PORT,
                     forged_data(PORT, HASH, SEQUENCE, 1000 + packet, 2 + packet));
    }
    // The SYN's whole life, so that whatever would be sent again has been.
    for (int step = 0; step < 12; ++step) {
      layer.run([] {});
      advance_clock(4s);
      while (const auto datagram = receive(victim.get(), 50ms)) reflected += datagram->size();
    }
    forged = forger.forged;
  }
  while (const auto datagram = receive(victim.get(), 100ms)) reflected += datagram->size();
  std::cout << "forged " << forged << " bytes in the victim's name, which received " << reflected << '\n';
  EXPECT_GT(reflected, 0U);  // the SYN is answered once
  EXPECT_LE(reflected, forged);
}

}  // namespace
}  // namespace dravex::test
