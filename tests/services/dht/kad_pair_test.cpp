// Two KAD nodes of our own, one in a child process, bootstrap from each other and exchange nodes; an
// independent dissector reads every packet that went between them without finding one malformed.

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "dk_fixture.h"
#include "kad_capture.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_socket.h"
#include "services/dht/kad_packet.h"
#include "services/dht/routing_table.h"
#include "support/child_process.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr std::string_view PEER_OUT = "DRAVEX_KAD_PEER_OUT";
constexpr std::string_view PEER_CONTACT = "DRAVEX_KAD_PEER_CONTACT";
constexpr uint32_t LOOPBACK = 0x7F000001;
constexpr uint8_t FIRST_VERSION = 1;

// The second node: it bootstraps from the first, writes its port and serves until it is killed.
TEST(KadPeer, DISABLED_ServeAsSecondNode) {
  const char* out = std::getenv(PEER_OUT.data());
  const char* contact = std::getenv(PEER_CONTACT.data());
  ASSERT_TRUE(out != nullptr && contact != nullptr);
  dk_node node;
  node.loop().run([&] {
    dk_settings().time_out_interval_ms = 100;
    // Without a query of its own the manager would end after its idle ticks, however slowly the first node
    // comes to greet it.
    dk_settings().manager_idle_count = UINT32_MAX;
    ASSERT_EQ(dk_manager_create(dk_kind::KAD), SUCCESS);
    ASSERT_EQ(kad_add_routing_node(ka_htonl(LOOPBACK),
                                   static_cast<uint16_t>(std::strtol(contact, nullptr, 10)), FIRST_VERSION),
              SUCCESS);
  });
  write_file(out, std::to_string(node.port(dk_kind::KAD)) + "\n");
  pause();
}

TEST(KadPair, BootstrapAndExchangeNodesInPacketsThatADissectorReads) {
  kad_capture capture;
  dk_node node;
  const uint16_t first_port = [&] {
    node.loop().run([&] {
      capture.attach();
      dk_settings().time_out_interval_ms = 100;
      // Until the second node has started and the query below keeps it ticking, the manager is idle: a slow
      // start of the child must not end it, and its socket with it, before the child's bootstrap request.
      dk_settings().manager_idle_count = UINT32_MAX;
      ASSERT_EQ(dk_manager_create(dk_kind::KAD), SUCCESS);
    });
    return node.port(dk_kind::KAD);
  }();
  const std::string peer_out = node.folder() / "peer.port";
  child_process second{{"/proc/self/exe", "--gtest_filter=KadPeer.DISABLED_ServeAsSecondNode",
                        "--gtest_also_run_disabled_tests"},
                       {.environment = {std::string{PEER_OUT} + "=" + peer_out,
                                        std::string{PEER_CONTACT} + "=" + std::to_string(first_port)},
                        .output_path = node.folder() / "peer.log"}};
  ASSERT_TRUE(wait_until([&] { return !read_file(peer_out).empty(); }))
      << read_file(node.folder() / "peer.log");
  const auto second_port = static_cast<uint16_t>(std::stoi(read_file(peer_out)));

  // The second node's bootstrap request makes us greet it, and its answer makes it a contact here. The
  // query keeps our manager ticking, which sends the greeting.
  download_task owner;
  const std::vector<uint8_t> file_hash(16, 0x5A);
  node.loop().run([&] {
    ASSERT_EQ(kad_add_routing_node(ka_htonl(LOOPBACK), second_port, FIRST_VERSION), SUCCESS);
    ASSERT_EQ(dk_register_qeury(file_hash, owner, 1000, dk_kind::KAD), SUCCESS);
  });
  const auto table_size = [&] {
    size_t count = 0;
    node.loop().run([&] { count = kb_get_node_num(*rt_ptr(dk_kind::KAD)->root); });
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return table_size() == 1; }));
  const auto saw = [&](bool sent, uint8_t opcode) { return capture.saw(first_port, sent, opcode); };
  // A node answer came back, and the search went on to ask for sources and to publish.
  EXPECT_TRUE(wait_until([&] {
    return saw(false, kad_opcode::NODE2_RES) && saw(true, kad_opcode::SOURCE2_SEARCH) &&
           saw(true, kad_opcode::SOURCE2_PUBLISH);
  }));
  EXPECT_TRUE(saw(true, kad_opcode::NODE_REQ));
  node.loop().run([&] {
    dk_manager_destroy(dk_kind::KAD);
    capture.detach();
  });
  second.kill();

  const std::string file = node.folder() / "kad.pcap";
  capture.write_pcap(file);
  const dissection dissected = dissect_kad(file, {first_port, second_port});
  EXPECT_EQ(dissected.exit_code, 0) << dissected.output;
  EXPECT_EQ(dissected.output.find("Malformed"), std::string::npos) << dissected.output;
  EXPECT_NE(dissected.output.find("Kademlia"), std::string::npos) << dissected.output;
}

}  // namespace
}  // namespace dravex::test
