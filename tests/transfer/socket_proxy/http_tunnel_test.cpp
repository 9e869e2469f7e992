// A socket made with socket_proxy_create_http_client carries its stream inside HTTP requests and responses.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/network.h"
#include "support/scripted_server.h"
#include "transfer/pipe_harness.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

class HttpTunnel : public testing::Test {
 protected:
  // Connects a tunnel socket to the server, on the loop.
  void connect(uint16_t port) {
    std::optional<result> connected;
    loop.run([&] {
      ASSERT_EQ(socket_proxy_create_http_client(socket, socket_type::STREAM), SUCCESS);
      socket_proxy_connect(socket, loopback_address(port), [&](result code) { connected = code; });
    });
    ASSERT_TRUE(loop.run_until([&] { return connected.has_value(); }));
    ASSERT_EQ(connected, SUCCESS);
  }

  result send(std::string_view text) {
    std::optional<result> sent;
    loop.run([&] { socket_proxy_send(socket, bytes_of(text), [&](result code) { sent = code; }); });
    EXPECT_TRUE(loop.run_until([&] { return sent.has_value(); }));
    return sent.value_or(NOT_IMPLEMENT);
  }

  // The bytes, or the error.
  std::pair<result, std::string> receive(size_t length) {
    std::optional<std::pair<result, std::string>> received;
    loop.run([&] {
      socket_proxy_recv(socket, length, [&](result code, std::span<const uint8_t> bytes) {
        received.emplace(code, std::string{text_of(bytes)});
      });
    });
    EXPECT_TRUE(loop.run_until([&] { return received.has_value(); }));
    return received.value_or(std::pair{NOT_IMPLEMENT, ""});
  }

  transfer_loop loop;
  proxy_socket socket;
};

TEST_F(HttpTunnel, CarriesAStreamBothWays) {
  scripted_server server{[](const scripted_request& asked) {
    return sized_reply(200, asked.method == "POST" ? "0123456789abcdef" : "WXYZ");
  }};
  connect(server.port());
  EXPECT_EQ(send("upstream bytes"), SUCCESS);
  EXPECT_EQ(receive(10), std::pair(SUCCESS, std::string{"0123456789"}));
  EXPECT_EQ(receive(6), std::pair(SUCCESS, std::string{"abcdef"}));  // from what came with the first
  EXPECT_EQ(receive(4), std::pair(SUCCESS, std::string{"WXYZ"}));    // asked for with a GET

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method + ' ' + requests[0].target, "POST /p2p/index.html");
  EXPECT_EQ(requests[0].body, "upstream bytes");
  EXPECT_EQ(requests[0].field("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[1].method, "GET");
  loop.run([&] { socket.close(); });
}

// The receive's callback is told, rather than left waiting.
TEST_F(HttpTunnel, ReportsAResponseThatItCannotFrame) {
  const std::string long_field = "X-Filler: " + std::string(200, 'f') + "\r\n";
  const std::pair<scripted_reply, result> replies[] = {
      {raw_reply(200, "", "no length"), INVALID_ARGUMENT},
      {sized_reply(200, "x", long_field), BUFFER_OVERFLOW},
  };
  for (const auto& [reply, error] : replies) {
    scripted_server server{[&reply = reply](auto&) { return reply; }};
    connect(server.port());
    EXPECT_EQ(receive(1).first, error);
    loop.run([&] { socket.close(); });
  }
}

}  // namespace
}  // namespace dravex::test
