// The eMule peer pipe against a peer scripted from the protocol's tables: it learns the peer's parts and
// hash set, waits in its queue, downloads the file, which ends verified under its name, and serves a block
// back on the same connection. Frames that lie about their lengths fail the pipe.
#include "emule/emule_peer_pipe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "emule/emule_parts.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md5.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint64_t P = EMULE_PART_SIZE;
constexpr uint32_t PEER_OPTIONS = 0x04000200;  // extended requests 2, source exchange 0, UDP 4
constexpr size_t PEER_MESSAGE_BYTES = 10'240;

struct frame {
  uint8_t protocol = 0;
  uint8_t opcode = 0;
  std::string payload;
};

bool read_all(int fd, std::string& into, size_t length) {
  into.resize(length);
  for (size_t done = 0; done < length;) {
    const ssize_t got = read(fd, into.data() + done, length - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::optional<frame> read_frame(int fd) {
  std::string head;
  if (!read_all(fd, head, FRAME_HEAD_BYTES)) return std::nullopt;
  byte_reader in{bytes_of(head)};
  frame got{.protocol = in.u8()};
  const uint32_t length = in.le32();
  got.opcode = in.u8();
  if (!read_all(fd, got.payload, length - 1)) return std::nullopt;
  return got;
}

void write_bytes(int fd, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t sent = write(fd, bytes.data() + done, bytes.size() - done);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

void write_frame(int fd, uint8_t protocol, uint8_t opcode, std::span<const uint8_t> payload) {
  byte_writer out;
  out.u8(protocol).le32(static_cast<uint32_t>(payload.size() + 1)).u8(opcode).bytes(payload);
  write_bytes(fd, out.written());
}

// One connection at a time, each handed to the script on a thread of the peer's own.
class scripted_peer {
 public:
  explicit scripted_peer(std::function<void(int fd)> script) : script_{std::move(script)} {
    const sockaddr_in address{
        .sin_family = AF_INET, .sin_port = htons(port_), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    thread_ = std::jthread{[this] {
      connection_ = accept(listener_, nullptr, nullptr);
      if (connection_ >= 0) script_(connection_);
    }};
  }
  scripted_peer(const scripted_peer&) = delete;
  scripted_peer& operator=(const scripted_peer&) = delete;
  // Ends the script's reads, whatever our side of the connection does.
  ~scripted_peer() {
    shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  std::function<void(int)> script_;
  uint16_t port_ = free_port();
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  std::atomic<int> connection_{-1};
  std::jthread thread_;
};

std::string hello_answer() {
  byte_writer out;
  out.zeros(16).le32(0x0100007F).le16(4662).le32(1).u8(3).le16(1).u8(0xFA).le32(PEER_OPTIONS).le32(0).le16(0);
  return std::string{text_of(out.written())};
}

class EmulePeerPipe : public ::testing::Test {
 protected:
  EmulePeerPipe() { EXPECT_EQ(og_init(0), SUCCESS); }
  ~EmulePeerPipe() override {
    on_core([&] {
      if (pipe) emule_pipe_close(*pipe);
      pipe.reset();
    });
    og_uninit();
  }

  void on_core(const std::function<void()>& action) {
    EXPECT_EQ(post_and_wait(core_loop(),
                            [&] {
                              action();
                              return SUCCESS;
                            }),
              SUCCESS);
  }

  uint32_t create_task(const std::string& link) {
    uint32_t id = 0;
    EXPECT_EQ(og_create_emule_task(link.c_str(), static_cast<uint32_t>(link.size()), folder.path().c_str(),
                                   static_cast<uint32_t>(folder.path().size()), "", 0, &id),
              SUCCESS);
    EXPECT_EQ(og_start_task(id), SUCCESS);
    return id;
  }

  // A pipe to the peer, fed by the task's data manager, with the test in the dispatcher's place.
  void open_pipe(uint32_t id, uint16_t port) {
    on_core([&] {
      download_task* task = nullptr;
      ASSERT_EQ(tm_get_task_by_id(id, task), SUCCESS);
      emule_task& owner = as_emule(*task);
      peer.client_id = ka_htonl(INADDR_LOOPBACK);
      peer.port = port;
      interface.type = pipe_interface_type::emule;
      interface.functions = emule_pipe_function_table(owner.data);
      interface.functions.notify_dispatch_data_finish = [](data_pipe&) {};
      // Known to the connect manager as well, which then does not give the task up as idle; as shipped it
      // opens no pipe of its own to a peer.
      const result added =
          cm_add_emule_resource(owner.connections, {.address = peer.client_id, .tcp_port = port});
      ASSERT_TRUE(added == SUCCESS || added == CM_ERR_EMULE_PEER_KNOWN);
      pipe = emule_pipe_create(peer, owner.data);
      pipe->interface = &interface;
      ASSERT_EQ(emule_pipe_open(*pipe), SUCCESS);
    });
  }

  emule_pipe_state state() {
    emule_pipe_state now{};
    on_core([&] { now = pipe->pipe_state; });
    return now;
  }

  temp_dir folder;
  emule_peer_resource peer;
  pipe_interface interface;
  std::unique_ptr<emule_data_pipe> pipe;
};

// Serves the file in small messages and sends a stray message once. Before the last part it asks for a
// block of the first part back, once that part is verified, and serves on when it has it.
struct serving_script {
  std::string content;
  md4_digest file_hash{};
  std::vector<md4_digest> part_hashes;
  std::mutex lock;
  std::map<uint64_t, std::string> uploaded;  // what we were served back, by offset
  std::atomic<uint32_t> queue_ranks_sent{0};
  std::atomic<bool> first_part_verified{false};
  bool asked_back = false;
  std::optional<std::pair<uint64_t, uint64_t>> held_back;

  std::string hashed(std::string_view rest = {}) const {
    return std::string{text_of(file_hash)} + std::string{rest};
  }

  void serve(int fd, uint64_t start, uint64_t end) {
    for (uint64_t at = start; at < end; at += PEER_MESSAGE_BYTES) {
      const uint64_t stop = std::min<uint64_t>(end, at + PEER_MESSAGE_BYTES);
      byte_writer out;
      out.bytes(file_hash).le32(static_cast<uint32_t>(at)).le32(static_cast<uint32_t>(stop));
      out.text(std::string_view{content}.substr(at, stop - at));
      write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::SENDING_PART, out.written());
    }
  }

  void operator()(int fd) {
    bool stray_sent = false;
    while (const std::optional<frame> got = read_frame(fd)) {
      byte_reader in{bytes_of(got->payload)};
      switch (got->opcode) {
        case emule_opcode::HELLO:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, bytes_of(hello_answer()));
          break;
        case emule_opcode::FILE_NAME_REQUEST: {
          byte_writer out;
          out.bytes(file_hash).le16(4).text("peer");
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_ANSWER, out.written());
          break;
        }
        case emule_opcode::SET_REQUESTED_FILE: {
          byte_writer out;
          out.bytes(file_hash).le16(0);  // every part
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_STATUS, out.written());
          break;
        }
        case emule_opcode::HASH_SET_REQUEST: {
          byte_writer out;
          out.bytes(file_hash).le16(static_cast<uint16_t>(part_hashes.size()));
          for (const md4_digest& hash : part_hashes) out.bytes(hash);
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HASH_SET_ANSWER, out.written());
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::QUEUE_RANK, byte_writer{}.le32(3).written());
          ++queue_ranks_sent;
          break;
        }
        case emule_opcode::START_UPLOAD:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::ACCEPT_UPLOAD, {});
          break;
        case emule_opcode::REQUEST_PARTS: {
          in.skip(16);
          const uint64_t start = in.le32();
          in.skip(8);
          const uint64_t end = in.le32();
          if (!stray_sent) {
            // Bytes that nobody asked for, which the pipe must drop.
            serve(fd, end + DATA_UNIT_SIZE, std::min<uint64_t>(end + 2 * DATA_UNIT_SIZE, content.size()));
            stray_sent = true;
          }
          if (start >= 2 * P && !std::exchange(asked_back, true)) {
            while (!first_part_verified) std::this_thread::sleep_for(std::chrono::milliseconds{2});
            held_back = std::pair{start, end};
            write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::START_UPLOAD, file_hash);
            break;
          }
          serve(fd, start, end);
          break;
        }
        case emule_opcode::ACCEPT_UPLOAD: {
          // The same block twice, and one past the end of the file, which is not verified either.
          byte_writer out;
          out.bytes(file_hash).le32(0).le32(0).le32(static_cast<uint32_t>(content.size() - 10));
          out.le32(20'000).le32(20'000).le32(static_cast<uint32_t>(content.size() + 100));
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::REQUEST_PARTS, out.written());
          break;
        }
        case emule_opcode::SENDING_PART: {
          in.skip(16);
          const uint64_t start = in.le32();
          const uint64_t end = in.le32();
          {
            const std::lock_guard held{lock};
            uploaded[start] = std::string{in.text(end - start)};
          }
          if (held_back && uploaded_bytes() >= 20'000) {
            serve(fd, held_back->first, held_back->second);
            held_back.reset();
          }
          break;
        }
        default: break;
      }
    }
  }

  size_t uploaded_bytes() {
    const std::lock_guard held{lock};
    size_t total = 0;
    for (const auto& [at, bytes] : uploaded) total += bytes.size();
    return total;
  }
};

