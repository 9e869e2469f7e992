// A socket device's life: its transport, the obfuscation handshake, and its owner's exact reads and sends.
#include "emule/emule_socket_device.h"

#include <utility>

#include "emule/emule_tcp_device.h"

namespace dravex {
namespace {

emule_udt_transport_factory& udt_factory() {
  static emule_udt_transport_factory factory;
  return factory;
}

// Holds the device while its owner is called: a device destroyed meanwhile is freed when the last such
// hold ends.
class owner_call {
 public:
  explicit owner_call(emule_socket_device& device) : device_{device} { ++device.callbacks_running; }
  owner_call(const owner_call&) = delete;
  owner_call& operator=(const owner_call&) = delete;
  ~owner_call() {
    if (--device_.callbacks_running != 0) return;
    if (device_.destroyed) {
      delete &device_;
    } else if (device_.next_owner) {
      device_.owner = std::move(*device_.next_owner);
      device_.next_owner.reset();
    }
  }
  [[nodiscard]] bool device_gone() const { return device_.destroyed; }

 private:
  emule_socket_device& device_;
};

bool is_failure(result code) {
  return code != SUCCESS && code != CANCELLED;
}

// The owner hears of the completion, and then of its failure, unless the first call destroyed the device.
template <typename Call>
void report(emule_socket_device& device, result code, Call call) {
  const owner_call hold{device};
  call();
  if (!hold.device_gone() && is_failure(code)) device.owner.error(code);
}

result queue_send(emule_socket_device& device, std::vector<uint8_t> message, bool own) {
  // A deque keeps its elements where they are, so the bytes stay put until the transport is done with them.
  device.sending.push_back({.message = std::move(message), .own = own});
  const result code = device.transport->send(device.sending.back().message);
  if (code != SUCCESS) device.sending.pop_back();
  return code;
}

result ask(emule_socket_device& device, size_t length, emule_socket_device::wanted what) {
  if (device.receiving != emule_socket_device::wanted::NOTHING) return FAILURE;
  device.receiving = what;
  const result code = device.transport->recv(length);
  if (code != SUCCESS) device.receiving = emule_socket_device::wanted::NOTHING;
  return code;
}

void start_handshake(emule_socket_device& device) {
  std::vector<uint8_t> opening;
  result code = device.cipher->opening(opening);
  if (code == SUCCESS) {
    device.cipher_state = emule_cipher_state::AWAITING_KEY;
    code = queue_send(device, std::move(opening), true);
  }
  if (code == SUCCESS) {
    code = ask(device, emule_stream_cipher::SERVER_KEY_BYTES, emule_socket_device::wanted::SERVER_KEY);
  }
  if (code != SUCCESS) emule_socket_device_error(device, code);
}

void finish_handshake(emule_socket_device& device, std::span<uint8_t> padding) {
  std::vector<uint8_t> answer;
  result code = device.cipher->take_padding(padding, answer);
  if (code == SUCCESS) code = queue_send(device, std::move(answer), true);
  if (code != SUCCESS) return emule_socket_device_error(device, code);
  device.cipher_state = emule_cipher_state::RUNNING;
  report(device, SUCCESS, [&device] { device.owner.connected(SUCCESS); });
}

void take_server_key(emule_socket_device& device, std::span<const uint8_t> answer) {
  size_t padding = 0;
  if (const result code = device.cipher->take_server_key(answer, padding); code != SUCCESS) {
    return emule_socket_device_error(device, code);
  }
  device.cipher_state = emule_cipher_state::AWAITING_PADDING;
  // Nothing would ever complete a receive of no bytes.
  if (padding == 0) return finish_handshake(device, {});
  if (const result code = ask(device, padding, emule_socket_device::wanted::PADDING); code != SUCCESS) {
    emule_socket_device_error(device, code);
  }
}

void deliver(emule_socket_device& device, emule_socket_device::wanted what, std::span<const uint8_t> bytes,
             result code) {
  std::vector<uint8_t> plain;
  if (device.cipher_state == emule_cipher_state::RUNNING && code == SUCCESS) {
    plain.assign(bytes.begin(), bytes.end());
    device.cipher->decipher(plain);
    bytes = plain;
  }
  report(device, code, [&] {
    if (what == emule_socket_device::wanted::DATA) {
      device.owner.received_data(bytes, code);
    } else {
      device.owner.received_command(bytes, code);
    }
  });
}

}  // namespace

void emule_set_udt_transport_factory(emule_udt_transport_factory factory) {
  udt_factory() = std::move(factory);
}

void emule_socket_device_deleter::operator()(emule_socket_device* device) const {
  if (device->callbacks_running > 0) {
    device->destroyed = true;
    return;
  }
  delete device;
}

result emule_socket_device_create(emule_socket_device_ptr& slot, emule_transport_kind kind,
                                  std::unique_ptr<emule_stream_cipher> cipher,
                                  emule_socket_device_callbacks callbacks) {
  slot.reset();
  emule_socket_device_ptr device{new emule_socket_device};
  device->kind = kind;
  device->owner = std::move(callbacks);
  device->cipher = std::move(cipher);
  if (kind == emule_transport_kind::TCP) {
    device->transport = emule_tcp_device_create(*device);
  } else {
    if (!udt_factory()) return NOT_IMPLEMENT;
    DRAVEX_TRY(udt_factory()(*device, device->transport));
  }
  slot = std::move(device);
  return SUCCESS;
}

result emule_socket_device_adopt(emule_socket_device_ptr& slot, proxy_socket accepted,
                                 emule_socket_device_callbacks callbacks) {
  slot.reset();
  if (!accepted.is_open()) return SOCKET_CLOSED;
  emule_socket_device_ptr device{new emule_socket_device};
  device->owner = std::move(callbacks);
  device->transport = emule_tcp_device_adopt(*device, std::move(accepted));
  slot = std::move(device);
  return SUCCESS;
}

void emule_socket_device_hand_over(emule_socket_device& device, emule_socket_device_callbacks callbacks) {
  // The running callback lives in `owner`: replacing it now would destroy it under its own feet.
  if (device.callbacks_running > 0) {
    device.next_owner = std::make_unique<emule_socket_device_callbacks>(std::move(callbacks));
    return;
  }
  device.owner = std::move(callbacks);
}

result emule_socket_device_connect(emule_socket_device& device, ka_sockaddr peer,
                                   const md4_digest& user_hash) {
  if (device.closing) return SOCKET_CLOSED;
  return device.transport->connect(peer, user_hash);
}

result emule_socket_device_send(emule_socket_device& device, std::vector<uint8_t> message) {
  if (device.closing) return SOCKET_CLOSED;
  if (device.cipher_state == emule_cipher_state::RUNNING) device.cipher->encipher(message);
  return queue_send(device, std::move(message), false);
}

result emule_socket_device_recv(emule_socket_device& device, size_t length, bool data) {
  if (device.closing) return SOCKET_CLOSED;
  return ask(device, length, data ? emule_socket_device::wanted::DATA : emule_socket_device::wanted::COMMAND);
}

void emule_socket_device_close(emule_socket_device& device) {
  if (std::exchange(device.closing, true)) return;
  device.transport->close();
}

void emule_socket_device_destroy(emule_socket_device_ptr& slot) {
  slot.reset();
}

void emule_socket_device_error(emule_socket_device& device, result code) {
  const owner_call hold{device};
  device.owner.error(code);
}

void emule_socket_device_connect_callback(emule_socket_device& device, result code) {
  if (code == SUCCESS && device.cipher) return start_handshake(device);
  report(device, code, [&] { device.owner.connected(code); });
}

void emule_socket_device_send_callback(emule_socket_device& device, result code) {
  if (device.sending.empty()) return;
  emule_socket_device::outgoing done = std::move(device.sending.front());
  device.sending.pop_front();
  if (done.own) {
    if (is_failure(code)) emule_socket_device_error(device, code);
    return;
  }
  report(device, code, [&] { device.owner.sent(std::move(done.message), code); });
}

void emule_socket_device_recv_callback(emule_socket_device& device, std::span<const uint8_t> bytes,
                                       result code) {
  using wanted = emule_socket_device::wanted;
  // Bytes that nobody asked for are nobody's.
  const wanted what = std::exchange(device.receiving, wanted::NOTHING);
  if (what == wanted::NOTHING) return;
  if (what == wanted::COMMAND || what == wanted::DATA) return deliver(device, what, bytes, code);
  if (code != SUCCESS) {
    if (is_failure(code)) emule_socket_device_error(device, code);
    return;
  }
  if (what == wanted::SERVER_KEY) return take_server_key(device, bytes);
  std::vector<uint8_t> padding{bytes.begin(), bytes.end()};
  finish_handshake(device, padding);
}

void emule_socket_device_close_callback(emule_socket_device& device) {
  using wanted = emule_socket_device::wanted;
  const owner_call hold{device};
  while (!device.sending.empty() && !hold.device_gone()) {
    emule_socket_device::outgoing cancelled = std::move(device.sending.front());
    device.sending.pop_front();
    if (!cancelled.own) device.owner.sent(std::move(cancelled.message), CANCELLED);
  }
  if (hold.device_gone()) return;
  const wanted what = std::exchange(device.receiving, wanted::NOTHING);
  if (what == wanted::COMMAND) device.owner.received_command({}, CANCELLED);
  if (what == wanted::DATA) device.owner.received_data({}, CANCELLED);
  if (!hold.device_gone()) device.owner.closed();
}

}  // namespace dravex
