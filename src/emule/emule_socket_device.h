// The one connection object of the eMule server client and peer pipes: a socket device over a transport,
// TCP or the reliable UDP transport, that can also run the server link's obfuscation. Owners ask for exact
// byte counts and are told of each completion through six callbacks. Core thread only.
//
// An owner may destroy its device from inside any of its callbacks: the device is then freed when the
// callback returns, and nothing more is called back. It may likewise hand the device to another owner, whose
// callbacks take over once the running one has returned.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/codecs/md4.h"
#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

enum class emule_transport_kind : uint32_t { TCP = 0, UDT = 1 };

struct emule_socket_device;

// The owner's callbacks, each called from a completion and never from inside the call that asked for it.
// After a completion with an error other than CANCELLED the error callback follows, which is where owners
// close their devices.
struct emule_socket_device_callbacks {
  std::function<void(result code)> connected;
  std::function<void(std::vector<uint8_t> message, result code)> sent;  // the message as it was given
  std::function<void(std::span<const uint8_t> bytes, result code)> received_command;
  std::function<void(std::span<const uint8_t> bytes, result code)> received_data;
  std::function<void()> closed;
  std::function<void(result code)> error;
};

// The server link's obfuscation. The device runs the handshake on connecting; the owner is told of the
// connection once the handshake is through.
class emule_stream_cipher {
 public:
  static constexpr size_t SERVER_KEY_BYTES = 103;

  virtual ~emule_stream_cipher() = default;
  // The client's opening message.
  virtual result opening(std::vector<uint8_t>& message) = 0;
  // The server's answer of SERVER_KEY_BYTES bytes: how many bytes of padding follow it.
  virtual result take_server_key(std::span<const uint8_t> answer, size_t& padding) = 0;
  // The padding, and the client's answer, which goes out as it is.
  virtual result take_padding(std::span<uint8_t> padding, std::vector<uint8_t>& answer) = 0;
  virtual void encipher(std::span<uint8_t> bytes) = 0;
  virtual void decipher(std::span<uint8_t> bytes) = 0;
};

// What a socket device stands on. Each call is completed later through the emule_socket_device_*_callback
// calls below, sends in the order they were made; a refused call is completed by nothing.
class emule_transport {
 public:
  virtual ~emule_transport() = default;
  // The TCP transport connects to the address, the UDT transport finds its peer by the user hash.
  virtual result connect(ka_sockaddr peer, const md4_digest& user_hash) = 0;
  virtual result send(std::span<const uint8_t> message) = 0;
  virtual result recv(size_t length) = 0;
  // Cancels whatever is under way; emule_socket_device_close_callback follows.
  virtual void close() = 0;
};

// Makes the UDT transport of a device. Until one is set, UDT devices are refused with NOT_IMPLEMENT.
using emule_udt_transport_factory =
    std::function<result(emule_socket_device& device, std::unique_ptr<emule_transport>& made)>;
void emule_set_udt_transport_factory(emule_udt_transport_factory factory);

struct emule_socket_device_deleter {
  void operator()(emule_socket_device* device) const;
};
using emule_socket_device_ptr = std::unique_ptr<emule_socket_device, emule_socket_device_deleter>;

enum class emule_cipher_state : uint8_t { NONE, AWAITING_KEY, AWAITING_PADDING, RUNNING };

struct emule_socket_device {
  enum class wanted : uint8_t { NOTHING, COMMAND, DATA, SERVER_KEY, PADDING };
  struct outgoing {
    std::vector<uint8_t> message;
    bool own = false;  // a handshake message, of which the owner knows nothing
  };

  emule_transport_kind kind = emule_transport_kind::TCP;
  std::unique_ptr<emule_transport> transport;
  emule_socket_device_callbacks owner;
  std::unique_ptr<emule_stream_cipher> cipher;
  emule_cipher_state cipher_state = emule_cipher_state::NONE;

  std::unique_ptr<emule_socket_device_callbacks> next_owner;  // takes over when no callback runs

  wanted receiving = wanted::NOTHING;
  std::deque<outgoing> sending;
  bool closing = false;
  uint32_t callbacks_running = 0;
  bool destroyed = false;  // by its owner, while a callback ran
};

// The slot receives the device; whatever it held before is destroyed.
[[nodiscard]] result emule_socket_device_create(emule_socket_device_ptr& slot, emule_transport_kind kind,
                                                std::unique_ptr<emule_stream_cipher> cipher,
                                                emule_socket_device_callbacks callbacks);
// A TCP device on a connection that a peer opened to us; it is connected already.
[[nodiscard]] result emule_socket_device_adopt(emule_socket_device_ptr& slot, proxy_socket accepted,
                                               emule_socket_device_callbacks callbacks);
// The device's completions go to the new owner from now on.
void emule_socket_device_hand_over(emule_socket_device& device, emule_socket_device_callbacks callbacks);
// The address for TCP; the user hash for UDT.
[[nodiscard]] result emule_socket_device_connect(emule_socket_device& device, ka_sockaddr peer,
                                                 const md4_digest& user_hash = {});
// Enciphered on its way once the obfuscation runs; `sent` hands it back.
[[nodiscard]] result emule_socket_device_send(emule_socket_device& device, std::vector<uint8_t> message);
// Exactly `length` bytes, for the command callback or, with `data`, the data callback. One at a time.
[[nodiscard]] result emule_socket_device_recv(emule_socket_device& device, size_t length, bool data);
// What is under way completes with CANCELLED, then `closed` follows.
void emule_socket_device_close(emule_socket_device& device);
// Frees the device and empties the slot; nothing is called back afterwards.
void emule_socket_device_destroy(emule_socket_device_ptr& slot);
// Tells the owner of an error found above the transport.
void emule_socket_device_error(emule_socket_device& device, result code);

// Completions, from the transports.
void emule_socket_device_connect_callback(emule_socket_device& device, result code);
void emule_socket_device_send_callback(emule_socket_device& device, result code);
void emule_socket_device_recv_callback(emule_socket_device& device, std::span<const uint8_t> bytes,
                                       result code);
void emule_socket_device_close_callback(emule_socket_device& device);

}  // namespace dravex
