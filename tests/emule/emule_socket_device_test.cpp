// The eMule socket device: exact receives over TCP, what an owner hears when a connection fails or closes,
// owners that destroy their device from its own callbacks, the obfuscation handshake, and the module's UDP
// socket and listener.
#include "emule/emule_socket_device.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emule/emule_module.h"
#include "emule/emule_udp_device.h"
#include "platform/bytes.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

// A descriptor of the test's own side of a connection.
class raw_socket {
 public:
  explicit raw_socket(int type) : fd_{socket(AF_INET, type, 0)} {}
  raw_socket(const raw_socket&) = delete;
  raw_socket& operator=(const raw_socket&) = delete;
  ~raw_socket() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

sockaddr_in address_of(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(host)}};
}

// Listens on a free loopback port.
struct raw_listener {
  raw_listener() {
    const sockaddr_in address = address_of(port);
    EXPECT_EQ(bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(socket.fd(), 1), 0);
  }
  int accept_one() { return accept(socket.fd(), nullptr, nullptr); }

  uint16_t port = free_port();
  raw_socket socket{SOCK_STREAM};
};

std::string read_exactly(int fd, size_t length) {
  std::string bytes(length, '\0');
  for (size_t done = 0; done < length;) {
    const ssize_t got = read(fd, bytes.data() + done, length - done);
    if (got <= 0) return bytes.substr(0, done);
    done += static_cast<size_t>(got);
  }
  return bytes;
}

// What the owner heard, in order.
struct journal {
  std::vector<std::string> events;
  std::string received;

  emule_socket_device_callbacks callbacks() {
    return {
        .connected = [this](result code) { events.push_back("connected " + std::to_string(code)); },
        .sent =
            [this](std::vector<uint8_t> message, result code) {
              events.push_back("sent " + std::string{text_of(message)} + " " + std::to_string(code));
            },
        .received_command =
            [this](std::span<const uint8_t> bytes, result code) {
              received += text_of(bytes);
              events.push_back("command " + std::to_string(code));
            },
        .received_data =
            [this](std::span<const uint8_t> bytes, result code) {
              received += text_of(bytes);
              events.push_back("data " + std::to_string(code));
            },
        .closed = [this] { events.push_back("closed"); },
        .error = [this](result code) { events.push_back("error " + std::to_string(code)); },
    };
  }
  [[nodiscard]] bool heard(const std::string& event) const { return std::ranges::count(events, event) > 0; }
};

std::vector<uint8_t> message_of(std::string_view text) {
  const auto bytes = bytes_of(text);
  return {bytes.begin(), bytes.end()};
}

class EmuleSocketDevice : public ::testing::Test {
 protected:
  void create(emule_transport_kind kind = emule_transport_kind::TCP,
              std::unique_ptr<emule_stream_cipher> cipher = nullptr) {
    loop.run([&] {
      ASSERT_EQ(emule_socket_device_create(device, kind, std::move(cipher), heard.callbacks()), SUCCESS);
    });
  }
  void connect_to(uint16_t port) {
    loop.run([&] { ASSERT_EQ(emule_socket_device_connect(*device, loopback_address(port)), SUCCESS); });
  }
  void TearDown() override {
    loop.run([&] { emule_socket_device_destroy(device); });
  }

  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
  emule_socket_device_ptr device;
  journal heard;
};

TEST_F(EmuleSocketDevice, ReceivesExactlyWhatIsAskedForOverTcp) {
  raw_listener server;
  create();
  connect_to(server.port);
  raw_socket peer{SOCK_STREAM};
  peer.reset(server.accept_one());
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("connected 0"); }));

  loop.run([&] { ASSERT_EQ(emule_socket_device_send(*device, message_of("hello")), SUCCESS); });
  EXPECT_EQ(read_exactly(peer.fd(), 5), "hello");
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("sent hello 0"); }));

  ASSERT_EQ(write(peer.fd(), "0123456789", 10), 10);
  loop.run([&] { ASSERT_EQ(emule_socket_device_recv(*device, 6, false), SUCCESS); });
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("command 0"); }));
  loop.run([&] {
    EXPECT_EQ(heard.received, "012345");
    ASSERT_EQ(emule_socket_device_recv(*device, 4, true), SUCCESS);
  });
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("data 0"); }));
  loop.run([&] { EXPECT_EQ(heard.received, "0123456789"); });
}

