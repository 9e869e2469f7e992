// What a stranger on the network can do to the transfer layer's two sockets, told by a peer of our own
// written in Node from the protocol's tables.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "support/network.h"
#include "support/waiting.h"
#include "transfer/p2p_transfer_layer/layer_loop.h"
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

system_handle tcp_connection_to(uint16_t port) {
  system_handle connection{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const sockaddr_in target = address_of(INADDR_LOOPBACK, port);
  EXPECT_EQ(connect(connection.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
  return connection;
}

// Neither closed nor answered.
bool still_waiting(int connection) {
  pollfd ready{.fd = connection, .events = POLLIN | POLLRDHUP, .revents = 0};
  return poll(&ready, 1, 0) == 0;
}

TEST(TransferLayer, HandsAPeersHandshakeOverAndClosesTheRefusedConnection) {
  layer_loop layer;
  const std::string tcp = layer.peer("tcp-handshake");
  EXPECT_NE(tcp.find(R"("answered":0)"), std::string::npos) << tcp;
  EXPECT_EQ(layer.handed_over, 1);
  EXPECT_EQ(layer.last_command_size, 134U);  // the whole handshake, with a nine-character address

  const std::string udt = layer.peer("udt-handshake");
  EXPECT_NE(udt.find(R"("reset":true)"), std::string::npos) << udt;
  EXPECT_EQ(layer.handed_over, 2);
  EXPECT_EQ(layer.last_command_size, 134U);

  // Its ACK lost, the peer's first command completes the connection, and no SYN-ACK is repeated.
  const std::string lost = layer.peer("udt-handshake-ack-lost");
  EXPECT_NE(lost.find(R"("reset":true,"synAcks":1)"), std::string::npos) << lost;
  EXPECT_EQ(layer.handed_over, 3);
  EXPECT_EQ(layer.last_command_size, 134U);
  EXPECT_TRUE(wait_until([&] { return layer.accepts() == 0; }));
}

TEST(TransferLayer, DropsFirstCommandsOfBadVersionsAndLengthsUnanswered) {
  layer_loop layer;
  const std::string output = layer.peer("tcp-bad-first");
  for (const char* name : {"version 41", "version 256", "length that wraps", "length beyond the buffer",
                           "empty length", "control for no broker"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(output.find(std::string{R"({"case":")"} + name + R"(","answered":0})"), std::string::npos)
        << output;
  }
  EXPECT_EQ(layer.handed_over, 0);
}

TEST(TransferLayer, HoldsAtMostItsLimitOfIdleConnections) {
  layer_loop layer;
  const std::string output = layer.peer("idle");
  EXPECT_NE(output.find(R"("case":"idle","closed_at_least")"), std::string::npos) << output;
  EXPECT_LE(layer.accepts(), PTL_MAX_ACCEPTS);
}

TEST(TransferLayer, TakesNoOrdersFromStrangers) {
  layer_loop layer;
  const std::string output = layer.peer("forged");
  EXPECT_NE(output.find(R"({"case":"forged","udp_to_victim":0,"tcp_to_victim":0})"), std::string::npos)
      << output;
}

TEST(Udt, IgnoresStrangersAndPacketNumbersThatWouldSizeItsMemory) {
  layer_loop layer;
  const std::string output = layer.peer("udt-hostile");
  // The connection survived the stranger's reset, and its acknowledgement maps two packets.
  EXPECT_NE(output.find(R"({"case":"udt-hostile","bits":2,"reset":false})"), std::string::npos) << output;
}

TEST(TransferLayer, MovesOnWhenItsPortsAreTaken) {
  uint16_t udp = 0;
  uint16_t tcp = 0;
  {
    const layer_loop first;
    udp = first.udp_port;
    tcp = first.tcp_port;
  }
  // Another program now holds both ports.
  proxy_socket udp_holder;
  proxy_socket tcp_holder;
  running_loop holders;
  holders.run([&] {
    ka_sockaddr udp_address{.port = ka_htons(udp)};
    ASSERT_EQ(socket_proxy_create(udp_holder, socket_type::DATAGRAM), SUCCESS);
    ASSERT_EQ(socket_proxy_bind(udp_holder, udp_address), SUCCESS);
    ka_sockaddr tcp_address{.port = ka_htons(tcp)};
    ASSERT_EQ(socket_proxy_create(tcp_holder, socket_type::STREAM), SUCCESS);
    ASSERT_EQ(socket_proxy_bind(tcp_holder, tcp_address), SUCCESS);
    ASSERT_EQ(socket_proxy_listen(tcp_holder, 1), SUCCESS);
    udp = ka_ntohs(udp_address.port);
    tcp = ka_ntohs(tcp_address.port);
  });
  const layer_loop second;
  EXPECT_NE(second.udp_port, udp);
  EXPECT_NE(second.tcp_port, tcp);
  EXPECT_NE(second.tcp_port, 0);
  holders.run([&] {
    udp_holder.close();
    tcp_holder.close();
  });
}

TEST(TransferLayer, AnswersEachSynOnceAndKeepsPeersConnectionsThroughAFloodOfThem) {
  layer_loop layer;
  constexpr size_t PEERS = 10;
  std::vector<system_handle> peers;
  for (size_t peer = 0; peer < PEERS; ++peer) peers.push_back(tcp_connection_to(layer.tcp_port));
  ASSERT_TRUE(wait_until([&] { return layer.accepts() == PEERS; }));

  // SYNs from an address that never completes a handshake, more of them than there is room for.
  const system_handle stranger = udp_socket_at(INADDR_LOOPBACK, 0);
  constexpr uint16_t SYNS = 100;
  for (uint16_t port = 1; port <= SYNS; ++port) {
    send_datagram(stranger.get(), write_udt_syn({.src_port = port, .peer_hash = 7, .sequence = port}),
                  layer.udp_port);
  }
  size_t answers = 0;
  ASSERT_TRUE(wait_until([&] {
    while (receive(stranger.get(), 0ms)) ++answers;
    return answers >= SYNS;
  }));
  EXPECT_EQ(layer.accepts(), PEERS + PTL_MAX_HALF_OPEN);

  // The handshakes' whole life: no SYN is answered twice, and the half-open ones end.
  for (int step = 0; step < 12; ++step) {
    advance_clock(4s);
    layer.run([] {});
    while (receive(stranger.get(), 10ms)) ++answers;
  }
  EXPECT_EQ(answers, SYNS);
  EXPECT_TRUE(wait_until([&] { return layer.accepts() == PEERS; }, 5s));
  for (const system_handle& peer : peers) EXPECT_TRUE(still_waiting(peer.get()));
}

TEST(TransferLayer, HoldsNoPortWhenItsStartFails) {
  if (!in_own_network_namespace()) return;
  // Every port that the listener would try is taken (300 starts of a bind that tries 300 ports each), while
  // the UDP socket finds its own.
  constexpr uint16_t PORTS_TRIED = 600;
  std::vector<system_handle> taken;
  for (uint16_t port = PTL_TCP_PORT; port < PTL_TCP_PORT + PORTS_TRIED; ++port) {
    system_handle& holder = taken.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = address_of(INADDR_ANY, port);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(holder.get(), 1), 0);
  }
  running_loop loop;
  result started = SUCCESS;
  loop.run([&] {
    ASSERT_EQ(init_socket_proxy_module(), SUCCESS);
    started = init_ptl_modular();
  });
  EXPECT_NE(started, SUCCESS);
  const system_handle udp{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  const sockaddr_in at = address_of(INADDR_ANY, PTL_UDP_PORT);
  // Its receives are cancelled first, and the socket closes once they have come back.
  EXPECT_TRUE(wait_until(
      [&] { return bind(udp.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0; }, 5s));
  loop.run([] {
    uninit_ptl_modular();
    uninit_socket_proxy_module();
  });
}

}  // namespace
}  // namespace dravex::test
