// Two hosts of ours, each on a UDP socket of its own, find each other through a NAT server written in Node
// and move a stream of known bytes through its relay, which drops, duplicates and reorders them.

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emule/emule_udt.h"
#include "platform/codecs/byte_buffer.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

// Checks that a long stream arrives intact over real loopback sockets and a lossy relay, even when
// the reader stops midway. Two endpoints register with the relay, connect to each other by hash,
// and then drive themselves from callbacks: a finished send posts the next chunk, and a delivery
// is compared with the expected pattern before the next read is posted. Once the endpoints are
// built, the test body reaches their state through loop.run and loop.run_until.
constexpr size_t STREAM_BYTES = 5'000'000;
constexpr size_t CHUNK = 64 * 1024;
constexpr size_t READ = 10'000;
constexpr size_t PAUSE_AT = 1'000'000;
constexpr int RECEIVES_POSTED = 8;

// The second term shifts the pattern every 251 bytes, so data displaced by 256 does not look
// right: position 44 gives 308, kept as 52, while position 300 gives 2100 + 1, kept as 53.
uint8_t byte_at(size_t position) {
  return static_cast<uint8_t>(position * 7 + position / 251);
}

// One host: its socket, its devices' state, and the end of the stream it plays.
class endpoint final : public emule_udt_events {
 public:
  endpoint(uint8_t mark, bool sends) : sends_{sends} { host.local_hash.fill(mark); }

  result open(uint16_t nat_port) {
    DRAVEX_TRY(socket_proxy_create(socket_, socket_type::DATAGRAM));
    ka_sockaddr local = loopback_address(free_port());
    DRAVEX_TRY(socket_proxy_bind(socket_, local));
    // Reports success whatever the socket does later; a datagram lost here is left to the
    // transport to resend.
    host.send_to = [this](std::vector<uint8_t> bytes, ka_sockaddr to) {
      socket_proxy_sendto(socket_, bytes, to, [](result) {});
      return SUCCESS;
    };
    // Each posted receive posts its successor, so this many stay outstanding until the socket
    // closes.
    for (int i = 0; i < RECEIVES_POSTED; ++i) receive();
    emule_nat_server_init(host);
    host.nat.address = ka_inet_addr("127.0.0.1");
    host.nat.port = nat_port;
    return emule_nat_server_register(host);
  }

  result connect(const md4_digest& peer) {
    device = emule_udt_device_create(host, *this);
    return emule_udt_device_connect(*device, peer);
  }

  void resume() {
    paused_ = false;
    read_more();
  }

  void close() {
    if (device) emule_udt_device_close(*device);
    device.reset();
    host.nat.timer.cancel();
    socket_.close();
  }

  void on_connect(result code) override {
    connected = code;
    if (code != SUCCESS) return;
    if (sends_) return send_more();
    read_more();
  }
  // One chunk is outstanding at a time: the next is built only when the device reports the last
  // one sent, and a failed or cancelled send ends the chain.
  void on_send(std::vector<uint8_t> /*data*/, result code) override {
    if (code == SUCCESS) send_more();
  }
  void on_recv(std::vector<uint8_t> data, bool /*data_flag*/, result code) override {
    if (code != SUCCESS) return;
    // A mismatch latches intact to false, while received still counts every byte.
    for (const uint8_t byte : data) intact = intact && byte == byte_at(received++);
    // received stays above PAUSE_AT after the resume, so without paused_once_ each later delivery
    // would pause the reader again.
    if (received >= PAUSE_AT && !paused_once_) {
      paused_once_ = true;
      paused_ = true;
      return;
    }
    read_more();
  }
  void on_close() override {}
  void on_error(result /*code*/) override {}

  emule_udt_host host;
  std::unique_ptr<emule_udt_device> device;
  std::optional<result> connected;
  size_t received = 0;
  bool intact = true;

 private:
  void receive() {
    socket_proxy_recvfrom(socket_, 2048,
                          [this](result code, std::span<const uint8_t> datagram, ka_sockaddr from) {
                            if (code == SUCCESS && !datagram.empty() && datagram[0] == UDT_PROTOCOL) {
                              ignore_result(emule_recv_udt_cmd(host, datagram, from));
                            }
                            // This check ends the chain of receives after close().
                            if (socket_.is_open()) receive();
                          });
  }