TEST_F(EmuleSocketDevice, CancelsAPendingReceiveOnCloseWithoutCallingItAnError) {
  raw_listener server;
  create();
  connect_to(server.port);
  raw_socket peer{SOCK_STREAM};
  peer.reset(server.accept_one());
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("connected 0"); }));
  loop.run([&] {
    ASSERT_EQ(emule_socket_device_recv(*device, 10, false), SUCCESS);
    emule_socket_device_close(*device);
    EXPECT_EQ(emule_socket_device_send(*device, message_of("late")), SOCKET_CLOSED);
  });
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("closed"); }));
  loop.run([&] {
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"connected 0", "command " + std::to_string(CANCELLED), "closed"}));
  });
}

TEST_F(EmuleSocketDevice, ReportsAFailedConnectionToBothCallbacks) {
  uint16_t closed = 0;
  {
    raw_listener gone;
    closed = gone.port;
  }
  create();
  connect_to(closed);
  ASSERT_TRUE(loop.run_until([&] { return heard.events.size() >= 2; }));
  loop.run([&] {
    ASSERT_EQ(heard.events.size(), 2U);
    EXPECT_TRUE(heard.events[0].starts_with("connected ") && heard.events[0] != "connected 0");
    EXPECT_EQ(heard.events[1].substr(6), heard.events[0].substr(10)) << "the error is the connect's";
  });
}

TEST_F(EmuleSocketDevice, MayBeDestroyedByItsOwnerFromInsideACallback) {
  raw_listener server;
  emule_socket_device_callbacks callbacks = heard.callbacks();
  // The owner lets go of its device when the peer hangs up; no error callback may reach the freed device.
  callbacks.received_command = [&](std::span<const uint8_t>, result code) {
    heard.events.push_back("command " + std::to_string(code));
    emule_socket_device_destroy(device);
  };
  loop.run([&] {
    ASSERT_EQ(emule_socket_device_create(device, emule_transport_kind::TCP, nullptr, callbacks), SUCCESS);
  });
  connect_to(server.port);
  raw_socket peer{SOCK_STREAM};
  peer.reset(server.accept_one());
  ASSERT_TRUE(loop.run_until([&] { return heard.heard("connected 0"); }));
  loop.run([&] { ASSERT_EQ(emule_socket_device_recv(*device, 6, false), SUCCESS); });
  peer.reset(-1);
  ASSERT_TRUE(loop.run_until([&] { return device == nullptr; }));
  loop.run([&] {
    ASSERT_EQ(heard.events.size(), 2U);
    EXPECT_NE(heard.events[1], "command 0");
  });
}

// A transport that the test completes by hand, standing in for the reliable UDP transport.
struct hand_transport final : emule_transport {
  explicit hand_transport(emule_socket_device& owner, std::vector<std::string>& log)
      : device{owner}, calls{log} {}
  result connect(ka_sockaddr, const md4_digest& user_hash) override {
    calls.push_back("connect " + std::to_string(user_hash[0]));
    return SUCCESS;
  }
  result send(std::span<const uint8_t> message) override {
    calls.push_back("send " + std::string{text_of(message)});
    return SUCCESS;
  }
  result recv(size_t length) override {
    calls.push_back("recv " + std::to_string(length));
    return SUCCESS;
  }
  void close() override { calls.push_back("close"); }

  emule_socket_device& device;
  std::vector<std::string>& calls;
};

