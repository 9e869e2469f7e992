// What the socket layer tells its callers when an operation cannot even be started.

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/network.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

using operation_start = std::function<void(proxy_socket&, socket_callback)>;

// The test's own thread runs no loop, so nothing that it starts could ever be called back later.
TEST(SocketLayer, CallsBackAtOnceWhereNoLoopCouldCallBackLater) {
  const std::pair<const char*, operation_start> operations[] = {
      {"connect",
       [](proxy_socket& socket, socket_callback done) {
         socket_proxy_connect(socket, loopback_address(1), std::move(done));
       }},
      {"connect by name",
       [](proxy_socket& socket, socket_callback done) {
         EXPECT_EQ(socket_proxy_connect_by_domain(socket, "name.invalid", 1, std::move(done)), SUCCESS);
       }},
      {"send", [](proxy_socket& socket,
                  socket_callback done) { socket_proxy_send(socket, bytes_of("x"), std::move(done)); }},
      {"receive",
       [](proxy_socket& socket, socket_callback done) {
         socket_proxy_uncomplete_recv(socket, 1, [done = std::move(done)](result code, auto) { done(code); });
       }},
  };
  for (const auto& [name, start] : operations) {
    SCOPED_TRACE(name);
    proxy_socket socket;
    ASSERT_EQ(socket_proxy_create(socket, socket_type::STREAM), SUCCESS);
    std::optional<result> outcome;
    start(socket, [&](result code) { outcome = code; });
    EXPECT_EQ(outcome, FAILURE);
  }
}

}  // namespace
}  // namespace dravex::test
