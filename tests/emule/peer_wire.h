// A peer's end of an eMule connection, for tests: frames read and written on a blocking socket, a peer that
// listens for our connection and hands it to a script on a thread of its own, and one that connects to us.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "emule/emule_incoming.h"
#include "emule/emule_module.h"
#include "emule/emule_parts.h"
#include "emule/emule_peer_messages.h"
#include "emule/emule_peer_pipe.h"
#include "emule/emule_server.h"
#include "emule/emule_udp_device.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {

struct frame {
  uint8_t protocol = 0;
  uint8_t opcode = 0;
  std::string payload;
};

inline bool read_all(int fd, std::string& into, size_t length) {
  into.resize(length);
  for (size_t done = 0; done < length;) {
    const ssize_t got = read(fd, into.data() + done, length - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

inline std::optional<frame> read_frame(int fd) {
  std::string head;
  if (!read_all(fd, head, FRAME_HEAD_BYTES)) return std::nullopt;
  byte_reader in{bytes_of(head)};
  frame got{.protocol = in.u8()};
  const uint32_t length = in.le32();
  got.opcode = in.u8();
  if (!read_all(fd, got.payload, length - 1)) return std::nullopt;
  return got;
}

inline void write_bytes(int fd, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t sent = write(fd, bytes.data() + done, bytes.size() - done);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

inline void write_frame(int fd, uint8_t protocol, uint8_t opcode, std::span<const uint8_t> payload) {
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
      for (int fd = accept(listener_, nullptr, nullptr); fd >= 0; fd = accept(listener_, nullptr, nullptr)) {
        {
          const std::lock_guard held{lock_};
          connection_ = fd;
          ++accepted_;
        }
        script_(fd);
        const std::lock_guard held{lock_};
        connection_ = -1;
        close(fd);
      }
    }};
  }
  scripted_peer(const scripted_peer&) = delete;
  scripted_peer& operator=(const scripted_peer&) = delete;
  // Ends the script's reads, whatever our side of the connection does.
  ~scripted_peer() {
    shutdown(listener_, SHUT_RDWR);
    {
      const std::lock_guard held{lock_};
      if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    }
    thread_.join();
    close(listener_);
  }
  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] int accepted() {
    const std::lock_guard held{lock_};
    return accepted_;
  }

 private:
  std::function<void(int)> script_;
  uint16_t port_ = free_port();
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  std::mutex lock_;
  int connection_ = -1;
  int accepted_ = 0;
  std::jthread thread_;
};

constexpr uint64_t P = EMULE_PART_SIZE;
constexpr size_t PEER_MESSAGE_BYTES = 10'240;
constexpr uint32_t PEER_OPTIONS = 0x04000200;  // extended requests 2, source exchange 0, UDP 4

// The tags of a peer: its options, and its UDP port when it has one.
inline void write_peer_tags(byte_writer& out, uint16_t udp_port) {
  out.le32(udp_port == 0 ? 1 : 2).u8(3).le16(1).u8(0xFA).le32(PEER_OPTIONS);
  if (udp_port != 0) out.u8(3).le16(1).u8(0xF9).le32(udp_port);
}

inline std::string hello_answer(uint16_t udp_port = 0) {
  byte_writer out;
  out.zeros(16).le32(0x0100007F).le16(4662);
  write_peer_tags(out, udp_port);
  out.le32(0).le16(0);
  return std::string{text_of(out.written())};
}

// The hello of a peer that connects to us.
inline std::string hello(uint32_t client_id, uint32_t server_ip = 0, uint16_t server_port = 0) {
  byte_writer out;
  out.u8(16).zeros(16).le32(client_id).le16(4662);
  write_peer_tags(out, 0);
  out.le32(server_ip).le16(server_port);
  return std::string{text_of(out.written())};
}

// A blocking connection to one of our ports, closed with the record.
class connecting_peer {
 public:
  explicit connecting_peer(uint16_t port) {
    const sockaddr_in address{
        .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    // A side that never answers fails the test rather than hanging it.
    const timeval patience{.tv_sec = 20, .tv_usec = 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  connecting_peer(const connecting_peer&) = delete;
  connecting_peer& operator=(const connecting_peer&) = delete;
  ~connecting_peer() { close(fd_); }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  bool connected_ = false;
};

// An engine with its core loop, and a task's pipe to a peer with the test in the dispatcher's place.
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

// A peer's file of the given size, with its part hashes and file hash.
inline void make_shared_file(serving_script& script, size_t size, uint32_t seed) {
  script.content = random_bytes(size, seed);
  for (uint64_t at = 0; at < script.content.size(); at += P) {
    script.part_hashes.push_back(md4_of(bytes_of(std::string_view{script.content}.substr(at, P))));
  }
  md4_ctx whole;
  for (const md4_digest& hash : script.part_hashes) md4_update(whole, hash);
  script.file_hash = md4_finish(whole);
}

// The same, with the listener, the UDP socket and the local peer of a running eMule network.
class EmuleIncoming : public EmulePeerPipe {
 protected:
  EmuleIncoming() {
    on_core([&] {
      ASSERT_EQ(emule_init_local_peer(), SUCCESS);
      ASSERT_EQ(emule_create_acceptor({.port = ka_htons(listen_port), .address = 0}), SUCCESS);
      listen_port = emule_get_local_peer().tcp_port;
      ASSERT_EQ(emule_create_udp_device(free_port()), SUCCESS);
      emule_udp_recvfrom();
      emule_incoming_start();
    });
  }
  ~EmuleIncoming() override {
    on_core([&] {
      if (pipe) emule_pipe_close(*pipe);
      pipe.reset();
      emule_incoming_stop();
      emule_server_stop();
      emule_server_set_events({});
      emule_close_acceptor();
      emule_close_udp_device();
      emule_uninit_local_peer();
    });
  }

  // A task of the source's file whose first part is downloaded and verified, and its last part not.
  uint32_t task_with_first_part(serving_script& source, const scripted_peer& remote) {
    const uint32_t id = create_task("ed2k://|file|shared.bin|" + std::to_string(source.content.size()) + "|" +
                                    str2hex(source.file_hash) + "|/");
    open_pipe(id, remote.port());
    EXPECT_TRUE(wait_until([&] { return state() == emule_pipe_state::DOWNLOADING; }));
    on_core([&] {
      EXPECT_EQ(emule_pipe_change_ranges(*pipe, emule_part_units(source.content.size(), 0)), SUCCESS);
    });
    EXPECT_TRUE(wait_until([&] {
      bool verified = false;
      on_core([&] { verified = pipe->data.verified[0]; });
      return verified;
    }));
    return id;
  }

  uint16_t listen_port = free_port();
};

}  // namespace dravex::test
