// A P2P pipe fetches a file from a peer that serves it, unit by unit, while the connect manager's setting
// for origin servers alone is cleared, as only a test does.

#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/connect_manager/kinds.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

class p2p_loop : public running_loop {
 public:
  p2p_loop()
      : running_loop{{.with_reactors = true,
                      .init =
                          [] {
                            DRAVEX_TRY(init_socket_proxy_module());
                            DRAVEX_TRY(init_p2p_module({.has_task = [](const content_id&) { return true; }}));
                            return init_ptl_modular();
                          },
                      .uninit =
                          [] {
                            uninit_ptl_modular();
                            uninit_p2p_module();
                            uninit_socket_proxy_module();
                          }}} {}
};

// A port that the program prints on a line of its own, as {"NAME":PORT}.
uint16_t printed_port(const std::string& output_path, const std::string& name) {
  std::smatch found;
  std::string text;
  const std::regex pattern{"\"" + name + "\":(\\d+)"};
  EXPECT_TRUE(wait_until([&] {
    text = read_file(output_path);
    return std::regex_search(text, found, pattern);
  }));
  return found.empty() ? 0 : static_cast<uint16_t>(std::stoi(found[1]));
}

struct fetched {
  bool complete = false;
  bool intact = false;
  uint32_t misplaced = 0;
  bool unchoked = false;
  result error = SUCCESS;
};

fetched fetch(const std::string& content, uint16_t tcp_port, uint16_t udp_port) {
  p2p_loop loop;
  stand_in_task task{content.size()};
  resource_ptr peer;
  pipe_ptr pipe;
  loop.run([&] {
    // Capability 0, as a host that is not behind a NAT would announce it: direct TCP first.
    const peer_source source{.peer_id = "NODESEED00000001",
                             .file_size = content.size(),
                             .address = ka_inet_addr("127.0.0.1"),
                             .tcp_port = tcp_port,
                             .udp_port = udp_port};
    const resource_kind& kind = kind_of(resource_type::p2p);
    ASSERT_EQ(kind.create_peer(source, peer), SUCCESS);
    ASSERT_EQ(kind.create_pipe(*peer, pipe), SUCCESS);
    pipe->interface = &task.interface();
    ASSERT_EQ(kind_of(pipe->type).open(*pipe), SUCCESS);
  });
  EXPECT_TRUE(loop.run_until([&] { return task.is_complete() || pipe->state == pipe_state::failure; }));
  fetched outcome;
  loop.run([&] {
    outcome = {.complete = task.is_complete(),
               .intact = task.content() == content,
               .misplaced = task.misplaced_pieces(),
               .unchoked = kind_of(pipe->type).is_ever_unchoke(*pipe),
               .error = peer->last_error};
    pipe.reset();
    peer.reset();
  });
  return outcome;
}

class seeding_peer {
 public:
  explicit seeding_peer(const std::string& content)
      : content_path_{(write_file(scratch_ / "file.bin", content), scratch_ / "file.bin")},
        seed_{{find_program("node"), std::string{NODE_PEERS} + "/p2p_seed.js", content_path_},
              {.output_path = scratch_ / "seed.out"}},
        tcp_port{printed_port(scratch_ / "seed.out", "tcp_port")},
        udp_port{printed_port(scratch_ / "seed.out", "udp_port")} {}

  // A relay in front of the seed's UDP port that loses, repeats and reorders datagrams.
  uint16_t relay() {
    relay_.emplace(std::vector<std::string>{find_program("node"), std::string{NODE_PEERS} + "/p2p_peer.js",
                                            "relay", std::to_string(udp_port), "0"},
                   process_options{.output_path = scratch_ / "relay.out"});
    return printed_port(scratch_ / "relay.out", "port");
  }

 private:
  temp_dir scratch_;
  std::string content_path_;
  child_process seed_;
  std::optional<child_process> relay_;

 public:
  const uint16_t tcp_port;
  const uint16_t udp_port;
};

TEST(P2pPipe, FetchesAFileOverTcpFromAPeerThatSplitsItsUnits) {
  const std::string content = random_bytes(5 * DATA_UNIT_SIZE + 1234);
  const seeding_peer seed{content};
  const fetched outcome = fetch(content, seed.tcp_port, 0);
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.intact);
  EXPECT_EQ(outcome.misplaced, 0U);
  EXPECT_TRUE(outcome.unchoked);
}

// Its TCP port refuses, so the pipe turns to the peer's UDP port, behind a path that damages datagrams.
TEST(P2pPipe, FetchesAFileOverUdtThroughALossyPath) {
  const std::string content = random_bytes(20 * DATA_UNIT_SIZE + 77);
  seeding_peer seed{content};
  const uint16_t relay = seed.relay();
  const fetched outcome = fetch(content, free_port(), relay);
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.intact);
  EXPECT_EQ(outcome.misplaced, 0U);
}

}  // namespace
}  // namespace dravex::test
