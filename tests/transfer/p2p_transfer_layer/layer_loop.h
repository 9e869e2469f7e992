// The transfer layer on a loop of its own, with an accept handler that counts the connections and refuses
// them all, and the peer of our own written in Node from the protocol's tables.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/system_call.h"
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

// Plain sockets of the test's own, which speak to the layer as strangers do. Addresses in host order.
inline sockaddr_in address_of(uint32_t address, uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = ka_htons(port), .sin_addr = {ka_htonl(address)}};
}

inline system_handle udp_socket_at(uint32_t address, uint16_t port) {
  system_handle socket_fd{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  const sockaddr_in local = address_of(address, port);
  EXPECT_EQ(bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  return socket_fd;
}

inline void send_datagram(int socket_fd, std::span<const uint8_t> datagram, uint16_t loopback_port) {
  const sockaddr_in target = address_of(INADDR_LOOPBACK, loopback_port);
  EXPECT_EQ(sendto(socket_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target),
            static_cast<ssize_t>(datagram.size()));
}

// One datagram within the time, or nothing.
inline std::optional<std::vector<uint8_t>> receive(int socket_fd, std::chrono::milliseconds within) {
  pollfd ready{.fd = socket_fd, .events = POLLIN, .revents = 0};
  if (poll(&ready, 1, static_cast<int>(within.count())) != 1) return std::nullopt;
  std::vector<uint8_t> datagram(2048);
  const ssize_t got = recv(socket_fd, datagram.data(), datagram.size(), 0);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(got));
  return datagram;
}

}  // namespace dravex::test