  void send_more() {
    if (sent_ == STREAM_BYTES) return;
    // 5,000,000 bytes make 76 full chunks and a last one of 19,264.
    std::vector<uint8_t> chunk(std::min(CHUNK, STREAM_BYTES - sent_));
    for (uint8_t& byte : chunk) byte = byte_at(sent_++);
    ignore_result(emule_udt_device_send(*device, std::move(chunk)));
  }

  void read_more() {
    if (paused_ || received == STREAM_BYTES) return;
    // Never asks for more than the stream still holds, as a read past its end could not be filled.
    ignore_result(emule_udt_device_recv(*device, std::min(READ, STREAM_BYTES - received), true));
  }

  bool sends_;
  bool paused_ = false;
  bool paused_once_ = false;
  size_t sent_ = 0;
  proxy_socket socket_;
};

TEST(EmuleUdtStream, CarriesFiveMegabytesThroughABadRelayAndAPausedReader) {
  temp_dir dir;
  const uint16_t nat_port = free_port();
  child_process relay{
      {find_program("node"), std::string{NODE_PEERS} + "/emule_nat.js", std::to_string(nat_port),
       std::to_string(free_port()), std::to_string(free_port()), "3", "2", "5"},
      {.output_path = dir / "relay.log"}};
  // A datagram sent before the relay is listening would be lost.
  ASSERT_TRUE(
      wait_until([&] { return read_file(dir / "relay.log").find("listening") != std::string::npos; }));

  running_loop loop{{.with_reactors = true,
                     .init = [] { return init_socket_proxy_module(); },
                     .uninit = [] { uninit_socket_proxy_module(); }}};
  endpoint writer{0xAA, true};
  endpoint reader{0xBB, false};
  loop.run([&] {
    ASSERT_EQ(writer.open(nat_port), SUCCESS);
    ASSERT_EQ(reader.open(nat_port), SUCCESS);
  });
  // Both hosts must be known to the relay before either asks for the other by hash.
  ASSERT_TRUE(loop.run_until([&] { return writer.host.nat.registered && reader.host.nat.registered; }));

  loop.run([&] {
    ASSERT_EQ(writer.connect(reader.host.local_hash), SUCCESS);
    // A stranger's word that the peer cannot be found changes nothing.
    byte_writer forged;
    forged.u8(0).bytes(reader.host.local_hash);
    // The forged sender has the server's address and differs only in its port.
    ASSERT_EQ(emule_recv_udt_cmd(writer.host, emule_udt_packet(udt_opcode::NAT_FAILED, forged.written()),
                                 loopback_address(static_cast<uint16_t>(nat_port + 1))),
              SUCCESS);
    ASSERT_EQ(reader.connect(writer.host.local_hash), SUCCESS);
  });
  ASSERT_TRUE(loop.run_until([&] { return writer.connected && reader.connected; }));
  loop.run([&] {
    ASSERT_EQ(writer.connected, SUCCESS);
    ASSERT_EQ(reader.connected, SUCCESS);
  });

  // The reader stops taking bytes until the writer has filled its window and can only probe.
  ASSERT_TRUE(loop.run_until([&] {
    // With no read posted, arriving segments pile up in held and the advertised window shrinks to
    // zero.
    return reader.received >= PAUSE_AT && writer.device->send_queue->peer_window == 0 &&
           reader.device->recv_queue->held.size() > 64;
  }));
  loop.run([&] { reader.resume(); });
  ASSERT_TRUE(wait_until([&] {
    bool done = false;
    // A wrong byte also ends the wait, so corruption fails at once instead of as a timeout.
    loop.run([&] { done = reader.received == STREAM_BYTES || !reader.intact; });
    return done;
  }));
  loop.run([&] {
    EXPECT_TRUE(reader.intact);
    EXPECT_EQ(reader.received, STREAM_BYTES);
    writer.close();
    reader.close();
  });
  // The relay did what it was asked to: the stream survived losses, copies and reordering.
  EXPECT_TRUE(wait_until([&] {
    const std::string log = read_file(dir / "relay.log");
    // Each counter must start with a nonzero digit, so a relay that skipped one kind of damage
    // does not match.
    return std::regex_search(log,
                             std::regex{R"("dropped":[1-9]\d*,"duplicated":[1-9]\d*,"reordered":[1-9])"});
  }));
  EXPECT_EQ(read_file(dir / "relay.log").find("unknown target"), std::string::npos);
}

}  // namespace
}  // namespace dravex::test
