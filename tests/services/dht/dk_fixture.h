// A node of our own on a loop, and plain UDP peers that talk to it from the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/bencode.h"
#include "services/dht/dk_setting.h"
#include "support/files.h"
#include "support/running_loop.h"

namespace dravex::test {

// A socket on 127.0.0.1 that the test drives itself.
class udp_peer {
 public:
  udp_peer();
  udp_peer(const udp_peer&) = delete;
  udp_peer& operator=(const udp_peer&) = delete;
  ~udp_peer();

  [[nodiscard]] uint16_t port() const { return port_; }
  void send_to(uint16_t port, std::span<const uint8_t> datagram) const;
  void send_to(uint16_t port, std::string_view datagram) const;
  // The next datagram, or nothing within the limit.
  [[nodiscard]] std::optional<std::vector<uint8_t>> receive(
      std::chrono::milliseconds limit = std::chrono::seconds{10}) const;
  // The next datagram that is a bencoded dictionary with this "q" (or, for "r", a reply).
  [[nodiscard]] std::optional<bencode_object> receive_dht(
      std::string_view kind_or_method, std::chrono::milliseconds limit = std::chrono::seconds{10}) const;
  // Nothing arrives within the time.
  [[nodiscard]] bool stays_silent(std::chrono::milliseconds time = std::chrono::milliseconds{300}) const;

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

// Settings of a node whose files live in a scratch folder, whose ports are any free ones, that knows no
// bootstrap host and whose manager ticks only when the test says so.
class dk_node {
 public:
  dk_node();
  dk_node(const dk_node&) = delete;
  dk_node& operator=(const dk_node&) = delete;

  running_loop& loop() { return loop_; }
  // Stops the loop as the engine's end does; the folder stays until the node goes.
  void stop() { stop_asyn_frame(loop_.loop()); }
  [[nodiscard]] const temp_dir& folder() const { return folder_; }
  [[nodiscard]] uint16_t port(dk_kind kind);
  void tick(dk_kind kind, int count = 1);

 private:
  temp_dir folder_;
  running_loop loop_;
};

[[nodiscard]] std::string dht_text(const bencode_object& object, std::string_view key);
[[nodiscard]] std::vector<uint8_t> bytes_of_text(std::string_view text);

}  // namespace dravex::test
