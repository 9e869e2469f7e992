/*
 * Opens a stream socket to a server and carries bytes over it as a chain of completions. Without
 * an encryptor, the connection is reported as soon as it stands. With one, the opening is sent,
 * the server's key and padding are read and the answer is handed over before the owner hears of
 * it. After that, sends and receives run through the encryptor in call order. A failed completion
 * ends in fail, which closes the socket.
 */
#include "emule/emule_server_link.h"

namespace dravex {

result emule_server_link::connect(ka_sockaddr server) {
  DRAVEX_TRY(socket_proxy_create(socket_, socket_type::STREAM));
  socket_proxy_connect(socket_, server, [this](result code) { on_connected(code); });
  return SUCCESS;
}

void emule_server_link::on_connected(result code) {
  if (code != SUCCESS) return fail(code);
  if (encryptor_ == nullptr) return events_.connected();

  std::vector<uint8_t> opening;
  if (const result built = emule_server_encryptor_build_handshake(*encryptor_, opening); built != SUCCESS) {
    return fail(built);
  }
  socket_proxy_send(socket_, opening, [this](result sent) {
    if (sent != SUCCESS) fail(sent);
  });
  socket_proxy_recv(
      socket_, OBFUSCATION_SERVER_KEY_BYTES,
      [this](result received, std::span<const uint8_t> bytes) { on_server_key(received, bytes); });
}

void emule_server_link::on_server_key(result code, std::span<const uint8_t> received) {
  if (code != SUCCESS) return fail(code);
  uint8_t padding = 0;
  if (const result taken = emule_server_encryptor_recv_key(*encryptor_, received, padding);
      taken != SUCCESS) {
    return fail(taken);
  }
  // A server that pads with nothing is answered at once: a receive of no bytes would never complete.
  if (padding == 0) return finish_handshake({});
  socket_proxy_recv(socket_, padding, [this](result got, std::span<const uint8_t> bytes) {
    if (got != SUCCESS) return fail(got);
    finish_handshake(bytes);
  });
}

void emule_server_link::finish_handshake(std::span<const uint8_t> padding) {
  // Deciphered only to move the stream on.
  std::vector<uint8_t> discarded{padding.begin(), padding.end()};
  emule_server_encryptor_decode_data(*encryptor_, discarded);
  std::vector<uint8_t> answer;
  if (const result built = emule_server_encryptor_build_handshake_resp(*encryptor_, answer);
      built != SUCCESS) {
    return fail(built);
  }
  socket_proxy_send(socket_, answer, [this](result sent) {
    if (sent != SUCCESS) fail(sent);
  });
  // The owner may destroy the link inside this call, so no member may be touched after it.
  events_.connected();
}

void emule_server_link::send(std::vector<uint8_t> bytes) {
  // Enciphering moves the outgoing stream on, so buffers must be enciphered in the order in which
  // they are sent.
  if (encryptor_ != nullptr) emule_server_encryptor_encode_data(*encryptor_, bytes);
  socket_proxy_send(socket_, bytes, [this](result sent) {
    if (sent != SUCCESS) fail(sent);
  });
}

void emule_server_link::recv(size_t length) {
  if (length == 0) return events_.received({});
  socket_proxy_recv(socket_, length,
                    [this](result code, std::span<const uint8_t> bytes) { on_received(code, bytes); });
}

void emule_server_link::on_received(result code, std::span<const uint8_t> received) {
  if (code != SUCCESS) return fail(code);
  // Copied because deciphering works in place and the socket's bytes are read-only. The owner's
  // view points into this buffer and holds only until the next receive.
  received_.assign(received.begin(), received.end());
  if (encryptor_ != nullptr) emule_server_encryptor_decode_data(*encryptor_, received_);
  events_.received(received_);
}

void emule_server_link::fail(result code) {
  // Closing first: no second completion reaches an owner that is about to move on.
  socket_.close();
  events_.failed(code);
}

}  // namespace dravex
