// Connections that peers open to us, and the queue kept over UDP: a peer that connects and asks for our file
// gets only what is verified; strangers are let go; a peer that drops us from its connection keeps our place
// until it has forgotten us, and then we connect again; firewalled peers are reached through our server.
#include "emule/emule_incoming.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "emule/emule_module.h"
#include "emule/emule_server.h"
#include "emule/emule_udp_device.h"
#include "peer_wire.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "support/child_process.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

std::optional<frame> exchange(int fd, uint8_t protocol, uint8_t opcode, std::span<const uint8_t> payload) {
  write_frame(fd, protocol, opcode, payload);
  return read_frame(fd);
}

// The part bitmap of a peer that has nothing of a two-part file.
std::string with_empty_bitmap(const md4_digest& file_hash) {
  return std::string{text_of(byte_writer{}.bytes(file_hash).le16(3).u8(0).le16(0).written())};
}

TEST_F(EmuleIncoming, ServesAPeerThatConnectsOnlyWhatIsVerified) {
  serving_script source;
  make_shared_file(source, P + 200'000, 37);
  scripted_peer remote{[&source](int fd) { source(fd); }};
  task_with_first_part(source, remote);

  connecting_peer stranger{listen_port};
  ASSERT_TRUE(stranger.connected());
  const std::optional<frame> answer =
      exchange(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::HELLO, bytes_of(hello(0x0200007F)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, emule_opcode::HELLO_ANSWER);

  const std::optional<frame> name = exchange(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_REQUEST,
                                             bytes_of(with_empty_bitmap(source.file_hash)));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->opcode, emule_opcode::FILE_NAME_ANSWER);
  EXPECT_EQ(name->payload.substr(18), "shared.bin") << "the name, and no path of ours";

  const std::optional<frame> status =
      exchange(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::SET_REQUESTED_FILE, source.file_hash);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->opcode, emule_opcode::FILE_STATUS);
  EXPECT_EQ(status->payload.substr(16), std::string("\x02\x00\x01", 3)) << "the first part alone";

  const std::optional<frame> accepted =
      exchange(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::START_UPLOAD, source.file_hash);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->opcode, emule_opcode::ACCEPT_UPLOAD);

  const auto request = [&](std::array<uint32_t, 3> starts, std::array<uint32_t, 3> ends) {
    byte_writer out;
    out.bytes(source.file_hash);
    for (const uint32_t start : starts) out.le32(start);
    for (const uint32_t end : ends) out.le32(end);
    write_frame(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::REQUEST_PARTS, out.written());
  };
  const auto expect_data = [&](uint32_t start, uint32_t end) {
    const std::optional<frame> data = read_frame(stranger.fd());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->opcode, emule_opcode::SENDING_PART);
    byte_reader in{bytes_of(data->payload)};
    in.skip(16);
    EXPECT_EQ(in.le32(), start);
    EXPECT_EQ(in.le32(), end);
    EXPECT_TRUE(data->payload.substr(24) == source.content.substr(start, end - start));
  };
  // The second block lies in the part that is not verified.
  request({0, static_cast<uint32_t>(P + 10), 0}, {20'000, static_cast<uint32_t>(P + 100), 0});
  expect_data(0, 16'384);
  expect_data(16'384, 20'000);
  request({30'000, 0, 0}, {31'000, 0, 0});
  expect_data(30'000, 31'000);
}

// Once the task's connect manager may take peers, a peer that connects to ask for our file becomes one of its
// sources too: it has the whole file, and the task ends with it, verified.
TEST_F(EmuleIncoming, DownloadsFromAPeerThatConnectsOnceTheConnectManagerTakesPeers) {
  serving_script source;
  make_shared_file(source, P + 400'000, 47);
  const uint32_t id = create_task("ed2k://|file|asked.bin|" + std::to_string(source.content.size()) + "|" +
                                  str2hex(source.file_hash) + "|/");
  on_core([&] {
    download_task* task = nullptr;
    ASSERT_EQ(tm_get_task_by_id(id, task), SUCCESS);
    task->connections.origin_only = false;
  });
  connecting_peer seed{listen_port};
  ASSERT_TRUE(seed.connected());
  std::jthread conversation{[&] {
    const std::optional<frame> answer =
        exchange(seed.fd(), EDONKEY_PROTOCOL, emule_opcode::HELLO, bytes_of(hello(0x0200007F)));
    if (!answer || answer->opcode != emule_opcode::HELLO_ANSWER) return;
    write_frame(seed.fd(), EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_REQUEST,
                bytes_of(with_empty_bitmap(source.file_hash)));
    source(seed.fd());
  }};
  EXPECT_TRUE(wait_until([&] {
    og_task_info info{};
    return og_get_task_info(id, &info) == SUCCESS && info.state == OG_TASK_SUCCESS;
  }));
  EXPECT_TRUE(read_file(folder / "asked.bin") == source.content);
  shutdown(seed.fd(), SHUT_RDWR);
}

TEST_F(EmuleIncoming, LetsGoOfPeersThatSayNoHelloOrWantAnotherFile) {
  const md4_digest unknown = md4_of(bytes_of("nothing of ours"));
  const struct {
    const char* name;
    bool greets;
  } peers[] = {{"no hello first", false}, {"a file that we do not fetch", true}};
  for (const auto& [name, greets] : peers) {
    SCOPED_TRACE(name);
    connecting_peer stranger{listen_port};
    ASSERT_TRUE(stranger.connected());
    if (greets) {
      const std::optional<frame> answer =
          exchange(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::HELLO, bytes_of(hello(0x0200007F)));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->opcode, emule_opcode::HELLO_ANSWER);
    }
    write_frame(stranger.fd(), EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_REQUEST,
                bytes_of(with_empty_bitmap(unknown)));
    std::string rest;
    errno = 0;
    EXPECT_FALSE(read_all(stranger.fd(), rest, 1));
    EXPECT_NE(errno, EAGAIN) << "closed, not left waiting";
  }
}

// A peer that queues us and drops the connection; it answers our reasks with a rank, and when we connect
// again it counts our hello.
TEST_F(EmuleIncoming, KeepsItsPlaceInAQueueOverUdpAndConnectsAgainOnceForgotten) {
  const md4_digest file_hash = md4_of(bytes_of("queued"));
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  const uint16_t udp_port = free_port();
  const sockaddr_in udp_address{
      .sin_family = AF_INET, .sin_port = htons(udp_port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&udp_address), sizeof udp_address), 0);
  const timeval patience{.tv_sec = 20, .tv_usec = 0};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::atomic<int> hellos{0};
  scripted_peer remote{[&](int fd) {
    while (const std::optional<frame> got = read_frame(fd)) {
      if (got->opcode == emule_opcode::HELLO) {
        if (++hellos > 1) return;
        write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, bytes_of(hello_answer(udp_port)));
      } else if (got->opcode == emule_opcode::SET_REQUESTED_FILE) {
        write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_STATUS,
                    byte_writer{}.bytes(file_hash).le16(0).written());
      } else if (got->opcode == emule_opcode::START_UPLOAD) {
        write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::QUEUE_RANK, byte_writer{}.le32(12).written());
        return;
      }
    }
  }};
  const uint32_t id = create_task("ed2k://|file|queued.bin|1000|" + str2hex(file_hash) + "|/");
  open_pipe(id, remote.port());
  ASSERT_TRUE(wait_until([&] { return remote.accepted() == 1 && state() == emule_pipe_state::QUEUED; }));
  ASSERT_TRUE(wait_until([&] {
    bool dropped = false;
    on_core([&] { dropped = !pipe->device; });
    return dropped;
  }));
  EXPECT_EQ(state(), emule_pipe_state::QUEUED);

  advance_clock(30s);
  std::array<uint8_t, 64> reask{};
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t got =
      recvfrom(udp, reask.data(), reask.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  ASSERT_EQ(got, 2 + 16 + 2 + 1 + 2) << "the reask of a peer of UDP version 4";
  EXPECT_EQ(reask[0], EMULE_PROTOCOL);
  EXPECT_EQ(reask[1], emule_opcode::REASK);
  EXPECT_TRUE(std::equal(file_hash.begin(), file_hash.end(), reask.begin() + 2));
  const std::array<uint8_t, 5> ack{EMULE_PROTOCOL, emule_opcode::REASK_ACK, 0x00, 4, 0};
  sendto(udp, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
  ASSERT_TRUE(wait_until([&] {
    uint32_t rank = 0;
    on_core([&] { rank = pipe->queue_rank; });
    return rank == 4;
  }));

  advance_clock(300s);
  EXPECT_TRUE(wait_until([&] { return hellos == 2; })) << "connected again";
  close(udp);
}

// A peer that cannot take connections is called, greeted, and answered once it names our file. A server
// that asks us to call an address is not followed, logged in or not: it could send us anywhere.
TEST_F(EmuleIncoming, CallsBackAPeerButNotWhereAServerSends) {
  serving_script source;
  make_shared_file(source, 2 * P, 41);
  scripted_peer remote{[&source](int fd) { source(fd); }};
  task_with_first_part(source, remote);

  std::atomic<bool> named{false};
  scripted_peer firewalled{[&](int fd) {
    const std::optional<frame> greeting = read_frame(fd);
    if (!greeting || greeting->opcode != emule_opcode::HELLO) return;
    write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, bytes_of(hello_answer()));
    write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_REQUEST,
                bytes_of(with_empty_bitmap(source.file_hash)));
    const std::optional<frame> name = read_frame(fd);
    named = name && name->opcode == emule_opcode::FILE_NAME_ANSWER;
  }};
  // Where a server would send us: a connection there would be open before ours to the firewalled peer.
  scripted_peer elsewhere{[](int /*fd*/) {}};
  constexpr uint8_t CALLBACK_REQUESTED = 0x35;
  const std::vector<uint8_t> request = byte_writer{}.le32(ka_htonl(0x7F000001)).le16(elsewhere.port()).take();
  on_core([&] {
    EXPECT_EQ(emule_server_recv_cmd(CALLBACK_REQUESTED, request), SUCCESS);
    ASSERT_EQ(emule_server_recv_cmd(0x40, byte_writer{}.le32(0x0A0B0C0D).written()), SUCCESS);
    EXPECT_EQ(emule_server_recv_cmd(CALLBACK_REQUESTED, request), SUCCESS);
    emule_call_peer_back({.port = ka_htons(firewalled.port()), .address = ka_htonl(0x7F000001)});
  });
  EXPECT_TRUE(wait_until([&] { return named.load(); }));
  EXPECT_EQ(elsewhere.accepted(), 0);
}

