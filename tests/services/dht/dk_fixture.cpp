/*
 * Lets a test exchange real loopback UDP datagrams with a DHT or KAD node that runs on its own
 * loop. The peer sockets belong to the test's thread, while the node's settings, ports and
 * managers are reached through jobs handed to loop_.run. Those jobs write to locals of the caller
 * by reference, so the helpers rely on run returning only after the job has finished. Setup
 * happens in two steps: the loop's init hook starts the socket proxy, then the first job starts
 * the module and replaces its settings before a test can create a manager or socket.
 */
#include "dk_fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/dht/dk_manager.h"
#include "services/dht/dk_socket.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

// One hour, far longer than a test waits, so the manager advances through tick() alone.
constexpr uint32_t TICK_NEVER_MS = 3600000;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Port 0 lets the kernel pick a free port, so parallel tests don't collide; getsockname then reads
// back which one it was.
udp_peer::udp_peer() : socket_{::socket(AF_INET, SOCK_DGRAM, 0)} {
  sockaddr_in address = loopback(0);
  EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
  port_ = ntohs(address.sin_port);
}

udp_peer::~udp_peer() {
  ::close(socket_);
}

void udp_peer::send_to(uint16_t port, std::span<const uint8_t> datagram) const {
  const sockaddr_in address = loopback(port);
  EXPECT_EQ(::sendto(socket_, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(datagram.size()));
}

void udp_peer::send_to(uint16_t port, std::string_view datagram) const {
  send_to(port, std::span{reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()});
}

std::optional<std::vector<uint8_t>> udp_peer::receive(std::chrono::milliseconds limit) const {
  pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
  // poll gives 0 on a timeout and -1 on an error; both count as nothing received.
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  // Larger than any UDP payload, so recv never cuts a datagram short.
  std::vector<uint8_t> datagram(65536);
  const ssize_t got = ::recv(socket_, datagram.data(), datagram.size(), 0);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(got));
  return datagram;
}

std::optional<bencode_object> udp_peer::receive_dht(std::string_view kind_or_method,
                                                    std::chrono::milliseconds limit) const {
  // The deadline is fixed once, so a stream of unrelated datagrams can't prolong the wait. Those
  // datagrams are consumed and lost to later calls.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const auto datagram = receive(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!datagram) return std::nullopt;
    bencode_object message;
    size_t used = 0;
    const std::string_view text{reinterpret_cast<const char*>(datagram->data()), datagram->size()};
    if (bc_parser_str(text, message, used) != SUCCESS) continue;
    // Replies carry no method name, so "r" matches the "y" entry, while "ping", say, must equal
    // the "q" entry.
    if (kind_or_method == "r" ? dht_text(message, "y") == "r" : dht_text(message, "q") == kind_or_method)
      return message;
  }
  return std::nullopt;
}

// A datagram that breaks the silence is taken off the socket and can't be received afterwards.
bool udp_peer::stays_silent(std::chrono::milliseconds time) const {
  return !receive(time).has_value();
}

// The module stops as the engine's core stops it: in the loop's stop hook, once the reactors stand still.
dk_node::dk_node()
    : loop_{{.with_reactors = true, .init = init_socket_proxy_module, .uninit = [] {
               // Teardown mirrors setup: the module goes before the socket proxy that was started
               // ahead of it.
               dk_uninit_module();
               dk_reset_settings();
               uninit_socket_proxy_module();
             }}} {
  loop_.run([this] {
    ASSERT_EQ(dk_init_module(), SUCCESS);
    dk_setting& setting = dk_settings();
    setting.time_out_interval_ms = TICK_NEVER_MS;
    setting.dht.udp_port = 0;
    setting.kad.udp_port = 0;
    setting.dht_boot_host.clear();
    // folder_ is declared before loop_, so it exists when these paths are set and is removed only
    // after the loop is destroyed.
    setting.dht.cfg_path = folder_ / "dht.cfg";
    setting.kad.cfg_path = folder_ / "kad.cfg";
  });
}

uint16_t dk_node::port(dk_kind kind) {
  uint16_t port = 0;
  loop_.run([&] { port = sh_get_udp_port(kind); });
  return port;
}

void dk_node::tick(dk_kind kind, int count) {
  // All ticks run in one job, so no other job of the loop comes between them.
  loop_.run([&] {
    for (int i = 0; i < count; ++i) dk_manager_time_out(kind);
  });
}

std::string dht_text(const bencode_object& object, std::string_view key) {
  // An absent key and an empty string look alike to the caller, which lets receive_dht compare
  // without a null check.
  const std::string* value = bc_dict_get<std::string>(object, key);
  return value != nullptr ? *value : std::string{};
}

std::vector<uint8_t> bytes_of_text(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace dravex::test
