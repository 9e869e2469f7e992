// The reliable UDP transport under a socket device, on the module's UDP socket. Nothing in this engine
// attaches it, so socket devices of that kind stay refused. Core thread only.
#pragma once

#include <memory>

#include "emule/emule_socket_device.h"
#include "emule/emule_udt.h"

namespace dravex {

// The module's host: its devices and its NAT server.
[[nodiscard]] emule_udt_host& emule_udt_module_host();

// Routes the UDP socket's UDT datagrams to the module's host, sends its packets there, and lets socket
// devices of the UDT kind be made. The local peer's user hash names this client.
void emule_udt_attach_to_module();
void emule_udt_detach_from_module();

result emule_udt_make_transport(emule_udt_host& host, emule_socket_device& device,
                                std::unique_ptr<emule_transport>& made);

}  // namespace dravex
