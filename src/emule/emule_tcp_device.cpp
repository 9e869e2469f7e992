// The TCP transport of an eMule socket device.
#include "emule/emule_tcp_device.h"

#include "platform/asyn_frame/scoped_timer.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

// The socket layer calls nothing back once a socket is closed, so each handler may end in a call that
// destroys this transport, and touches nothing of it afterwards.
class tcp_device final : public emule_transport {
 public:
  explicit tcp_device(emule_socket_device& device) : device_{device} {}
  tcp_device(emule_socket_device& device, proxy_socket accepted)
      : device_{device}, socket_{std::move(accepted)} {}

  result connect(ka_sockaddr peer, const md4_digest& /*user_hash*/) override {
    DRAVEX_TRY(socket_proxy_create(socket_, socket_type::STREAM));
    socket_proxy_connect(socket_, peer, [&device = device_](result code) {
      emule_socket_device_connect_callback(device, code);
    });
    return SUCCESS;
  }

  result send(std::span<const uint8_t> message) override {
    if (!socket_.is_open()) return SOCKET_CLOSED;
    socket_proxy_send(socket_, message,
                      [&device = device_](result code) { emule_socket_device_send_callback(device, code); });
    return SUCCESS;
  }

  result recv(size_t length) override {
    if (!socket_.is_open()) return SOCKET_CLOSED;
    socket_proxy_recv(socket_, length, [&device = device_](result code, std::span<const uint8_t> bytes) {
      emule_socket_device_recv_callback(device, bytes, code);
    });
    return SUCCESS;
  }

  // The device reports what was under way as cancelled, in the loop's next pass.
  void close() override {
    socket_.close();
    closed_.start_once(IMMEDIATELY, [&device = device_] { emule_socket_device_close_callback(device); });
  }

 private:
  emule_socket_device& device_;
  proxy_socket socket_;
  scoped_timer closed_;
};

}  // namespace

std::unique_ptr<emule_transport> emule_tcp_device_create(emule_socket_device& device) {
  return std::make_unique<tcp_device>(device);
}

std::unique_ptr<emule_transport> emule_tcp_device_adopt(emule_socket_device& device, proxy_socket accepted) {
  return std::make_unique<tcp_device>(device, std::move(accepted));
}

}  // namespace dravex
