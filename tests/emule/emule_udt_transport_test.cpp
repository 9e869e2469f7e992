// A socket device of the reliable-UDP kind on the module's UDP socket, with the test's own socket playing
// both the NAT server and the peer.

#include "emule/emule_udt_transport.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emule/emule_module.h"
#include "emule/emule_udp_device.h"
#include "platform/codecs/byte_buffer.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

// Runs one connection of a UDT socket device from connect to close against a plain datagram
// socket. The module sends NAT_SYNC2 to that socket, which answers as the NAT server and names its
// own address as the peer's. The two sides then exchange PINGs that carry each other's connection
// value, and every DATA segment starts with the value its receiver announced. Steps that touch the
// device or the socket are posted through loop.run, and run_until waits between them for the
// datagram or callback that the next step needs.
const md4_digest PEER_HASH{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr uint32_t PEER_VALUE = 77;

struct received_datagram {
  std::vector<uint8_t> bytes;
  ka_sockaddr from;
};

TEST(EmuleUdtTransport, CarriesASocketDeviceOverTheModulesUdpSocket) {
  const uint16_t module_port = free_port();
  running_loop loop{{.with_reactors = true,
                     .init =
                         [module_port] {
                           DRAVEX_TRY(init_socket_proxy_module());
                           DRAVEX_TRY(emule_init_local_peer());
                           DRAVEX_TRY(emule_create_udp_device(module_port));
                           emule_udp_recvfrom();
                           emule_udt_attach_to_module();
                           return SUCCESS;
                         },
                     .uninit =
                         [] {
                           // Undoes the set-up in reverse order, so the transport lets go of the
                           // UDP device before that device closes.
                           emule_udt_detach_from_module();
                           emule_close_udp_device();
                           emule_uninit_local_peer();
                           uninit_socket_proxy_module();
                         }}};
  proxy_socket other;
  ka_sockaddr other_address = loopback_address(free_port());
  std::vector<received_datagram> heard;
  std::function<void()> listen = [&] {
    // One call takes one datagram, so the handler calls listen again for as long as the socket is
    // open. Closing the socket at the end of the test stops the chain.
    socket_proxy_recvfrom(other, 2048, [&](result code, std::span<const uint8_t> datagram, ka_sockaddr from) {
      if (code == SUCCESS) heard.push_back({{datagram.begin(), datagram.end()}, from});
      if (other.is_open()) listen();
    });
  };
  const auto opcode_heard = [&](udt_opcode opcode) -> std::optional<received_datagram> {
    for (const received_datagram& d : heard) {
      // Byte 5 is the opcode, after one protocol byte and four length bytes. The size check keeps
      // shorter datagrams from being indexed past their end.
      if (d.bytes.size() > 5 && d.bytes[5] == static_cast<uint8_t>(opcode)) return d;
    }
    return std::nullopt;
  };
  const auto send_from_other = [&](udt_opcode opcode, const byte_writer& body, ka_sockaddr to) {
    socket_proxy_sendto(other, emule_udt_packet(opcode, body.written()), to, [](result) {});
  };

  emule_socket_device_ptr device;
  // Empty until the callback runs, so a failed connect ends the wait as well and shows its code in
  // the later check.
  std::optional<result> connected;
  std::vector<std::string> received;
  bool closed = false;
  loop.run([&] {
    ASSERT_EQ(socket_proxy_create(other, socket_type::DATAGRAM), SUCCESS);
    ASSERT_EQ(socket_proxy_bind(other, other_address), SUCCESS);
    listen();
    emule_udt_module_host().nat.address = other_address.address;
    emule_udt_module_host().nat.port = ka_ntohs(other_address.port);
    ASSERT_EQ(emule_socket_device_create(device, emule_transport_kind::UDT, nullptr,
                                         {.connected = [&](result code) { connected = code; },
                                          .sent = [](const std::vector<uint8_t>&, result) {},
                                          .received_command =
                                              [&](std::span<const uint8_t> bytes, result code) {
                                                if (code == SUCCESS) received.emplace_back(text_of(bytes));
                                              },
                                          .received_data = {},
                                          .closed = [&] { closed = true; },
                                          .error = [](result) {}}),
              SUCCESS);
    // The address is left empty and only the hash is given, so the peer's address has to come from
    // the NAT server's answer.
    ASSERT_EQ(emule_socket_device_connect(*device, {}, PEER_HASH), SUCCESS);
  });

  ASSERT_TRUE(loop.run_until([&] { return opcode_heard(udt_opcode::NAT_SYNC2).has_value(); }));
  const ka_sockaddr module = opcode_heard(udt_opcode::NAT_SYNC2)->from;
  loop.run([&] {
    byte_writer answer;
    // Address, port and hash name this same socket as the peer, which is why the PING arrives here
    // too.
    answer.le32(other_address.address).be16(ka_ntohs(other_address.port)).bytes(PEER_HASH).le32(0);
    send_from_other(udt_opcode::NAT_SYNC2, answer, module);
  });
  ASSERT_TRUE(loop.run_until([&] { return opcode_heard(udt_opcode::PING).has_value(); }));
  // The value follows 6 bytes of header and 16 of hash, hence offset 22. The peer has to put it at
  // the front of its DATA.
  const uint32_t value = byte_reader{std::span{opcode_heard(udt_opcode::PING)->bytes}.subspan(22)}.le32();
  loop.run([&] {
    byte_writer ping;
    ping.bytes(PEER_HASH).le32(PEER_VALUE);
    send_from_other(udt_opcode::PING, ping, module);
  });
  ASSERT_TRUE(loop.run_until([&] { return connected.has_value(); }));

  loop.run([&] {
    ASSERT_EQ(*connected, SUCCESS);
    ASSERT_EQ(emule_socket_device_send(*device, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}), SUCCESS);
    ASSERT_EQ(emule_socket_device_recv(*device, 6, false), SUCCESS);
    byte_writer data;
    data.le32(value).le32(1).text("world!");
    send_from_other(udt_opcode::DATA, data, module);
  });
  // The two directions are independent and may finish in either order, so both are awaited.
  ASSERT_TRUE(
      loop.run_until([&] { return opcode_heard(udt_opcode::DATA).has_value() && !received.empty(); }));
  loop.run([&] {
    const std::vector<uint8_t> segment = opcode_heard(udt_opcode::DATA)->bytes;
    EXPECT_EQ(byte_reader{std::span{segment}.subspan(6)}.le32(), PEER_VALUE);
    // The text starts at 14: 6 bytes of header, then two 32-bit words.
    EXPECT_EQ(text_of(std::span{segment}.subspan(14)), "hello");
    EXPECT_EQ(received, std::vector<std::string>{"world!"});
    emule_socket_device_close(*device);
  });
  // The close is reported by callback, and the device is destroyed only after that.
  ASSERT_TRUE(loop.run_until([&] { return closed; }));
  loop.run([&] {
    emule_socket_device_destroy(device);
    other.close();
  });
}

}  // namespace
}  // namespace dravex::test
