// The TCP connection to an index server, obfuscated when it is given an encryptor: it runs the handshake
// before it reports the connection, and then passes every byte both ways through the encryptor's streams.
// Core thread only. A failure is reported once, through `failed`; the owner then closes or destroys the link,
// which may happen inside any of its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "emule/emule_obfuscation.h"
#include "platform/os/address.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

struct emule_server_link_events {
  std::function<void()> connected;
  std::function<void(std::span<const uint8_t> received)> received;  // exactly the length asked for
  std::function<void(result code)> failed;
};

class emule_server_link {
 public:
  emule_server_link(emule_server_link_events events, emule_server_encryptor* encryptor)
      : events_{std::move(events)}, encryptor_{encryptor} {}

  result connect(ka_sockaddr server);
  void send(std::vector<uint8_t> bytes);
  // A length of 0 completes at once.
  void recv(size_t length);
  void close() { socket_.close(); }

 private:
  void on_connected(result code);
  void on_server_key(result code, std::span<const uint8_t> received);
  void finish_handshake(std::span<const uint8_t> padding);
  void on_received(result code, std::span<const uint8_t> received);
  void fail(result code);

  emule_server_link_events events_;
  emule_server_encryptor* encryptor_;
  proxy_socket socket_;
  std::vector<uint8_t> received_;
};

}  // namespace dravex
