// The eMule module's one UDP socket, which carries peer datagrams, the reliable UDP transport and the index
// servers' answers and hands each to its handler by its first byte, and the TCP listener. Nothing in the
// shipped configuration creates either. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

inline constexpr uint16_t EMULE_UDP_PORT = 4661;
inline constexpr uint16_t EMULE_TCP_PORT = 4662;

enum class emule_datagram_kind : uint8_t { PEER = 0xC5, UDT = 0xF1, SERVER = 0xE3 };

// The reliable UDP transport is given the whole datagram; the others the bytes after its first.
using emule_datagram_handler = std::function<void(std::span<const uint8_t> datagram, ka_sockaddr from)>;
void emule_set_datagram_handler(emule_datagram_kind kind, emule_datagram_handler handler);

// Binds the port or, when it is taken, one of those after it, which the local peer then announces.
[[nodiscard]] result emule_create_udp_device(uint16_t first_port = EMULE_UDP_PORT);
// Receives and routes datagrams until the socket is closed.
void emule_udp_recvfrom();
// The datagram is copied.
[[nodiscard]] result emule_udp_sendto(std::span<const uint8_t> datagram, ka_sockaddr peer);
[[nodiscard]] result emule_udp_sendto_by_domain(std::span<const uint8_t> datagram, std::string_view host,
                                                uint16_t port);
void emule_close_udp_device();
[[nodiscard]] bool emule_udp_device_is_open();

// Each connection that a peer opens to us, with the peer's address.
using emule_accept_handler = std::function<void(proxy_socket accepted, ka_sockaddr from)>;
void emule_set_accept_handler(emule_accept_handler handler);

// Listens on the address's port, or one after it, which the local peer then announces. Connections that it
// takes go to the accept handler, and are closed while there is none.
[[nodiscard]] result emule_create_acceptor(ka_sockaddr local = {.port = 0, .address = 0});
void emule_close_acceptor();
[[nodiscard]] bool emule_acceptor_is_open();

}  // namespace dravex
