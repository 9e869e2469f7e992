// The time to download a 1 GiB torrent from one local seeder, against aria2c fetching the same torrent from
// the same seeder, in one run and from the same page cache. aria2c finds the seeder through a small tracker
// of this program's own; the engine is given it directly. The quick form fetches 128 MiB: still several of
// the engine's checks of arrived pieces.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <dravex/engine.h>
#include <dravex/formats.h>

#include "bittorrent/bt_task.h"
#include "core/connect_manager/settings.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "figures.h"
#include "platform/bytes.h"
#include "platform/os/address.h"
#include "services/dht/dk_setting.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"

namespace dravex {
namespace {

// The size has to stay a whole number of MiB, because write_content writes 1 MiB blocks until it
// reaches or passes it: 1 GiB gives 1024 blocks, the quick form 128.
const uint64_t TOTAL_SIZE = bench::sized(1_GiB, 128_MiB);
// mktorrent takes the piece length as a power of two, so 20 gives pieces of 1,048,576 bytes. That
// is also the block length of write_content, so each piece covers exactly one block.
constexpr std::string_view PIECE_POWER = "20";  // 1 MiB pieces

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Generates one random block and writes it over and over, changing two bytes each time. That is
// far cheaper than 1 GiB of fresh random data and still leaves no two pieces alike.
void write_content(const std::string& path) {
  std::string block = test::random_bytes(1_MiB, 5);
  FILE* out = std::fopen(path.c_str(), "wb");
  for (uint64_t written = 0; written < TOTAL_SIZE; written += block.size()) {
    // Together the two bytes hold the block's number, low byte first. Block 300 starts at 300 <<
    // 20, so block[0] becomes 300 & 0xFF = 44 and block[1] becomes 300 >> 8 = 1. Sixteen bits tell
    // up to 65,536 blocks apart, well above the 1024 of the full form.
    block[0] = static_cast<char>(written >> 20U);
    block[1] = static_cast<char>(written >> 28U);
    std::fwrite(block.data(), 1, block.size(), out);
  }
  std::fclose(out);
}

// Answers every announce with the one seeder, in the compact form.
class one_peer_tracker {
 public:
  // Listens on loopback only and builds the whole reply once. The thread starts last, when
  // listener_ and reply_ are set; neither changes afterwards, so serve() reads them without a
  // lock.
  one_peer_tracker(uint16_t port, uint16_t seeder_port) : listener_{::socket(AF_INET, SOCK_STREAM, 0)} {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0)
      std::perror("tracker");
    std::string peers(6, '\0');
    peers[0] = 127;
    peers[3] = 1;
    peers[4] = static_cast<char>(seeder_port >> 8U);
    peers[5] = static_cast<char>(seeder_port & 0xFFU);
    // A bencoded dictionary whose "6:" gives the length of the raw peer bytes. These can contain
    // NULs, so the body is joined and measured as a std::string: 26 + 6 + 1 = 33 bytes for
    // Content-Length.
    const std::string body = "d8:intervali1800e5:peers6:" + peers + "e";
    reply_ = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    thread_ = std::thread{[this] { serve(); }};
  }
  one_peer_tracker(const one_peer_tracker&) = delete;
  one_peer_tracker& operator=(const one_peer_tracker&) = delete;
  ~one_peer_tracker() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this makes the blocked accept fail, which ends serve() and lets the join
    // return. The descriptor is closed only after the join, so its number cannot be reused while
    // the thread still passes it to accept.
    thread_.join();
    ::close(listener_);
  }

 private:
  // Handles one connection at a time until accept fails. The request is read up to the blank line
  // that ends its headers but never parsed, since the answer does not depend on it.
  void serve() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char chunk[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
      }
      if (::write(client, reply_.data(), reply_.size()) < 0) std::perror("tracker");
      ::close(client);
    }
  }

  int listener_;
  std::string reply_;
  std::thread thread_;
};

