// What a stranger on the network can do to the transfer layer's two sockets, told by a peer of our own
// written in Node from the protocol's tables.

#include <string>

#include <gtest/gtest.h>

#include "support/network.h"
#include "support/waiting.h"
#include "transfer/p2p_transfer_layer/layer_loop.h"

namespace dravex::test {
namespace {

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

}  // namespace
}  // namespace dravex::test
