// The TCP transport of an eMule socket device, on the engine's socket layer. Core thread only.
#pragma once

#include <memory>

#include "emule/emule_socket_device.h"

namespace dravex {

[[nodiscard]] std::unique_ptr<emule_transport> emule_tcp_device_create(emule_socket_device& device);
// On a connection that is open already.
[[nodiscard]] std::unique_ptr<emule_transport> emule_tcp_device_adopt(emule_socket_device& device,
                                                                      proxy_socket accepted);

}  // namespace dravex
