/*
 * Listens on a port that the system picks and takes a single peer, at the first send() or read().
 * Both get it from connection(), and each wait is bounded, so a silent peer ends in a failed
 * expectation or a short answer, not in a hang.
 */
#include "support/loopback_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

constexpr int LIMIT_MS = 60'000;

// Also true when the peer has closed; the recv that follows then returns 0 and ends the loop in
// read().
bool is_readable(int socket) {
  pollfd ready{.fd = socket, .events = POLLIN, .revents = 0};
  return poll(&ready, 1, LIMIT_MS) == 1;
}

}  // namespace

loopback_listener::loopback_listener() : listener_{socket(AF_INET, SOCK_STREAM, 0)} {
  // Port 0 lets the system choose; getsockname below reads the choice back.
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t length = sizeof address;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket calls take the generic address
  EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(listen(listener_, 4), 0);
  EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  port_ = ntohs(address.sin_port);
}

loopback_listener::~loopback_listener() {
  if (peer_ >= 0) close(peer_);
  close(listener_);
}

int loopback_listener::connection() {
  // A client can connect before this runs, because the system completes connections in the
  // backlog.
  if (peer_ < 0 && is_readable(listener_)) peer_ = accept(listener_, nullptr, nullptr);
  return peer_;
}

void loopback_listener::send(std::string_view bytes) {
  const int peer = connection();
  ASSERT_GE(peer, 0) << "nobody connected";
  // Without MSG_NOSIGNAL, a peer that has closed would end the test program by SIGPIPE.
  EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string loopback_listener::read(size_t count) {
  std::string bytes;
  const int peer = connection();
  std::array<char, 256> buffer{};
  while (peer >= 0 && bytes.size() < count && is_readable(peer)) {
    // Never takes more than was asked for: of 300 bytes, at most 256 and then the rest, and later
    // bytes stay in the socket.
    const ssize_t got = recv(peer, buffer.data(), std::min(buffer.size(), count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace dravex::test