TEST_F(EmulePeerPipe, DownloadsAVerifiedFileFromAPeerAndServesABlockBack) {
  serving_script script;
  script.content = random_bytes(2 * P + 300'000, 19);
  for (uint64_t at = 0; at < script.content.size(); at += P) {
    script.part_hashes.push_back(md4_of(bytes_of(std::string_view{script.content}.substr(at, P))));
  }
  md4_ctx whole;
  for (const md4_digest& hash : script.part_hashes) md4_update(whole, hash);
  script.file_hash = md4_finish(whole);
  scripted_peer remote{[&script](int fd) { script(fd); }};

  const uint32_t id = create_task("ed2k://|file|peer.bin|" + std::to_string(script.content.size()) + "|" +
                                  str2hex(script.file_hash) + "|/");
  open_pipe(id, remote.port());
  ASSERT_TRUE(wait_until([&] { return state() == emule_pipe_state::DOWNLOADING; }));
  EXPECT_EQ(script.queue_ranks_sent, 1U) << "the pipe waited in the queue first";
  on_core([&] {
    EXPECT_TRUE(emule_is_part_hash_valid(pipe->data)) << "the peer's hash set is the file's";
    ASSERT_EQ(emule_pipe_change_ranges(*pipe, {0, compute_unit_num(script.content.size())}), SUCCESS);
  });
  ASSERT_TRUE(wait_until([&] {
    bool verified = false;
    on_core([&] { verified = pipe->data.verified[0]; });
    return verified;
  }));
  script.first_part_verified = true;

  ASSERT_TRUE(wait_until([&] {
    og_task_info info{};
    return og_get_task_info(id, &info) == SUCCESS && info.state == OG_TASK_SUCCESS;
  }));
  EXPECT_TRUE(read_file(folder / "peer.bin") == script.content);
  EXPECT_FALSE(std::filesystem::exists(folder / "peer.bin.tud"));

  ASSERT_TRUE(wait_until([&] { return script.uploaded_bytes() >= 20'000; }));
  const std::lock_guard held{script.lock};
  std::string served;
  for (const auto& [at, bytes] : script.uploaded) {
    EXPECT_EQ(at, served.size()) << "each piece once, in order";
    served += bytes;
  }
  EXPECT_EQ(served, script.content.substr(0, 20'000));
  EXPECT_EQ(script.uploaded.size(), 2U) << "16 KiB and the rest";
  EXPECT_EQ(state(), emule_pipe_state::DOWNLOADING);
}

TEST_F(EmulePeerPipe, FailsOnFramesThatLieAboutTheirLengths) {
  const md4_digest file_hash = md4_of(bytes_of("x"));
  const auto data_frame = [&](uint32_t start, uint32_t end, size_t bytes) {
    byte_writer out;
    out.u8(EDONKEY_PROTOCOL).le32(static_cast<uint32_t>(25 + bytes)).u8(emule_opcode::SENDING_PART);
    out.bytes(file_hash).le32(start).le32(end).zeros(bytes);
    return std::string{text_of(out.written())};
  };
  const std::pair<const char*, std::string> frames[] = {
      {"a length of 0", std::string{"\xE3\x00\x00\x00\x00\x01", 6}},
      {"a length that wraps", std::string{"\xE3\xFF\xFF\xFF\xFF\x01", 6}},
      {"another protocol", std::string{"\xD4\x01\x00\x00\x00\x01", 6}},
      {"end below start", data_frame(200, 100, 0)},
      {"more data than its offsets say", data_frame(0, 10, 20)},
  };
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.first);
    const std::string& bad = frame.second;
    scripted_peer remote{[&bad](int fd) {
      if (read_frame(fd)) write_bytes(fd, bytes_of(bad));
      std::string rest;
      while (read_all(fd, rest, 1)) {
      }
    }};
    const uint32_t id = create_task("ed2k://|file|lies.bin|1000|" + str2hex(file_hash) + "|/");
    open_pipe(id, remote.port());
    EXPECT_TRUE(wait_until([&] { return state() == emule_pipe_state::FAILED; }));
    on_core([&] {
      emule_pipe_close(*pipe);
      pipe.reset();
    });
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
  }
}

// A peer that puts us back in its queue while our request is out, then lets us in again, and then asks us
// for bytes of a part that is not verified, which it does not get.
TEST_F(EmulePeerPipe, AsksAgainAfterBeingQueuedAndServesNoUnverifiedPart) {
  const std::string content = random_bytes(200'000, 23);
  const md4_digest file_hash = md4_of(bytes_of(content));
  std::atomic<int> requests{0};
  std::atomic<uint64_t> second_request_start{1};
  std::atomic<int> accepts{0};
  std::atomic<bool> ask_again{false};
  std::atomic<bool> ask_unheld{false};
  scripted_peer remote{[&](int fd) {
    const auto send_start_upload = [&] {
      write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::START_UPLOAD, file_hash);
    };
    while (const std::optional<frame> got = read_frame(fd)) {
      byte_reader in{bytes_of(got->payload)};
      switch (got->opcode) {
        case emule_opcode::HELLO:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, bytes_of(hello_answer()));
          break;
        case emule_opcode::SET_REQUESTED_FILE:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_STATUS,
                      byte_writer{}.bytes(file_hash).le16(0).written());
          break;
        case emule_opcode::START_UPLOAD:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::ACCEPT_UPLOAD, {});
          break;
        case emule_opcode::REQUEST_PARTS:
          in.skip(16);
          if (++requests == 1) {
            write_frame(fd, EMULE_PROTOCOL, emule_opcode::QUEUE_RANKING, byte_writer{}.le16(5).written());
            write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::ACCEPT_UPLOAD, {});
          } else {
            second_request_start = in.le32();
            send_start_upload();
          }
          break;
        case emule_opcode::ACCEPT_UPLOAD:
          ++accepts;
          if (accepts == 1) {
            while (!ask_again) std::this_thread::sleep_for(std::chrono::milliseconds{2});
            send_start_upload();
          } else {
            while (!ask_unheld) std::this_thread::sleep_for(std::chrono::milliseconds{2});
            byte_writer out;
            out.bytes(file_hash).le32(150'000).le32(0).le32(0).le32(160'000).le32(0).le32(0);
            write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::REQUEST_PARTS, out.written());
            write_frame(fd, EMULE_PROTOCOL, emule_opcode::QUEUE_RANKING, byte_writer{}.le16(9).written());
          }
          break;
        default: break;
      }
    }
  }};
  const uint32_t id = create_task("ed2k://|file|queued.bin|200000|" + str2hex(file_hash) + "|/");
  open_pipe(id, remote.port());
  ASSERT_TRUE(wait_until([&] { return state() == emule_pipe_state::DOWNLOADING; }));
  on_core([&] { ASSERT_EQ(emule_pipe_change_ranges(*pipe, {0, 4}), SUCCESS); });
  ASSERT_TRUE(wait_until([&] { return accepts == 1; }));
  const emule_upload* first = nullptr;
  on_core([&] { first = pipe->upload.get(); });
  ask_again = true;
  ASSERT_TRUE(wait_until([&] { return accepts == 2; }));
  on_core([&] { EXPECT_EQ(pipe->upload.get(), first) << "a repeated start keeps the upload"; });
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(second_request_start, 0U) << "the units asked for before the queue are asked for again";
  ask_unheld = true;
  ASSERT_TRUE(wait_until([&] {
    uint32_t rank = 0;
    on_core([&] { rank = pipe->queue_rank; });
    return rank == 9;
  }));
  on_core([&] {
    EXPECT_EQ(pipe->pipe_state, emule_pipe_state::QUEUED);
    ASSERT_TRUE(pipe->upload);
    EXPECT_FALSE(pipe->upload->current) << "nothing read for the request";
    EXPECT_TRUE(pipe->upload->requests.empty());
  });
}

