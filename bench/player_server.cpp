// A player reads over loopback from the local player server: (a) a whole, finished file of 256 MiB, as fast
// as it goes, and the same file from the nginx that it was downloaded from; (b) a file of 16 MiB while it
// downloads from a local nginx, the engine held to 1 MiB/s, where the player should end a moment after the
// download; (c) players that ask for a finished file and never read, of which the memory that each holds is
// measured. Prints the rates; exits with 1 when a read fails. The quick form reads a finished file of 64 MiB,
// one of 4 MiB while it downloads, and stalls its players on one of 16 MiB.
#include "vod/player_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dravex/engine.h>

#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "figures.h"
#include "platform/bytes.h"
#include "support/files.h"
#include "support/network.h"
#include "support/nginx.h"
#include "transfer/socket_proxy/speed_limit.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

using clock_type = std::chrono::steady_clock;

const uint64_t WHOLE_SIZE = bench::sized(256_MiB, 64_MiB);
const uint64_t HELD_SIZE = bench::sized(16_MiB, 4_MiB);
constexpr uint32_t HELD_KIB_PER_SECOND = 1024;
const uint64_t STALLED_SIZE = bench::sized(64_MiB, 16_MiB);
constexpr int STALLED_PLAYERS = 32;

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct engine_run {
  engine_run() {
    ok = og_init(0) == 0 && tm_post_function([this] {
                              DRAVEX_TRY(init_vod_data_manager_module([](uint32_t id) {
                                download_task* task = nullptr;
                                return tm_get_task_by_id(id, task) == SUCCESS ? task : nullptr;
                              }));
                              return http_server_start(0, port);
                            }) == SUCCESS;
  }
  ~engine_run() {
    ignore_result(tm_post_function([] {
      http_server_stop();
      uninit_vod_data_manager_module();
      return SUCCESS;
    }));
    og_uninit();
  }
  engine_run(const engine_run&) = delete;
  engine_run& operator=(const engine_run&) = delete;

  bool ok = false;
  uint16_t port = 0;
};

uint32_t start_task(const std::string& url, const std::string& folder) {
  uint32_t id = 0;
  const std::string name = "movie.bin";
  if (og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, folder.c_str(), folder.size(),
                                name.c_str(), name.size(), &id) != 0 ||
      og_start_task(id) != 0)
    return 0;
  return id;
}

og_task_info info_of(uint32_t id) {
  og_task_info info{};
  return og_get_task_info(id, &info) == 0 ? info : og_task_info{};
}

template <typename Condition>
bool poll(Condition condition) {
  const auto limit = clock_type::now() + std::chrono::minutes{5};
  while (!condition()) {
    if (clock_type::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return true;
}

// The player server's path of a task's first file.
std::string task_target(uint32_t id) {
  return "/" + std::to_string(id) + "/0";
}

// The body's bytes and when the last of them came; none when the connection failed.
std::optional<std::pair<uint64_t, clock_type::time_point>> play(uint16_t port, const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const int socket_fd = test::send_to_loopback(port, request);
  if (socket_fd < 0) return std::nullopt;
  std::vector<char> buffer(1_MiB);
  std::string head;
  uint64_t body = 0;
  for (ssize_t got = 0; (got = ::recv(socket_fd, buffer.data(), buffer.size(), 0)) > 0;) {
    if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
      head.append(buffer.data(), static_cast<size_t>(got));
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) body += head.size() - end - 4;
      continue;
    }
    body += static_cast<uint64_t>(got);
  }
  const auto ended = clock_type::now();
  ::close(socket_fd);
  return std::pair{body, ended};
}

// MB/s of a player reading the whole finished file from a server; -1 when it got less.
double read_whole(const char* server, uint16_t port, const std::string& target) {
  const auto began = clock_type::now();
  const auto played = play(port, target);
  if (!played || played->first != WHOLE_SIZE) {
    std::printf("%s, finished file: the player got %llu of %llu bytes\n", server,
                played ? static_cast<unsigned long long>(played->first) : 0ULL,
                static_cast<unsigned long long>(WHOLE_SIZE));
    return -1;
  }
  const double seconds = seconds_between(began, played->second);
  const double rate = static_cast<double>(WHOLE_SIZE) / seconds / 1e6;
  std::printf("%s, finished file: %.0f MB/s (%llu bytes in %.2f s)\n", server, rate,
              static_cast<unsigned long long>(WHOLE_SIZE), seconds);
  return rate;
}