// An obfuscation that shifts every byte by one, with a server answer that names its padding's length.
struct shifting_cipher final : emule_stream_cipher {
  result opening(std::vector<uint8_t>& message) override {
    message = message_of("open");
    return SUCCESS;
  }
  result take_server_key(std::span<const uint8_t> answer, size_t& padding) override {
    padding = answer[0];
    return SUCCESS;
  }
  result take_padding(std::span<uint8_t> padding, std::vector<uint8_t>& answer) override {
    answer = message_of("answer" + std::to_string(padding.size()));
    return SUCCESS;
  }
  void encipher(std::span<uint8_t> bytes) override {
    for (uint8_t& byte : bytes) ++byte;
  }
  void decipher(std::span<uint8_t> bytes) override {
    for (uint8_t& byte : bytes) --byte;
  }
};

class EmuleSocketDeviceByHand : public EmuleSocketDevice {
 protected:
  void SetUp() override {
    emule_set_udt_transport_factory(
        [this](emule_socket_device& owner, std::unique_ptr<emule_transport>& made) {
          auto transport = std::make_unique<hand_transport>(owner, calls);
          by_hand = transport.get();
          made = std::move(transport);
          return SUCCESS;
        });
  }
  void TearDown() override {
    EmuleSocketDevice::TearDown();
    emule_set_udt_transport_factory({});
  }

  std::vector<std::string> calls;
  hand_transport* by_hand = nullptr;
};

TEST_F(EmuleSocketDevice, RefusesTheReliableUdpTransportUntilThereIsOne) {
  loop.run([&] {
    EXPECT_EQ(emule_socket_device_create(device, emule_transport_kind::UDT, nullptr, heard.callbacks()),
              NOT_IMPLEMENT);
    EXPECT_EQ(device, nullptr);
  });
}

TEST_F(EmuleSocketDeviceByHand, DeliversOnlyWhatWasAskedFor) {
  create(emule_transport_kind::UDT);
  loop.run([&] {
    md4_digest user{};
    user[0] = 7;
    ASSERT_EQ(emule_socket_device_connect(*device, {}, user), SUCCESS);
    emule_socket_device_recv_callback(*device, bytes_of("stray"), SUCCESS);
    ASSERT_EQ(emule_socket_device_recv(*device, 3, false), SUCCESS);
    EXPECT_EQ(emule_socket_device_recv(*device, 3, false), FAILURE) << "one receive at a time";
    emule_socket_device_recv_callback(*device, bytes_of("abc"), SUCCESS);
    emule_socket_device_recv_callback(*device, bytes_of("def"), SUCCESS);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"connect 7", "recv 3"}));
  EXPECT_EQ(heard.received, "abc");
  EXPECT_EQ(heard.events, (std::vector<std::string>{"command 0"}));
}

TEST_F(EmuleSocketDeviceByHand, RunsTheObfuscationBeforeTheOwnerHearsOfTheConnection) {
  for (const uint8_t padding : {uint8_t{0}, uint8_t{5}}) {
    SCOPED_TRACE(int{padding});
    calls.clear();
    heard = {};
    create(emule_transport_kind::UDT, std::make_unique<shifting_cipher>());
    loop.run([&] {
      emule_socket_device_connect_callback(*device, SUCCESS);
      EXPECT_TRUE(heard.events.empty());
      std::string key(emule_stream_cipher::SERVER_KEY_BYTES, 'k');
      key[0] = static_cast<char>(padding);
      emule_socket_device_recv_callback(*device, bytes_of(key), SUCCESS);
      if (padding != 0) emule_socket_device_recv_callback(*device, bytes_of("ppppp"), SUCCESS);
      emule_socket_device_send_callback(*device, SUCCESS);
      emule_socket_device_send_callback(*device, SUCCESS);
      EXPECT_EQ(heard.events, (std::vector<std::string>{"connected 0"})) << "handshake sends stay our own";

      ASSERT_EQ(emule_socket_device_send(*device, message_of("abc")), SUCCESS);
      ASSERT_EQ(emule_socket_device_recv(*device, 3, true), SUCCESS);
      emule_socket_device_recv_callback(*device, bytes_of("bcd"), SUCCESS);
      EXPECT_EQ(heard.received, "abc");
    });
    std::vector<std::string> expected{"send open", "recv 103"};
    if (padding != 0) expected.emplace_back("recv 5");
    for (const char* step : {"send answer", "send bcd", "recv 3"}) expected.emplace_back(step);
    expected[padding != 0 ? 3 : 2] += std::to_string(padding);
    EXPECT_EQ(calls, expected);
  }
}