// A daemon of the network's own, on loopback with its filter of local addresses off, serving a file that it
// shares: hello, hash set, queue and data as it speaks them.
TEST_F(EmulePeerPipe, DownloadsAFileFromADaemonOfTheNetwork) {
  temp_dir home;
  std::filesystem::create_directories(home / "conf");
  std::filesystem::create_directories(home / "share");
  std::filesystem::create_directories(home / "temp");
  // Two parts, so that the daemon is asked for its hash set.
  const std::string content = random_bytes(P + 1'000'000, 29);
  write_file(home / "share/shared.bin", content);
  const uint16_t port = free_port();
  const uint16_t control_port = free_port();
  write_file(home / "conf/shareddir.dat", home / "share" + "\n");
  write_file(
      home / "conf/amule.conf",
      "[eMule]\nNick=peer\nPort=" + std::to_string(port) + "\nUDPPort=" + std::to_string(free_port()) +
          "\nUDPEnable=0\nAddress=127.0.0.1\nIncomingDir=" + home / "share" + "\nTempDir=" + home / "temp" +
          "\nFilterLanIPs=0\nParanoidFiltering=0\nIpFilterClients=0\nIpFilterServers=0\nConnectToED2K=0\n"
          "ConnectToKad=0\nAutoconnect=0\nUseSecIdent=0\nMaxUpload=50000\nUploadCapacity="
          "50000\nSlotAllocation=50000\n"
          "[ExternalConnect]\nAcceptExternalConnections=1\nECAddress=127.0.0.1\nECPort=" +
          std::to_string(control_port) + "\nECPassword=" + str2hex(md5_of(bytes_of("x"))) + "\n");
  child_process daemon{{find_program("amuled"), "-c", home / "conf"}, {.output_path = home / "daemon.txt"}};
  ASSERT_TRUE(wait_until([&] { return is_listening(port); })) << read_file(home / "daemon.txt");

  const command_outcome link = run_command({"rhash", "--ed2k-link", home / "share/shared.bin"});
  ASSERT_EQ(link.exit_code, 0);
  const std::string ed2k = link.output.substr(0, link.output.find_first_of("\r\n"));
  const std::string wanted = std::string{ed2k}.replace(ed2k.find("shared.bin"), 10, "fetched.bin");
  const uint32_t id = create_task(wanted);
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
    open_pipe(id, port);
    return false;
  })) << read_file(home / "daemon.txt");
  // Its first mebibyte is enough to see its data flow: the daemon paces its uploads.
  constexpr range FIRST_UNITS{0, 16};
  on_core([&] {
    EXPECT_TRUE(emule_is_part_hash_valid(pipe->data)) << "the daemon's hash set is the file's";
    ASSERT_EQ(emule_pipe_change_ranges(*pipe, FIRST_UNITS), SUCCESS);
  });
  ASSERT_TRUE(wait_until([&] {
    bool received = false;
    on_core([&] { received = range_list_is_include(pipe->data.file.receiver.received, FIRST_UNITS); });
    return received || state() == emule_pipe_state::FAILED;
  }));
  std::vector<uint8_t> first(get_data_pos_from_index(FIRST_UNITS.num));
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