// Until the file is verified and under its real name; -1 for a failure.
double engine_download(const std::string& torrent, const std::string& folder, uint16_t seeder_port) {
  if (og_init(0) != SUCCESS) return -1;
  // The torrent task starts the node network too: its node file goes beside the download, not into the
  // folder that the bench was started from.
  ignore_result(tm_post_function([&folder] {
    // Settings are changed through a function posted to the task manager, before the task is
    // created, so that the task finds them in place when it starts.
    cm_setting().is_only_using_origin_server = false;
    dk_settings().dht_boot_host.clear();
    dk_settings().dht.cfg_path = folder + "/dht.cfg";
    return SUCCESS;
  }));
  const std::string path = folder + "/";
  const uint32_t index = 0;
  uint32_t id = 0;
  // The clock starts before the task is created, so reading the torrent counts towards the
  // engine's time, as it does for aria2c.
  const auto start = std::chrono::steady_clock::now();
  if (og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), path.c_str(),
                        static_cast<uint32_t>(path.size()), &index, 1, OG_NAMES_BY_DEFAULT, &id) != SUCCESS ||
      og_start_task(id) != SUCCESS)
    return -1;
  // The seeder is added once the task has been created and started, because the lookup needs its
  // id. The engine's figure therefore does not depend on a tracker answering.
  ignore_result(tm_post_function([id, seeder_port] {
    download_task* task = nullptr;
    DRAVEX_TRY(tm_get_task_by_id(id, task));
    return bt_add_bt_peer_resource(*task, *ka_inet_aton("127.0.0.1"), seeder_port);
  }));
  og_task_info info{};
  do {
    // The state is polled every 20 ms, so the measured time can run over the real end by about
    // that much.
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    if (og_get_task_info(id, &info) != SUCCESS) break;
  } while (info.state == OG_TASK_RUNNING);
  // Taken before og_uninit, so that shutting the engine down is not part of the figure.
  const double seconds = info.state == OG_TASK_SUCCESS ? seconds_since(start) : -1;
  og_uninit();
  return seconds;
}

// Times the whole aria2c process, from launch to exit. With a seed time of 0 it exits as soon as
// the download is complete, and with DHT, local discovery and peer exchange off, the tracker named
// in the torrent is its only way to a peer.
double aria2_download(const std::string& torrent, const std::string& folder) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      test::run_command({test::find_program("aria2c"), "--dir=" + folder, "--seed-time=0",
                         "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                         "--listen-port=" + std::to_string(test::free_port()), "--summary-interval=0",
                         "--quiet=true", "--file-allocation=none", torrent});
  return outcome.exit_code == 0 ? seconds_since(start) : -1;
}

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  // Three separate folders: the seeder's copy and the two downloads never share one, so neither
  // client can find data that is already there.
  const test::temp_dir source;
  const test::temp_dir ours_folder;
  const test::temp_dir theirs;
  write_content(source / "big.bin");
  // Both ports are chosen up front: the tracker's is written into the torrent through the announce
  // URL, and the seeder's into the tracker's reply.
  const uint16_t tracker_port = test::free_port();
  const uint16_t seeder_port = test::free_port();
  const std::string torrent = source / "big.torrent";
  const std::string announce = "http://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
  if (test::run_command(
          {"mktorrent", "-l", std::string{PIECE_POWER}, "-a", announce, "-o", torrent, source / "big.bin"})
          .exit_code != 0)
    return 1;
  const one_peer_tracker tracker{tracker_port, seeder_port};
  // A ratio of 0.0 keeps aria2c seeding however much it has sent, and the two integrity options
  // let it offer the file without hashing it first. It is declared after the tracker and so stops
  // before it.
  const test::child_process seeder{
      {test::find_program("aria2c"), "--dir=" + source.path(), "--seed-ratio=0.0",
       "--bt-seed-unverified=true", "--check-integrity=false", "--listen-port=" + std::to_string(seeder_port),
       "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--summary-interval=0",
       "--quiet=true", "--bt-max-peers=0", torrent}};
  if (!test::wait_until_listening(seeder_port)) return 1;

  const double theirs_seconds = aria2_download(torrent, theirs.path());
  const double ours = engine_download(torrent, ours_folder.path(), seeder_port);
  // The comparison runs outside both timings. A fast download with wrong bytes still prints its
  // line but reports no figure, and the program exits with 1.
  const bool same = test::read_file(ours_folder / "big.bin") == test::read_file(source / "big.bin");
  std::printf("%s from one local seeder: engine %.2f s (%s), aria2c %.2f s; engine / aria2c = %.2f\n",
              bench::size_text(TOTAL_SIZE).c_str(), ours, same ? "bytes equal" : "BYTES DIFFER",
              theirs_seconds, ours / theirs_seconds);
  if (ours <= 0 || theirs_seconds <= 0 || !same) return 1;
  bench::report_figure(
      "a " + bench::size_text(TOTAL_SIZE) + " torrent from one local seeder, verified and named", ours, "s",
      {{"aria2c", theirs_seconds}});
  return 0;
}