int whole_file() {
  const test::temp_dir folder;
  test::nginx server;
  const std::string url = server.put("movie.bin", test::random_bytes(WHOLE_SIZE));
  const engine_run engine;
  const uint32_t id = start_task(url, folder.path());
  if (!engine.ok || id == 0 || !poll([&] { return info_of(id).state == OG_TASK_SUCCESS; })) {
    std::printf("player server, finished file: the download failed\n");
    return 1;
  }
  const double ours = read_whole("player server", engine.port, task_target(id));
  const double theirs = read_whole("nginx", server.port(), "/movie.bin");
  if (ours < 0 || theirs < 0) return 1;
  bench::report_figure(
      "a player reading a finished file of " + bench::size_text(WHOLE_SIZE) + " from the player server", ours,
      "MB/s", {{"nginx serving the same file", theirs}});
  return 0;
}

int held_download() {
  const test::temp_dir folder;
  test::nginx server;
  const std::string url = server.put("movie.bin", test::random_bytes(HELD_SIZE));
  const engine_run engine;
  ignore_result(tm_post_function([] {
    sl_set_speed_limit({.download = HELD_KIB_PER_SECOND});
    return SUCCESS;
  }));
  const uint32_t id = start_task(url, folder.path());
  if (!engine.ok || id == 0 || !poll([&] { return info_of(id).file_size != 0; })) {
    std::printf("player server, held download: no size\n");
    return 1;
  }
  const auto began = clock_type::now();
  std::optional<clock_type::time_point> downloaded;
  std::thread watcher{[&] {
    if (poll([&] { return info_of(id).downloaded_size == HELD_SIZE; })) downloaded = clock_type::now();
  }};
  const auto played = play(engine.port, task_target(id));
  watcher.join();
  if (!played || played->first != HELD_SIZE || !downloaded) {
    std::printf("player server, held download: the player got %llu of %llu bytes\n",
                played ? static_cast<unsigned long long>(played->first) : 0ULL,
                static_cast<unsigned long long>(HELD_SIZE));
    return 1;
  }
  const double download_seconds = seconds_between(began, *downloaded);
  const double play_seconds = seconds_between(began, played->second);
  std::printf(
      "player server, held download: download %.2f MiB/s, player %.2f MiB/s, the player ended %.2f s after "
      "the download\n",
      static_cast<double>(HELD_SIZE) / download_seconds / 1_MiB,
      static_cast<double>(HELD_SIZE) / play_seconds / 1_MiB, play_seconds - download_seconds);
  bench::report_figure("a player reading a file of " + bench::size_text(HELD_SIZE) +
                           " while the engine downloads it held to 1 MiB/s: its end after the download's",
                       play_seconds - download_seconds, "s");
  return 0;
}

// Bytes of the process that are in memory.
uint64_t resident_bytes() {
  std::ifstream statm{"/proc/self/statm"};
  uint64_t pages = 0;
  uint64_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A player that asks for the file and then reads nothing, with the smallest receive window it can have.
int stalled_player(uint16_t port, const std::string& target) {
  return test::send_to_loopback(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096);
}

// What the memory of the process settles at: it stops growing for half a second, or three seconds pass.
uint64_t settled_resident_bytes() {
  uint64_t last = resident_bytes();
  for (int round = 0; round < 30; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    const uint64_t now = resident_bytes();
    if (round >= 5 && now <= last) return now;
    last = std::max(last, now);
  }
  return last;
}

int stalled_players() {
  const test::temp_dir folder;
  test::nginx server;
  const std::string url = server.put("movie.bin", test::random_bytes(STALLED_SIZE));
  const engine_run engine;
  const uint32_t id = start_task(url, folder.path());
  if (!engine.ok || id == 0 || !poll([&] { return info_of(id).state == OG_TASK_SUCCESS; })) {
    std::printf("player server, stalled players: the download failed\n");
    return 1;
  }
  // One player first, so that playback's own block is taken before the count starts.
  const int first = stalled_player(engine.port, task_target(id));
  const uint64_t before = settled_resident_bytes();
  std::vector<int> players;
  players.reserve(STALLED_PLAYERS);
  for (int i = 0; i < STALLED_PLAYERS; ++i) players.push_back(stalled_player(engine.port, task_target(id)));
  const uint64_t after = settled_resident_bytes();
  for (const int player : players)
    if (player >= 0) ::close(player);
  if (first >= 0) ::close(first);
  const double added_mib = static_cast<double>(after > before ? after - before : 0) / 1_MiB;
  std::printf("player server, %d stalled players: %.1f MiB added, %.0f KiB each\n", STALLED_PLAYERS,
              added_mib, added_mib * 1024 / STALLED_PLAYERS);
  bench::report_figure("memory that a player which never reads holds in the player server",
                       added_mib * 1024 / STALLED_PLAYERS, "KiB");
  return 0;
}

}  // namespace
}  // namespace dravex

int main() {
  try {
    const int whole = dravex::whole_file();
    const int held = dravex::held_download();
    const int stalled = dravex::stalled_players();
    return whole != 0 || held != 0 || stalled != 0 ? 1 : 0;
  } catch (const std::exception& error) {
    std::printf("player server benchmark: %s\n", error.what());
    return 1;
  }
}
