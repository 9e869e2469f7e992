// Starts a swarm of 50 DHT nodes on loopback, one of which announces a peer, then times our node from the
// start of a search to the first peer it finds. The manager ticks every 100 ms. Prints the median of five
// runs, beside the median of five fresh bittorrent-dht nodes doing the same from the same entry node.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/download_task/download_task.h"
#include "figures.h"
#include "services/dht/dk_manager.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace {

// The text passed to report_figure spells out the 50 nodes, the 100 ms tick and the five runs, so
// it has to change along with these constants.
constexpr int SWARM_NODES = 50;
constexpr int RUNS = 5;
constexpr uint32_t TICK_MS = 100;
// Forty hex digits, 20 bytes. The swarm and the bittorrent-dht nodes are given this text, our node
// the decoded bytes, so all of them work with the same hash.
const std::string INFO_HASH_HEX = "89abcdef0123456789abcdef0123456789abcdef";

// The entry node's port, once the swarm has stored the announced peer.
uint16_t entry_port(const std::string& log) {
  // Captures only the first number of the "ports" array; that node is the entry point for both our
  // node and the peers.
  const std::regex pattern{R"("ports":\[(\d+))"};
  bool announced = false;
  uint16_t port = 0;
  (void)dravex::test::wait_until([&] {
    // The log is read again from its beginning on each try, because the swarm is still writing it
    // and the ports and the announcement may arrive at different times.
    std::ifstream in{log};
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, pattern)) port = static_cast<uint16_t>(std::stoi(match[1]));
      announced = announced || line.find(R"("announced":true)") != std::string::npos;
    }
    return port != 0 && announced;
  });
  return port;
}

// Takes a copy, so the caller's order is kept. Five times give index 5 / 2 = 2, the third
// smallest. The list must not be empty.
double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// The milliseconds of bittorrent-dht's own nodes, or none when they found nothing.
std::vector<double> their_times(const std::string& modules, uint16_t port) {
  const auto outcome = dravex::test::run_command(
      {dravex::test::find_program("node"), std::string{BENCH_DIR} + "/dht_lookup.js", std::to_string(port),
       INFO_HASH_HEX, std::to_string(RUNS)},
      {.environment = {"NODE_PATH=" + modules}});
  std::vector<double> times;
  // The times are the last array in the output, so the search for '[' runs from the end and skips
  // anything printed earlier. "[12.5,8]" then yields 12.5 and 8.
  const size_t array = outcome.output.rfind('[');
  if (outcome.exit_code != 0 || array == std::string::npos) return times;
  const std::regex number{R"([0-9.]+)"};
  for (auto it = std::sregex_iterator{outcome.output.begin() + static_cast<std::ptrdiff_t>(array),
                                      outcome.output.end(), number};
       it != std::sregex_iterator{}; ++it)
    times.push_back(std::stod(it->str()));
  return times;
}

int measure() {
  using namespace dravex;
  const std::string modules = std::string{DRAVEX_TESTS_DIR} + "/../.deps/node/node_modules";
  if (!std::filesystem::exists(modules + "/bittorrent-dht")) {
    std::printf("scripts/setup bench peers installs the swarm's package\n");
    return 1;
  }
  test::temp_dir scratch;
  const std::string log = scratch / "swarm.log";
  // One swarm serves our five runs and then the peers' runs, so both search the same nodes. It is
  // declared after scratch, so it is stopped before the folder with its log is removed.
  test::child_process swarm{
      {test::find_program("node"), std::string{DRAVEX_TESTS_DIR} + "/support/node/dht_swarm.js",
       std::to_string(SWARM_NODES), INFO_HASH_HEX, "7777"},
      {.environment = {"NODE_PATH=" + modules}, .output_path = log}};
  const uint16_t port = entry_port(log);
  if (port == 0) return 1;
  std::vector<uint8_t> info_hash(20);
  // Two digits make one byte: for i = 0, "89" in base 16 is 137.
  for (size_t i = 0; i < info_hash.size(); ++i)
    info_hash[i] = static_cast<uint8_t>(std::stoi(INFO_HASH_HEX.substr(2 * i, 2), nullptr, 16));

  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) {
    // A new folder for every run gives the node a new dht.cfg, so a run cannot start with nodes
    // that an earlier one saved.
    test::temp_dir files;
    test::running_loop loop{
        {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
    download_task owner;
    bool found = false;
    std::chrono::steady_clock::time_point began;
    loop.run([&] {
      ignore_result(dk_init_module());
      dk_setting& setting = dk_settings();
      setting.time_out_interval_ms = TICK_MS;
      setting.dht.udp_port = 0;
      setting.dht.cfg_path = files / "dht.cfg";
      setting.dht_boot_host = "127.0.0.1:" + std::to_string(port) + ";";
      dht_register_res_handler([&](download_task&, uint32_t, uint16_t) { found = true; });
      // Taken on the loop's thread after setup, directly before the search is registered, so that
      // starting the module is not counted.
      began = std::chrono::steady_clock::now();
      // The result is dropped because a search that failed to register finds no peer: the wait
      // below then runs out and the program returns 1.
      ignore_result(dk_register_qeury(info_hash, owner, 0, dk_kind::DHT));
    });
    bool seen = false;
    const bool ok = test::wait_until([&] {
      // found is copied by a call on the loop, not read directly from this thread, which keeps the
      // two threads from racing on it. The measured time includes the delay until a poll notices
      // the change.
      loop.run([&] { seen = found; });
      return seen;
    });
    const auto ended = std::chrono::steady_clock::now();
    // This runs even when the wait failed, and before the locals go out of scope: the registered
    // handler refers to found, and the search to owner. The next run then sets up the module and
    // its settings anew.
    loop.run([] {
      dk_uninit_module();
      dk_reset_settings();
    });
    if (!ok) return 1;
    times.push_back(std::chrono::duration<double, std::milli>(ended - began).count());
  }
  std::ranges::sort(times);
  std::printf(
      "DHT first peer in a %d-node swarm: median %.0f ms, fastest %.0f ms, slowest %.0f ms (%d runs)\n",
      SWARM_NODES, times[times.size() / 2], times.front(), times.back(), RUNS);
  const std::vector<double> theirs = their_times(modules, port);
  // Anything but five times counts as a failure, including the empty list that their_times returns
  // on an error. This also keeps median from indexing an empty vector.
  if (theirs.size() != static_cast<size_t>(RUNS)) {
    std::printf("bittorrent-dht's nodes found no peer\n");
    return 1;
  }
  std::printf("bittorrent-dht's own nodes, the same search: median %.0f ms\n", median(theirs));
  bench::report_figure(
      "a DHT search to its first peer in a swarm of 50 nodes on loopback, the manager ticking "
      "every 100 ms, median of 5",
      median(times), "ms", {{"bittorrent-dht", median(theirs)}});
  return 0;
}

}  // namespace

int main() {
  // Parsing numbers, regular expressions and file system calls can throw; an exception becomes
  // exit code 1 like any other failure.
  try {
    return measure();
  } catch (...) {
    return 1;
  }
}
