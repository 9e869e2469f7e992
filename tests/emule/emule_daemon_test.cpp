// A daemon of the network's own, on loopback with its filter of local addresses off. It serves us a file that
// it shares: hash set, queue and data as it speaks them.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "peer_wire.h"
#include "platform/codecs/md5.h"
#include "support/child_process.h"

namespace dravex::test {
namespace {

constexpr size_t SHARED_BYTES = P + 1'000'000;  // two parts, so that the daemon is asked for its hash set

// The daemon answers each request of ours about half a second late, whatever its limits say, so the suite
// takes its first mebibyte only. DRAVEX_DAEMON_BYTES asks for a file of that size, fetched whole.
size_t shared_bytes() {
  const char* asked = std::getenv("DRAVEX_DAEMON_BYTES");
  return asked == nullptr ? SHARED_BYTES : std::stoul(asked);
}

struct daemon_home {
  temp_dir home;
  uint16_t port = free_port();
  uint16_t control_port = free_port();
  std::string password = "x";

  daemon_home() {
    for (const char* folder : {"conf", "share", "temp"}) std::filesystem::create_directories(home / folder);
    write_file(home / "conf/shareddir.dat", home / "share" + "\n");
    write_file(
        home / "conf/amule.conf",
        "[eMule]\nNick=peer\nPort=" + std::to_string(port) + "\nUDPPort=" + std::to_string(free_port()) +
            "\nUDPEnable=0\nAddress=127.0.0.1\nIncomingDir=" + home / "share" + "\nTempDir=" + home / "temp" +
            "\nFilterLanIPs=0\nParanoidFiltering=0\nIpFilterClients=0\nIpFilterServers=0\n"
            "ConnectToED2K=0\nConnectToKad=0\nAutoconnect=0\nUseSecIdent=0\nMaxUpload=50000\nUploadCapacity="
            "50000\n"
            "SlotAllocation=50000\n"
            "[ExternalConnect]\nAcceptExternalConnections=1\nECAddress=127.0.0.1\nECPort=" +
            std::to_string(control_port) + "\nECPassword=" + str2hex(md5_of(bytes_of(password))) + "\n");
  }
};

std::string ed2k_link_of(const std::string& path) {
  const command_outcome link = run_command({"rhash", "--ed2k-link", path});
  EXPECT_EQ(link.exit_code, 0);
  return link.output.substr(0, link.output.find_first_of("\r\n"));
}

TEST_F(EmuleIncoming, DownloadsFromADaemonOfTheNetwork) {
  daemon_home daemon_files;
  const size_t size = shared_bytes();
  const bool whole = size != SHARED_BYTES;
  const std::string content = random_bytes(size, 29);
  write_file(daemon_files.home / "share/shared.bin", content);
  child_process daemon{{find_program("amuled"), "-c", daemon_files.home / "conf"},
                       {.output_path = daemon_files.home / "daemon.txt"}};
  ASSERT_TRUE(wait_until([&] { return is_listening(daemon_files.port); }))
      << read_file(daemon_files.home / "daemon.txt");

  const std::string ed2k = ed2k_link_of(daemon_files.home / "share/shared.bin");
  const uint32_t id = create_task(std::string{ed2k}.replace(ed2k.find("shared.bin"), 10, "fetched.bin"));
  // Until it has hashed the file it says that it has no such file, and the pipe fails: then it is asked
  // again.
  ASSERT_TRUE(wait_until([&] {
    if (pipe) {
      if (state() == emule_pipe_state::DOWNLOADING) return true;
      if (state() != emule_pipe_state::FAILED) return false;
      on_core([&] {
        emule_pipe_close(*pipe);
        pipe.reset();
      });
    }
    open_pipe(id, daemon_files.port);
    return false;
  })) << read_file(daemon_files.home / "daemon.txt");
  const range FIRST_UNITS{0, whole ? compute_unit_num(size) : 16};
  on_core([&] {
    EXPECT_TRUE(emule_is_part_hash_valid(pipe->data)) << "the daemon's hash set is the file's";
    ASSERT_EQ(emule_pipe_change_ranges(*pipe, FIRST_UNITS), SUCCESS);
  });
  ASSERT_TRUE(wait_until(
      [&] {
        bool received = false;
        on_core([&] { received = range_list_is_include(pipe->data.file.receiver.received, FIRST_UNITS); });
        return received || state() == emule_pipe_state::FAILED;
      },
      whole ? std::chrono::minutes{10} : std::chrono::minutes{1}));
  if (whole) {
    // Every part verified, the task names the file.
    EXPECT_TRUE(wait_until([&] {
      og_task_info info{};
      return og_get_task_info(id, &info) == SUCCESS && info.state == OG_TASK_SUCCESS;
    }));
    EXPECT_TRUE(read_file(folder / "fetched.bin") == content);
    return;
  }
  std::vector<uint8_t> first(std::min<uint64_t>(get_data_pos_from_index(FIRST_UNITS.num), size));
  std::atomic<bool> read{false};
  on_core([&] {
    const result code = file_info_read_data(pipe->data.file, 0, first, [&](result done) {
      EXPECT_EQ(done, SUCCESS);
      read = true;
    });
    ASSERT_TRUE(code == SUCCESS || code == READ_PENDING) << code;
    if (code == SUCCESS) read = true;
  });
  ASSERT_TRUE(wait_until([&] { return read.load(); }));
  EXPECT_TRUE(std::string{text_of(first)} == content.substr(0, first.size()));
  EXPECT_EQ(state(), emule_pipe_state::DOWNLOADING);
}

}  // namespace
}  // namespace dravex::test
