// An eMule task's KAD search, once attached, against a plain UDP node of the test's: the sources that the
// node names become the task's sources, and the search ends with the task's run.
#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "emule/emule_task.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "services/dht/dk_fixture.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_socket.h"
#include "services/dht/k_bucket.h"
#include "services/dht/kad_packet.h"
#include "services/dht/routing_table.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// An hour between timeouts keeps the engine's own timer out of the test, so KAD advances when
// tick() says so.
constexpr uint32_t TICK_NEVER_MS = 3'600'000;
constexpr uint32_t LOOPBACK = 0x7F000001;
const md4_digest FILE_HASH{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                           0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};
const kad_id NODE_ID{0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Two bytes precede the payload, the protocol and the opcode, which is why the test looks at byte
// 1 of what it receives to tell packets apart.
std::vector<uint8_t> kad_packet(uint8_t opcode, const std::function<void(byte_writer&)>& payload) {
  byte_writer out;
  out.u8(kad_protocol::PLAIN).u8(opcode);
  payload(out);
  return out.take();
}

// A version-1 bootstrap request: it asks to be known, and asks for nothing.
std::vector<uint8_t> bootstrap_request() {
  return kad_packet(kad_opcode::BOOTSTRAP_REQ, [](byte_writer& out) {
    kad_put_id(out, NODE_ID);
    out.le32(LOOPBACK).le16(4672).le16(4662).u8(1);
  });
}

// The text in what labels a row for the reader; search_answer sends the tags alone.
struct named_source {
  const char* what;
  std::vector<emule_tag> tags;
};

// Writes the answering node's id, the id searched for and a 16-bit count, then for each source an
// id, an 8-bit tag count and its tags. The sources share one id here, so they differ by their tags
// alone. A tag that fails to encode marks the test failed but ends just the lambda, and the packet
// comes back cut short.
std::vector<uint8_t> search_answer(const std::vector<named_source>& sources) {
  return kad_packet(kad_opcode::SEARCH2_RES, [&](byte_writer& out) {
    kad_put_id(out, NODE_ID);
    kad_put_id(out, FILE_HASH);
    out.le16(static_cast<uint16_t>(sources.size()));
    for (const named_source& source : sources) {
      kad_put_id(out, NODE_ID);
      out.u8(static_cast<uint8_t>(source.tags.size()));
      for (const emule_tag& tag : source.tags) ASSERT_EQ(emule_tag_to_buffer(tag, out), SUCCESS);
    }
  });
}

// Runs a real engine with KAD attached. Engine state is touched on the core loop through on_core,
// while the test thread plays the remote node over UDP and polls for the effects.
class EmuleKad : public ::testing::Test {
 protected:
  EmuleKad() {
    EXPECT_EQ(og_init(0), SUCCESS);
    on_core([this] {
      dk_setting& setting = dk_settings();
      setting.time_out_interval_ms = TICK_NEVER_MS;
      // Port 0 lets the system pick a free one, so runs do not collide; the test asks for the real
      // port once the task has started.
      setting.kad.udp_port = 0;
      setting.kad.cfg_path = folder / "kad.cfg";
      emule_kad_attach();
    });
  }
  ~EmuleKad() override {
    // KAD is taken down on the core loop, so this has to come before og_uninit, which ends the
    // engine that runs the loop. Resetting the settings keeps the hour-long tick and the temporary
    // path from reaching later tests.
    on_core([] {
      emule_kad_detach();
      dk_manager_destroy(dk_kind::KAD);
      dk_reset_settings();
    });
    og_uninit();
  }

  // Waits for the action to finish, so callers may capture locals by reference and read the
  // results straight afterwards. The action's own checks report for themselves; the result
  // compared here tells whether the call was posted and run.
  void on_core(const std::function<void()>& action) {
    EXPECT_EQ(post_and_wait(core_loop(),
                            [&] {
                              action();
                              return SUCCESS;
                            }),
              SUCCESS);
  }

  // Looks the task up by id on every call, so no task pointer is kept between visits to the core
  // loop. If the id is unknown the check fails and the action does not run.
  void with_task(uint32_t id, const std::function<void(emule_task&)>& action) {
    on_core([&] {
      download_task* task = nullptr;
      ASSERT_EQ(tm_get_task_by_id(id, task), SUCCESS);
      action(as_emule(*task));
    });
  }

  void tick() {
    on_core([] { dk_manager_time_out(dk_kind::KAD); });
  }

  // The eMule sources that the task holds, as address and port.
  std::vector<std::pair<uint32_t, uint16_t>> sources_of(uint32_t id) {
    std::vector<std::pair<uint32_t, uint16_t>> found;
    with_task(id, [&](emule_task& task) {
      // Reads the idle list alone, so a source that has moved on to a connection would not appear.
      // The cast is unchecked and relies on the peers here being eMule ones.
      for (const resource_ptr& source : task.connections.peers.idle) {
        const auto& peer = static_cast<const emule_peer_resource&>(*source);
        found.emplace_back(peer.client_id, peer.port);
      }
    });
    return found;
  }

  // As a member it exists before the constructor body puts kad.cfg in it, and it outlives the
  // destructor body that shuts the engine down.
  temp_dir folder;
};

TEST_F(EmuleKad, TakesTheSourcesThatANodeNamesWhileTheTaskRuns) {
  const std::string link = "ed2k://|file|kad.bin|1000|" + str2hex(FILE_HASH) + "|/";
  uint32_t id = 0;
  ASSERT_EQ(og_create_emule_task(link.c_str(), static_cast<uint32_t>(link.size()), folder.path().c_str(),
                                 static_cast<uint32_t>(folder.path().size()), "", 0, &id),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  uint16_t port = 0;
  on_core([&] {
    EXPECT_EQ(dk_query_count(dk_kind::KAD), 1U) << "the start asks KAD";
    port = sh_get_udp_port(dk_kind::KAD);
  });

  // The node asks to be known; it is, once it has answered the hello that this makes us send.
  udp_peer node;
  node.send_to(port, bootstrap_request());
  // Each round ticks once and waits up to 50 ms for one packet; a packet of another kind is
  // dropped and the loop goes on.
  ASSERT_TRUE(wait_until([&] {
    tick();
    const auto sent = node.receive(std::chrono::milliseconds{50});
    return sent && (*sent)[1] == kad_opcode::HELLO_REQ;
  }));
  node.send_to(port, kad_packet(kad_opcode::HELLO_RES, [](byte_writer& out) {
                 kad_put_id(out, NODE_ID);
                 out.le32(LOOPBACK).le16(4672).le16(4662).u8(1);
               }));
  // The answer crosses a socket, so the routing table is polled until it holds the node; ticking
  // earlier could leave the search with nobody to ask.
  ASSERT_TRUE(wait_until([&] {
    size_t nodes = 0;
    on_core([&] { nodes = kb_get_node_num(*rt_ptr(dk_kind::KAD)->root); });
    return nodes == 1;
  }));
  tick();
  const auto request = node.receive();
  ASSERT_TRUE(request);
  ASSERT_EQ((*request)[1], kad_opcode::NODE_REQ);
  // The node names no closer contacts (a count of 0), which leaves itself as the one to ask for
  // sources.
  node.send_to(port, kad_packet(kad_opcode::NODE2_RES, [](byte_writer& out) {
                 kad_put_id(out, FILE_HASH);
                 out.u8(0);
               }));
  ASSERT_TRUE(wait_until([&] {
    tick();
    const auto sent = node.receive(std::chrono::milliseconds{50});
    return sent && (*sent)[1] == kad_opcode::SOURCE2_SEARCH;
  }));

  // The first two rows can be used. The third lacks a port and the fourth gives its address as a
  // string tag instead of a number, so neither may become a source.
  const std::vector<named_source> answer{
      {"an address", {emule_create_u32_tag("\xFE", 0x0A010203), emule_create_u16_tag("\xFD", 4662)}},
      {"a low id", {emule_create_u32_tag("\xFE", 0x123), emule_create_u16_tag("\xFD", 4663)}},
      {"no port", {emule_create_u32_tag("\xFE", 0x0A010204)}},
      {"an address that is no number",
       {emule_create_str_tag("\xFE", "10.1.2.5"), emule_create_u16_tag("\xFD", 1)}},
  };
  node.send_to(port, search_answer(answer));
  ASSERT_TRUE(wait_until([&] { return sources_of(id).size() >= 2; }));
  const std::vector<std::pair<uint32_t, uint16_t>> expected{{ka_htonl(0x0A010203), 4662}, {0x123, 4663}};
  EXPECT_EQ(sources_of(id), expected);

  ASSERT_EQ(og_stop_task(id), SUCCESS);
  // Counted before the task is deleted, so it is the stop that must end the search.
  on_core([] { EXPECT_EQ(dk_query_count(dk_kind::KAD), 0U) << "the search ends with the run"; });
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