class EmuleSockets : public ::testing::Test {
 protected:
  void TearDown() override {
    loop.run([] {
      emule_close_udp_device();
      emule_close_acceptor();
      for (const auto kind :
           {emule_datagram_kind::PEER, emule_datagram_kind::UDT, emule_datagram_kind::SERVER})
        emule_set_datagram_handler(kind, {});
    });
  }
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
};

TEST_F(EmuleSockets, RouteDatagramsByTheirFirstByteFromAPortOfTheirOwn) {
  const uint16_t taken = free_port();
  raw_socket holder{SOCK_DGRAM};
  const sockaddr_in held = address_of(taken, INADDR_ANY);
  ASSERT_EQ(bind(holder.fd(), reinterpret_cast<const sockaddr*>(&held), sizeof held), 0);

  std::vector<std::string> routed;
  loop.run([&] {
    for (const auto kind :
         {emule_datagram_kind::PEER, emule_datagram_kind::UDT, emule_datagram_kind::SERVER}) {
      emule_set_datagram_handler(kind, [&routed, kind](std::span<const uint8_t> datagram, ka_sockaddr from) {
        EXPECT_EQ(from.address, ka_htonl(INADDR_LOOPBACK));
        routed.push_back(std::to_string(static_cast<int>(kind)) + ":" + std::string{text_of(datagram)});
      });
    }
    ASSERT_EQ(emule_create_udp_device(taken), SUCCESS);
    emule_udp_recvfrom();
  });
  uint16_t bound = 0;
  loop.run([&] { bound = emule_get_local_peer().udp_port; });
  EXPECT_NE(bound, taken) << "the port was taken";

  raw_socket sender{SOCK_DGRAM};
  const sockaddr_in to = address_of(bound);
  for (const std::string& datagram : {std::string{"\xC5peer"}, std::string{}, std::string{"\x01odd"},
                                      std::string{"\xF1udt"}, std::string{"\xE3server"}}) {
    ASSERT_EQ(sendto(sender.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  ASSERT_TRUE(loop.run_until([&] { return routed.size() >= 3; }));
  loop.run([&] { EXPECT_EQ(routed, (std::vector<std::string>{"197:peer", "241:\xF1udt", "227:server"})); });
}

TEST_F(EmuleSockets, ListenerLetsGoOfWhatItTakesAndReportsAFailedBind) {
  const uint16_t port = free_port();
  loop.run([&] {
    EXPECT_NE(emule_create_acceptor({.port = ka_htons(port), .address = ka_inet_addr("192.0.2.1")}), SUCCESS);
    EXPECT_FALSE(emule_acceptor_is_open());
    ASSERT_EQ(emule_create_acceptor({.port = ka_htons(port), .address = 0}), SUCCESS);
    EXPECT_EQ(emule_get_local_peer().tcp_port, port);
  });
  for (int connection = 0; connection < 2; ++connection) {
    raw_socket client{SOCK_STREAM};
    const sockaddr_in to = address_of(port);
    ASSERT_EQ(connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    char byte = 0;
    EXPECT_EQ(read(client.fd(), &byte, 1), 0) << "closed by the listener";
  }
}

}  // namespace
}  // namespace dravex::test
