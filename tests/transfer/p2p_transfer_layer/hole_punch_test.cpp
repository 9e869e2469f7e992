// Peers behind NATs are reached through super nodes: by punching holes, and by asking the peer to connect
// back by UDT or by TCP. Two of our engines meet here, the second in a process of its own, through a super
// node written in Node from the protocol's tables.

#include "transfer/p2p_transfer_layer/hole_punch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* OUR_ID = "ENGINEAAAAAAAAAV";
constexpr const char* PEER_ID = "ENGINEBBBBBBBBBV";
constexpr uint32_t LOOPBACK = 0x0100007F;
constexpr uint8_t ANSWER_TYPE = 0x71;  // the second engine's answer to a first command
constexpr uint8_t HELLO_TYPE = 0x70;

uint32_t ipv4(const char* text) {
  uint32_t address = 0;
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1);
  return address;
}

// Hears what a connection of ours says, and keeps it for the test.
class recording_owner final : public ptl_owner {
 public:
  void on_connect(ptl_device& /*device*/, result code) override { connected = code; }
  void on_send(ptl_device& /*device*/, result /*code*/, size_t /*length*/) override {}
  void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result code,
               std::span<const uint8_t> bytes) override {
    read = code;
    received.assign(bytes.begin(), bytes.end());
  }

  std::optional<result> connected;
  std::optional<result> read;
  std::vector<uint8_t> received;
};

// Our transfer layer, with the super-node server at the given loopback port.
class layer_loop : public running_loop {
 public:
  explicit layer_loop(uint16_t server_port)
      : running_loop{{.with_reactors = true,
                      .init =
                          [server_port] {
                            DRAVEX_TRY(init_socket_proxy_module());
                            set_peerid(OUR_ID);
                            ptl_set_servers({.super_node_host = "127.0.0.1", .super_node_port = server_port});
                            return init_ptl_modular();
                          },
                      .uninit =
                          [] {
                            uninit_ptl_modular();
                            ptl_set_servers({});
                            uninit_socket_proxy_module();
                          }}} {}
};

// What a child process has printed so far.
class printed_by {
 public:
  printed_by(const std::vector<std::string>& arguments, const std::string& output)
      : output_{output}, process_{arguments, {.output_path = output}} {}

  [[nodiscard]] bool wait_for(const std::string& text) const {
    return wait_until([&] { return read_file(output_).find(text) != std::string::npos; });
  }
  [[nodiscard]] std::string text() const { return read_file(output_); }

 private:
  std::string output_;
  child_process process_;
};

// The port that follows the name in a line of JSON, or 0.
uint16_t number_after(const std::string& text, std::string_view name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) return 0;
  uint16_t value = 0;
  const char* from = text.data() + at + name.size();
  const auto parsed = std::from_chars(from, text.data() + text.size(), value);
  return parsed.ec == std::errc{} ? value : 0;
}

struct way {
  const char* name;
  const char* our_address;  // private when we are behind a NAT
  uint8_t capability;       // what the peer announces
  ptl_connect_type ours;
  ptl_connect_type theirs;
};

constexpr std::array WAYS{
    way{"hole punching", "192.168.7.1", CAPABILITY_NATED | CAPABILITY_NEW_UDT, ptl_connect_type::punch_hole,
        ptl_connect_type::accepted_udt_nated},
    way{"UDP broker", "127.0.0.1", CAPABILITY_NATED | CAPABILITY_NEW_UDT, ptl_connect_type::udp_broker,
        ptl_connect_type::passive_udp_broker},
    way{"TCP broker", "127.0.0.1", CAPABILITY_NATED, ptl_connect_type::tcp_broker,
        ptl_connect_type::passive_tcp_broker},
};

