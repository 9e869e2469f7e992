// Fetches 64 MiB through one P2P pipe from a seeding peer on loopback, once over TCP and once over UDT, and
// prints the rates. The peer is the tests' own, written in Node. Judges nothing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"
#include "counting_owner.h"
#include "figures.h"
#include "platform/bytes.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr uint64_t SIZE = 64_MiB;

// Polls the peer's output file until the named port appears in it as "name":digits, since the peer
// starts on its own time. Returns 0 when the wait runs out.
uint16_t printed_port(const std::string& path, const std::string& name) {
  std::smatch found;
  // Declared outside the lambda because the match holds iterators into this string, which the
  // conversion at the end still reads.
  std::string text;
  const std::regex pattern{"\"" + name + "\":(\\d+)"};
  if (!test::wait_until([&] {
        text = test::read_file(path);
        return std::regex_search(text, found, pattern);
      })) {
    return 0;
  }
  return static_cast<uint16_t>(std::stoi(found[1]));
}

// Seconds for the whole file, or a negative figure when it did not arrive.
double fetch(uint16_t tcp_port, uint16_t udp_port) {
  // Atomic because the wait below reads it directly, outside the calls that go through the loop.
  std::atomic<uint64_t> received = 0;
  uint32_t next_unit = 0;
  const uint32_t units = compute_unit_num(SIZE);
  pipe_interface interface = counting_owner(received);
  interface.functions.get_file_size = [] { return SIZE; };
  // Hands the pipe its next range, at most 64 units long, whenever it reports the last one
  // dispatched. With 100 units in all it would get {0, 64}, then {64, 36}, and after that nothing.
  interface.functions.notify_dispatch_data_finish = [&](data_pipe& pipe) {
    if (next_unit >= units) return;
    const uint32_t count = std::min(units - next_unit, 64U);
    ignore_result(pi_pipe_change_range(pipe, {next_unit, count}));
    next_unit += count;
  };
  resource_ptr peer;
  pipe_ptr pipe;
  // Declared after the interface, the peer and the pipe, so it is destroyed before them, while
  // what its work may refer to still exists. The modules are taken down in the reverse of the
  // order they came up.
  test::running_loop loop{{.with_reactors = true,
                           .init =
                               [] {
                                 DRAVEX_TRY(init_socket_proxy_module());
                                 DRAVEX_TRY(
                                     init_p2p_module({.has_task = [](const content_id&) { return true; }}));
                                 return init_ptl_modular();
                               },
                           .uninit =
                               [] {
                                 uninit_ptl_modular();
                                 uninit_p2p_module();
                                 uninit_socket_proxy_module();
                               }}};
  // The clock starts once the loop object is made, so making it is not counted, but creating and
  // opening the pipe is.
  const auto began = std::chrono::steady_clock::now();
  loop.run([&] {
    const peer_source source{.peer_id = "NODESEED00000001",
                             .file_size = SIZE,
                             .address = ka_inet_addr("127.0.0.1"),
                             .tcp_port = tcp_port,
                             .udp_port = udp_port};
    ignore_result(kind_of(resource_type::p2p).create_peer(source, peer));
    ignore_result(kind_of(resource_type::p2p).create_pipe(*peer, pipe));
    // Set before the pipe is opened, so that it has its owner's callbacks from the start. The pipe
    // keeps only a pointer, so the interface must outlive it.
    pipe->interface = &interface;
    ignore_result(kind_of(pipe->type).open(*pipe));
  });
  bool failed = false;
  const bool done = test::wait_until(
      [&] {
        // The pipe's state is read on the loop, where the pipe is worked on, not from the waiting
        // code. Either a failure or the last byte ends the wait.
        loop.run([&] { failed = pipe->state == pipe_state::failure; });
        return failed || received == SIZE;
      },
      std::chrono::seconds{300});
  // Taken before the teardown, which therefore stays out of the rate.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The pipe goes before the peer it was created from, and both go on the loop while its modules
  // are still up.
  loop.run([&] {
    pipe.reset();
    peer.reset();
  });
  // A wait that ran out and a pipe that failed both give -1, which the caller tells from a time by
  // its sign.
  return done && !failed ? seconds : -1;
}

}  // namespace
}  // namespace dravex

int run() {
  using namespace dravex;
  const test::temp_dir scratch;
  // The file must be there before the peer starts, as its path is one of the peer's arguments.
  test::write_file(scratch / "file.bin", test::random_bytes(SIZE));
  test::child_process seed{
      {test::find_program("node"), std::string{NODE_PEERS} + "/p2p_seed.js", scratch / "file.bin"},
      {.output_path = scratch / "seed.out"}};
  const uint16_t tcp_port = printed_port(scratch / "seed.out", "tcp_port");
  const uint16_t udp_port = printed_port(scratch / "seed.out", "udp_port");
  std::vector<double> rates;
  // Each run is given one of the peer's two ports: the TCP run has 0 for UDP, and the UDT run gets
  // a free local port in place of the peer's TCP port.
  for (const auto& [name, tcp, udp] :
       {std::tuple{"TCP", tcp_port, uint16_t{0}}, std::tuple{"UDT", test::free_port(), udp_port}}) {
    const double seconds = fetch(tcp, udp);
    if (seconds < 0) {
      std::printf("P2P pipe over %s: failed\n", name);
      return 1;
    }
    // Decimal megabytes, though the size is binary: 67,108,864 bytes in 0.5 s give 134.2 MB/s.
    rates.push_back(static_cast<double>(SIZE) / seconds / 1e6);
    std::printf("P2P pipe over %s: %.1f MB/s (%llu bytes in %.2f s)\n", name, rates.back(),
                static_cast<unsigned long long>(SIZE), seconds);
  }
  // The rates stand in the order of the runs, TCP first. A failed run has returned by now, so both
  // are present.
  bench::report_figure("64 MiB through one P2P pipe from a seeding peer on loopback, over UDT", rates[1],
                       "MB/s", {{"the same pipe over TCP", rates[0]}});
  return 0;
}

// The support's helpers throw when a program is missing.
int main() {
  try {
    return run();
  } catch (const std::exception& error) {
    std::printf("P2P pipe benchmark: %s\n", error.what());
    return 1;
  }
}
