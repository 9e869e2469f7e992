// The TCP side of a transfer-layer connection.
#include "transfer/p2p_transfer_layer/tcp/tcp_device.h"

namespace dravex {

result tcp_device_create(std::unique_ptr<tcp_device>& device, ptl_device& owner, proxy_socket socket) {
  if (!socket.is_open()) DRAVEX_TRY(socket_proxy_create(socket, socket_type::STREAM));
  device = std::make_unique<tcp_device>(owner, std::move(socket));
  return SUCCESS;
}

// The socket layer calls nothing back once the socket is closed, so `device` is alive in every completion.
void tcp_device_connect(tcp_device& device, ka_sockaddr peer) {
  socket_proxy_connect(device.socket, peer, [&device](result code) {
    ptl_notify_connect(*device.owner, code == SUCCESS ? SUCCESS : PTL_ERR_TCP_CONNECT_FAILED);
  });
}

void tcp_device_send(tcp_device& device, std::span<const uint8_t> command) {
  socket_proxy_send(device.socket, command, [&device, length = command.size()](result code) {
    ptl_notify_send(*device.owner, code, length);
  });
}

void tcp_device_recv(tcp_device& device, read_kind kind, size_t length) {
  socket_proxy_recv(device.socket, length, [&device, kind](result code, std::span<const uint8_t> received) {
    ptl_notify_recv(*device.owner, kind, code, received);
  });
}

}  // namespace dravex