TEST(HolePunching, ConnectsTwoEnginesThroughTheirSuperNodeEveryWay) {
  const temp_dir scratch;
  const printed_by super_node{{find_program("node"), std::string{NODE_PEERS} + "/p2p_super_node.js"},
                              scratch / "super_node.out"};
  ASSERT_TRUE(super_node.wait_for(R"("super_node")")) << super_node.text();
  const uint16_t server_port = number_after(super_node.text(), R"("server":)");
  const uint16_t super_node_port = number_after(super_node.text(), R"("super_node":)");
  ASSERT_NE(server_port, 0);
  ASSERT_NE(super_node_port, 0);
  // The peer stands behind a NAT; it learns its super node from the server and pings it.
  const printed_by peer{{P2P_ENGINE_PEER, std::to_string(server_port), PEER_ID, "192.168.7.2"},
                        scratch / "peer.out"};
  ASSERT_TRUE(super_node.wait_for(std::string{R"({"known":")"} + PEER_ID))
      << super_node.text() << peer.text();

  layer_loop layer{server_port};
  const std::vector<uint8_t> hello =
      byte_writer{}.le32(PTL_VERSION).le32(6).u8(HELLO_TYPE).text("hello").take();
  for (const way& tried : WAYS) {
    SCOPED_TRACE(tried.name);
    recording_owner owner;
    std::unique_ptr<ptl_device> device;
    layer.run([&] {
      ka_set_local_ip(ipv4(tried.our_address));
      ASSERT_EQ(ptl_create_device(device, owner), SUCCESS);
      ASSERT_EQ(ptl_connect(*device, tried.capability, PEER_ID, LOOPBACK, 0, 0), SUCCESS);
      EXPECT_EQ(device->connect_type, tried.ours);
    });
    ASSERT_TRUE(layer.run_until([&] { return owner.connected.has_value(); }));
    layer.run([&] {
      ASSERT_EQ(owner.connected, SUCCESS);
      ASSERT_EQ(ptl_send(*device, hello), SUCCESS);
      ASSERT_EQ(ptl_recv(*device, read_kind::command, FRAME_HEAD_SIZE + 1 + 5), SUCCESS);
    });
    ASSERT_TRUE(layer.run_until([&] { return owner.read.has_value(); })) << peer.text();
    layer.run([&] {
      EXPECT_EQ(owner.read, SUCCESS);
      // The peer took the connection the way that we asked for, and answered our first command whole.
      const std::vector<uint8_t> expected = byte_writer{}
                                                .le32(PTL_VERSION)
                                                .le32(7)
                                                .u8(ANSWER_TYPE)
                                                .u8(static_cast<uint8_t>(tried.theirs))
                                                .text("hello")
                                                .take();
      EXPECT_EQ(owner.received, expected);
      // Nothing of the procedure is left behind.
      EXPECT_EQ(ptl_punch_count(), 0U);
      EXPECT_EQ(ptl_broker_count(), 0U);
      ptl_close_device(*device);
      device.reset();
    });
  }
}

// A datagram socket of the test on loopback, standing for a server or a peer.
class udp_endpoint {
 public:
  udp_endpoint() : fd_{socket(AF_INET, SOCK_DGRAM, 0)} {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {LOOPBACK}, .sin_zero = {}};
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  udp_endpoint(const udp_endpoint&) = delete;
  udp_endpoint& operator=(const udp_endpoint&) = delete;
  ~udp_endpoint() { close(fd_); }

  [[nodiscard]] uint16_t port() const { return port_; }

  // The next datagram, and who sent it; nothing when none comes.
  std::optional<std::vector<uint8_t>> receive(uint16_t* from = nullptr) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (!wait_until([&] { return poll(&ready, 1, 0) == 1; })) return std::nullopt;
    std::vector<uint8_t> datagram(2048);
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t got =
        recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (got < 0) return std::nullopt;
    if (from != nullptr) *from = ntohs(sender.sin_port);
    datagram.resize(static_cast<size_t>(got));
    return datagram;
  }

  void send(std::span<const uint8_t> datagram, uint16_t port) const {
    const sockaddr_in to{
        .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {LOOPBACK}, .sin_zero = {}};
    EXPECT_EQ(
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(datagram.size()));
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

uint8_t type_of(const std::vector<uint8_t>& datagram) {
  return datagram.size() > 4 ? datagram[4] : 0;
}

// Our layer with the server, our super node and a peer stood in for by sockets of the test.
class stand_ins {
 public:
  stand_ins() {
    layer.run([&] { udp_port = ptl_get_local_udp_port(); });
    EXPECT_EQ(next_type(server), static_cast<uint8_t>(ptl_udp_type::get_mysn));
  }

  // The type of the next datagram that reaches the socket.
  static uint8_t next_type(udp_endpoint& at) {
    return type_of(at.receive().value_or(std::vector<uint8_t>{}));
  }

  // Our datagrams leave in order: what reaches the socket before this marker was sent before it.
  std::vector<uint8_t> marked(udp_endpoint& at) {
    const std::vector<uint8_t> marker = byte_writer{}.le32(PTL_VERSION).u8(9).take();
    layer.run([&] { ptl_udp_sendto(marker, {.port = ka_htons(at.port()), .address = LOOPBACK}); });
    std::vector<uint8_t> types;
    for (auto datagram = at.receive(); datagram && *datagram != marker; datagram = at.receive()) {
      types.push_back(type_of(*datagram));
    }
    return types;
  }

  // Starts a connection to the peer from our address, which is private when we stand behind a NAT.
  void connect(recording_owner& owner, std::unique_ptr<ptl_device>& device, uint32_t our_address,
               uint8_t capability, const ptl_peer_id& wanted) {
    layer.run([&] {
      ka_set_local_ip(our_address);
      ASSERT_EQ(ptl_create_device(device, owner), SUCCESS);
      ASSERT_EQ(ptl_connect(*device, capability, peer_id_text(wanted), LOOPBACK, 0, 0), SUCCESS);
    });
  }

  void answer_peer_super_node(const ptl_peer_id& wanted) {
    byte_writer answer;
    answer.le32(PTL_VERSION).u8(255).u8(1).le32(0).le32(16).bytes(to_peer_id("SUPERNODE000001V"));
    answer.le32(LOOPBACK).le16(super_node.port()).le32(16).bytes(wanted).le32(0);
    server.send(answer.take(), udp_port);
  }

  udp_endpoint server;
  udp_endpoint super_node;
  udp_endpoint peer;
  layer_loop layer{server.port()};
  uint16_t udp_port = 0;
};

constexpr uint8_t PEER_BEHIND_NAT = CAPABILITY_NATED | CAPABILITY_NEW_UDT;

TEST(HolePunching, AnAnswerForAPunchingThatHasEndedDoesNothing) {
  stand_ins net;
  const ptl_peer_id wanted = to_peer_id("PEERPEERPEERPEEV");
  recording_owner owner;
  std::unique_ptr<ptl_device> device;
  net.connect(owner, device, ipv4("10.1.2.3"), PEER_BEHIND_NAT, wanted);
  ASSERT_EQ(stand_ins::next_type(net.server), static_cast<uint8_t>(ptl_udp_type::get_peersn));

  // The peer's punch-hole gets through before the server has answered: the connection opens towards it.
  uint16_t source_port = 0;
  net.layer.run([&] { source_port = device->udt->id.src_port; });
  net.peer.send(byte_writer{}.le32(PTL_VERSION).u8(5).le32(16).bytes(wanted).le16(0).le16(source_port).take(),
                net.udp_port);
  ASSERT_EQ(stand_ins::next_type(net.peer), static_cast<uint8_t>(ptl_udp_type::udt_syn));
  net.layer.run([&] { EXPECT_EQ(ptl_punch_count(), 0U); });

  // The server's answer comes late; the punching that asked for it has gone.
  net.answer_peer_super_node(wanted);
  ASSERT_TRUE(net.layer.run_until([&] { return ptl_is_peersn_in_cache(wanted); }));
  EXPECT_TRUE(net.marked(net.super_node).empty());  // no icallsomeone
  net.layer.run([&] {
    ptl_close_device(*device);
    device.reset();
  });
}

TEST(HolePunching, TellsTheOwnerWhenTheSuperNodeCannotReachThePeer) {
  struct ending {
    const char* name;
    bool answered;  // the super node says that it does not know the peer; else it stays silent
  };
  for (const ending& tried : {ending{"not found", true}, ending{"no answer", false}}) {
    SCOPED_TRACE(tried.name);
    stand_ins net;
    const ptl_peer_id wanted = to_peer_id("PEERPEERPEERPEEV");
    recording_owner owner;
    std::unique_ptr<ptl_device> device;
    net.connect(owner, device, ipv4("10.1.2.3"), PEER_BEHIND_NAT, wanted);
    ASSERT_EQ(stand_ins::next_type(net.server), static_cast<uint8_t>(ptl_udp_type::get_peersn));
    net.answer_peer_super_node(wanted);
    ASSERT_EQ(stand_ins::next_type(net.super_node), static_cast<uint8_t>(ptl_udp_type::icallsomeone));
    if (tried.answered) {
      net.super_node.send(
          byte_writer{}.le32(PTL_VERSION).u8(252).le32(16).bytes(wanted).le32(16).bytes(wanted).u8(0).take(),
          net.udp_port);
    } else {
      // Two more tries, ten seconds apart, and then it gives up.
      for (int round = 0; round < 2; ++round) {
        advance_clock(10s);
        EXPECT_EQ(stand_ins::next_type(net.super_node), static_cast<uint8_t>(ptl_udp_type::icallsomeone));
      }
      advance_clock(10s);
    }
    ASSERT_TRUE(net.layer.run_until([&] { return owner.connected.has_value(); }));
    net.layer.run([&] {
      EXPECT_EQ(owner.connected, PTL_ERR_CONNECT_FAILED);
      EXPECT_EQ(ptl_punch_count(), 0U);
      ptl_close_device(*device);
      device.reset();
    });
    EXPECT_TRUE(net.marked(net.super_node).empty());
  }
}

TEST(HolePunching, ABrokerWhoseDeviceClosedEndsQuietly) {
  stand_ins net;
  const ptl_peer_id wanted = to_peer_id("PEERPEERPEERPEEV");
  recording_owner owner;
  std::unique_ptr<ptl_device> device;
  net.connect(owner, device, LOOPBACK, CAPABILITY_NATED, wanted);
  net.layer.run([&] { EXPECT_EQ(device->connect_type, ptl_connect_type::tcp_broker); });
  ASSERT_EQ(stand_ins::next_type(net.server), static_cast<uint8_t>(ptl_udp_type::get_peersn));
  net.layer.run([&] {
    ptl_close_device(*device);
    device.reset();
  });
  net.answer_peer_super_node(wanted);
  ASSERT_TRUE(net.layer.run_until([&] { return ptl_is_peersn_in_cache(wanted); }));
  EXPECT_TRUE(net.marked(net.super_node).empty());  // no request for a device that has gone
  net.layer.run([&] { EXPECT_EQ(ptl_broker_count(), 0U); });
  EXPECT_FALSE(owner.connected);
}

TEST(HolePunching, PunchesEachPortOfACallerOnceARound) {
  stand_ins net;
  // The server makes the test's socket our super node.
  byte_writer mysn;
  mysn.le32(PTL_VERSION).u8(254).u8(1).le16(0).le32(1).le32(16).bytes(to_peer_id("SUPERNODE000001V"));
  mysn.le32(LOOPBACK).le16(net.super_node.port());
  net.server.send(mysn.take(), net.udp_port);
  ASSERT_EQ(stand_ins::next_type(net.super_node), static_cast<uint8_t>(ptl_udp_type::ping_sn));

  // The caller's second port is its first, and it has no third; the call comes twice.
  constexpr uint16_t CALLER_SOURCE_PORT = 4321;
  byte_writer call;
  call.le32(PTL_VERSION).u8(4).le32(16).bytes(to_peer_id("CALLERCALLERCALV")).le32(LOOPBACK);
  call.le16(net.peer.port()).le16(CALLER_SOURCE_PORT).le32(0).le16(net.peer.port()).le16(0);
  const std::vector<uint8_t> twice = call.take();
  net.super_node.send(twice, net.udp_port);
  net.super_node.send(twice, net.udp_port);
  const auto punch = net.peer.receive().value_or(std::vector<uint8_t>{});
  const std::vector<uint8_t> expected = byte_writer{}
                                            .le32(PTL_VERSION)
                                            .u8(5)
                                            .le32(16)
                                            .bytes(to_peer_id(OUR_ID))
                                            .le16(0)
                                            .le16(CALLER_SOURCE_PORT)
                                            .take();
  EXPECT_EQ(punch, expected);
  ASSERT_TRUE(net.layer.run_until([&] { return ptl_punch_count() == 1; }));
  EXPECT_TRUE(net.marked(net.peer).empty());
  advance_clock(5s);
  EXPECT_EQ(net.peer.receive(), expected);
  EXPECT_TRUE(net.marked(net.peer).empty());
}

}  // namespace
}  // namespace dravex::test
