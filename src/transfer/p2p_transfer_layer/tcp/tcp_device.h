// The TCP side of a transfer-layer connection: one socket of the socket layer, whose completions go to the
// owning ptl_device. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/os/address.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

struct tcp_device {
  tcp_device(ptl_device& reporting_to, proxy_socket opened)
      : owner{&reporting_to}, socket{std::move(opened)} {}

  ptl_device* owner;
  proxy_socket socket;  // closing it mutes every completion
};

// Adopts an accepted or connected socket, or opens a new one when it is closed.
result tcp_device_create(std::unique_ptr<tcp_device>& device, ptl_device& owner, proxy_socket socket);

// A failed connect reaches the owner as PTL_ERR_TCP_CONNECT_FAILED.
void tcp_device_connect(tcp_device& device, ka_sockaddr peer);
void tcp_device_send(tcp_device& device, std::span<const uint8_t> command);
void tcp_device_recv(tcp_device& device, read_kind kind, size_t length);

}  // namespace dravex
