// Command proxies against a server whose AES is OpenSSL's.

#include "services/cmd_proxy/cmd_proxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/asyn_frame/event_loop.h"
#include "platform/bytes.h"
#include "services/openssl_framing.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

constexpr uint32_t ENCIPHERED = CMD_PROXY_ENCIPHER;
constexpr uint32_t WRAPPED_AND_ENCIPHERED = CMD_PROXY_HTTP_WRAP | CMD_PROXY_ENCIPHER;

// One connection at a time: reads a command, and answers what the reply function makes of it.
class command_server {
 public:
  using replier = std::function<std::string(const std::string& command)>;

  command_server(uint32_t flags, replier reply) : flags_{flags}, reply_{std::move(reply)} {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
    thread_ = std::jthread{[this] { serve(); }};
  }
  ~command_server() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
  }

  [[nodiscard]] uint16_t port() const { return port_; }
  std::vector<std::string> commands;  // as they arrived, before any deciphering

 private:
  bool read_exactly(int connection, std::string& into, size_t length) {
    while (into.size() < length) {
      char chunk[4096];
      const ssize_t got = ::read(connection, chunk, std::min(sizeof chunk, length - into.size()));
      if (got <= 0) return false;
      into.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  bool read_command(int connection, std::string& command) {
    std::string head;
    if (flags_ & CMD_PROXY_HTTP_WRAP) {
      while (!head.ends_with("\r\n\r\n")) {
        if (!read_exactly(connection, head, head.size() + 1)) return false;
      }
      const size_t field = head.find("Content-Length: ");
      return read_exactly(connection, command, std::stoul(head.substr(field + 16)));
    }
    if (!read_exactly(connection, command, 12)) return false;
    const uint32_t rest = static_cast<uint8_t>(command[8]) | static_cast<uint8_t>(command[9]) << 8;
    return read_exactly(connection, command, 12 + rest);
  }

  void serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    for (std::string command; read_command(connection, command); command.clear()) {
      commands.push_back(command);
      const std::string answer = reply_(command);
      if (::write(connection, answer.data(), answer.size()) < 0) break;
    }
    close(connection);
  }

  uint32_t flags_;
  replier reply_;
  int listener_;
  uint16_t port_ = 0;
  std::jthread thread_;
};

std::string http_head(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class CmdProxy : public testing::Test {
 protected:
  uint32_t create(uint16_t port, uint32_t flags) {
    uint32_t id = 0;
    loop.run([&] { EXPECT_EQ(pm_create_cmd_proxy(htonl(INADDR_LOOPBACK), port, flags, id), SUCCESS); });
    return id;
  }

  void send(uint32_t id, std::string_view command) {
    loop.run([&] { EXPECT_EQ(pm_cmd_proxy_send(id, bytes_of(command)), SUCCESS); });
  }

  // Waits for a reply, or for the proxy to fail.
  cmd_proxy_info wait_for_reply(uint32_t id) {
    cmd_proxy_info info;
    EXPECT_TRUE(loop.run_until([&] {
      EXPECT_EQ(pm_cmd_proxy_get_info(id, info), SUCCESS);
      return info.reply_length != 0 || info.error != SUCCESS;
    }));
    return info;
  }

  std::string collect(uint32_t id) {
    const cmd_proxy_info info = wait_for_reply(id);
    std::string reply(info.reply_length, '\0');
    loop.run([&] {
      EXPECT_EQ(pm_cmd_proxy_get_recv_info(id, info.reply_id,
                                           std::span{reinterpret_cast<uint8_t*>(reply.data()), reply.size()}),
                SUCCESS);
    });
    return reply;
  }

  running_loop loop{{.with_reactors = true, .init = init_socket_proxy_module, .uninit = [] {
                       uninit_cmd_proxy_module();
                       uninit_socket_proxy_module();
                     }}};
};

TEST_F(CmdProxy, ExchangesEncipheredCommandsWithAnOpenSslServer) {
  for (const uint32_t flags : {ENCIPHERED, WRAPPED_AND_ENCIPHERED}) {
    SCOPED_TRACE(flags);
    // Two replies for each command, in one write.
    command_server server{flags, [flags](const std::string& command) {
                            const std::optional<std::string> plain = openssl_decipher(command);
                            std::string answer;
                            for (const std::string_view body : {"first reply", "second reply"}) {
                              const std::string reply = openssl_encipher(
                                  hub_packet(1, std::string{body} + " to " + plain.value_or("?").substr(12)));
                              answer += (flags & CMD_PROXY_HTTP_WRAP ? http_head(reply.size()) : "") + reply;
                            }
                            return answer;
                          }};
    const uint32_t id = create(server.port(), flags);
    send(id, hub_packet(5, "hello"));
    EXPECT_EQ(collect(id).substr(12), "first reply to hello");
    EXPECT_EQ(collect(id).substr(12), "second reply to hello");
    ASSERT_EQ(server.commands.size(), 1U);
    EXPECT_EQ(server.commands[0].size(), 12U + 16U);
    loop.run([&] { EXPECT_EQ(pm_cmd_proxy_close(id), SUCCESS); });
  }
}

// A reply that cannot be read fails the proxy with an error, and what waits stays unsent.
TEST_F(CmdProxy, FailsOnRepliesThatCannotBeRead) {
  const struct {
    std::string_view name;
    std::string reply;
  } cases[] = {
      {"a bare prefix", hub_packet(1, "").substr(0, 12)},
      {"a broken padding", openssl_encipher(hub_packet(1, "body"), true)},
      {"a reply of a mebibyte", hub_packet(1, "").substr(0, 8) + std::string{"\x00\x00\x10\x00", 4}},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    command_server server{ENCIPHERED, [&reply = reply](const std::string&) { return reply; }};
    const uint32_t id = create(server.port(), ENCIPHERED);
    send(id, hub_packet(5, "hello"));
    const cmd_proxy_info info = wait_for_reply(id);
    EXPECT_NE(info.error, SUCCESS);
    EXPECT_EQ(info.reply_length, 0U);
    loop.run([&] { EXPECT_EQ(pm_cmd_proxy_close(id), SUCCESS); });
  }
}

TEST_F(CmdProxy, RefusesTheFiftySecondWaitingCommand) {
  uint32_t id = 0;
  loop.run([&] {
    ASSERT_EQ(pm_create_cmd_proxy_by_domain("a.name.invalid", 9, ENCIPHERED, id), SUCCESS);
    const std::string command = hub_packet(1, "x");
    for (int queued = 0; queued < 51; ++queued) EXPECT_EQ(pm_cmd_proxy_send(id, bytes_of(command)), SUCCESS);
    EXPECT_EQ(pm_cmd_proxy_send(id, bytes_of(command)), CMD_PROXY_QUEUE_FULL);
    EXPECT_EQ(pm_cmd_proxy_close(id), SUCCESS);
    EXPECT_EQ(pm_cmd_proxy_close(id), CMD_PROXY_NOT_FOUND);
    EXPECT_EQ(pm_create_cmd_proxy_by_domain(std::string(129, 'h'), 9, 0, id), CMD_PROXY_HOST_TOO_LONG);
  });
}

}  // namespace
}  // namespace dravex::test
