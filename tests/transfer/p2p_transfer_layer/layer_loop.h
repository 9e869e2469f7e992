// The transfer layer on a loop of its own, with an accept handler that counts the connections and refuses
// them all, and the peer of our own written in Node from the protocol's tables.
#pragma once

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/running_loop.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {

class layer_loop : public running_loop {
 public:
  layer_loop()
      : running_loop{{.with_reactors = true,
                      .init =
                          [this] {
                            DRAVEX_TRY(init_socket_proxy_module());
                            ptl_regiest_p2p_accept_func([this](auto&, std::span<const uint8_t> command) {
                              last_command_size = command.size();
                              ++handed_over;
                              return SUCCESS;
                            });
                            return init_ptl_modular();
                          },
                      .uninit =
                          [] {
                            uninit_ptl_modular();
                            ptl_regiest_p2p_accept_func({});
                            uninit_socket_proxy_module();
                          }}} {
    run([this] {
      udp_port = ptl_get_local_udp_port();
      tcp_port = ptl_get_local_tcp_port();
    });
  }

  // Each scenario prints one JSON object a line.
  [[nodiscard]] std::string peer(const std::string& scenario) const {
    const auto outcome = run_command({find_program("node"), std::string{NODE_PEERS} + "/p2p_peer.js",
                                      scenario, std::to_string(udp_port), std::to_string(tcp_port)});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    return outcome.output;
  }

  [[nodiscard]] size_t accepts() {
    size_t count = 0;
    run([&] { count = ptl_accept_count(); });
    return count;
  }

  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  std::atomic<int> handed_over{0};
  std::atomic<size_t> last_command_size{0};
};

}  // namespace dravex::test