// We ask our server to have a firewalled source call us; its hello then reaches the pipe that waits for it,
// which says hello back and asks for the file. A firewalled source of another server, whose user hash is of
// another kind, is given up.
TEST_F(EmuleIncoming, ReachesAFirewalledSourceThroughOurServer) {
  temp_dir logs;
  const uint16_t server_port = free_port();
  child_process server{{find_program("node"), std::string{NODE_PEERS} + "/emule_server.js",
                        std::to_string(server_port), "plain", "0"},
                       {.output_path = logs / "server.log"}};
  ASSERT_TRUE(
      wait_until([&] { return read_file(logs / "server.log").find("listening") != std::string::npos; }));
  const uint32_t server_ip = ka_htonl(0x7F000001);
  on_core([&] {
    ASSERT_EQ(emule_server_start(), SUCCESS);
    ASSERT_EQ(emule_server_add({.ip = server_ip, .port = server_port}), SUCCESS);
    ASSERT_EQ(emule_try_connect_server(), SUCCESS);
  });
  ASSERT_TRUE(wait_until([&] {
    bool in = false;
    on_core([&] { in = emule_server_is_logged_in(); });
    return in;
  }));

  const md4_digest file_hash = md4_of(bytes_of("firewalled"));
  const uint32_t id = create_task("ed2k://|file|firewalled.bin|1000|" + str2hex(file_hash) + "|/");
  constexpr uint32_t LOW_ID = 0x42;
  on_core([&] {
    download_task* task = nullptr;
    ASSERT_EQ(tm_get_task_by_id(id, task), SUCCESS);
    peer.client_id = LOW_ID;
    peer.server_ip = server_ip;
    peer.server_port = server_port;
    interface.type = pipe_interface_type::emule;
    interface.functions = emule_pipe_function_table(as_emule(*task).data);
    pipe = emule_pipe_create(peer, as_emule(*task).data);
    pipe->interface = &interface;
    ASSERT_EQ(emule_pipe_open(*pipe), SUCCESS);

    emule_peer_resource elsewhere;
    elsewhere.client_id = LOW_ID;
    elsewhere.server_ip = ka_htonl(0x7F000002);
    elsewhere.user_hash[5] = 'M';
    const std::unique_ptr<emule_data_pipe> stranded = emule_pipe_create(elsewhere, as_emule(*task).data);
    EXPECT_EQ(emule_pipe_open(*stranded), FAILURE);
    emule_pipe_close(*stranded);
  });
  EXPECT_TRUE(
      wait_until([&] { return read_file(logs / "server.log").find("\"id\":66") != std::string::npos; }));

  connecting_peer source{listen_port};
  ASSERT_TRUE(source.connected());
  write_frame(source.fd(), EDONKEY_PROTOCOL, emule_opcode::HELLO,
              bytes_of(hello(LOW_ID, server_ip, server_port)));
  for (const uint8_t expected :
       {emule_opcode::HELLO_ANSWER, emule_opcode::FILE_NAME_REQUEST, emule_opcode::SET_REQUESTED_FILE}) {
    const std::optional<frame> got = read_frame(source.fd());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->opcode, expected);
  }
  EXPECT_EQ(state(), emule_pipe_state::CONNECTED);
}

}  // namespace
}  // namespace dravex::test
