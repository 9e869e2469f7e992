// A TCP socket that listens on 127.0.0.1 and that the test drives itself: it takes one connection, and sends
// or reads on it only when the test says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravex::test {

class loopback_listener {
 public:
  loopback_listener();
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;
  ~loopback_listener();

  [[nodiscard]] uint16_t port() const { return port_; }

  // On the connection, which is taken first if it has not been.
  void send(std::string_view bytes);
  // Up to `count` bytes, fewer when the peer closes or says nothing for a minute.
  [[nodiscard]] std::string read(size_t count);

 private:
  // -1 when nobody has connected within a minute.
  int connection();

  int listener_;
  int peer_ = -1;
  uint16_t port_ = 0;
};

}  // namespace dravex::test
