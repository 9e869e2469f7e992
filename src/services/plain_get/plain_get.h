// One plain HTTP GET of a small text: the request goes out as given, and the body comes back whole once the
// server has sent its length or closed. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

// SUCCESS with the body; any other outcome has none.
using plain_get_callback = std::function<void(result outcome, std::string_view body)>;

class plain_get {
 public:
  // A body beyond `max_body` bytes fails the request. The callback runs once, never from inside start.
  result start(std::string_view host, uint16_t port, std::string request, size_t max_body,
               plain_get_callback callback);

  // No callback comes after it.
  void cancel() { socket_.close(); }

 private:
  void receive();
  void on_bytes(result code, std::span<const uint8_t> bytes);
  void finish(result outcome, std::string_view body);

  proxy_socket socket_;
  std::string request_;
  std::vector<uint8_t> received_;
  size_t max_body_ = 0;
  plain_get_callback callback_;
};

}  // namespace dravex
