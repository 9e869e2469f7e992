// The client of the index servers: a list of known servers, one TCP connection at a time to one of them, the
// login that earns a client id, and source queries over that connection and over UDP to every listed server.
// The list comes from "server.met" when the client starts, and from `emule_server_add`; a designated server
// (emule_module.h) takes the place of the list. The first eMule task to start starts the client, once connect
// managers may take peers; as shipped, nothing does. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/codecs/md4.h"
#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t SERVER_UDP_EXTENDED_QUERY = 0x20;
// After every listed server has failed, the list is built again only after this wait.
inline constexpr std::chrono::seconds SERVER_RETRY_WAIT{5};

struct emule_server {
  uint32_t ip = 0;  // network order, as on the wire
  uint16_t port = 0;
  uint32_t udp_flags = 0;
  uint32_t tcp_flags = 0;
  uint32_t last_word = 0;
};

// Where the client's findings go: the tasks, and the module's UDP socket for queries.
struct emule_server_events {
  std::function<void(uint32_t client_id)> client_id_changed;
  std::function<void(const md4_digest& file_hash, uint32_t client_id, uint16_t port, uint32_t server_ip,
                     uint16_t server_port)>
      source_found;
  std::function<result(std::vector<uint8_t> datagram, ka_sockaddr to)> send_udp;
};

void emule_server_set_events(emule_server_events events);

// Whether the link to the servers is obfuscated; the module's switch leaves it off.
void emule_server_set_obfuscation(bool on);

// Starts afresh with the servers of "server.met" in the folder (the working directory when empty).
result emule_server_start(std::string_view folder = {});
void emule_server_stop();
[[nodiscard]] bool emule_server_is_started();
result emule_server_close();

// Keeps the first server of an address; MAP_DUPLICATE_KEY for a later one.
result emule_server_add(const emule_server& server);
result emule_try_connect_server();

// Over the connection once logged in, whose refusal is answered at once, then over UDP to every listed
// server: the last datagram's result.
result emule_server_query_source(const md4_digest& file_hash, uint64_t file_size);
// FAILURE while no server has given this client an id.
result emule_server_request_callback(uint32_t client_id);

[[nodiscard]] bool emule_is_local_server(uint32_t ip, uint16_t port);
result emule_get_local_server(uint32_t& ip, uint16_t& port);
[[nodiscard]] bool emule_server_is_logged_in();

// A datagram of the module's UDP socket that began with 0xE3, without that byte. Only listed servers are
// heard.
result emule_server_recv_udp_cmd(std::span<const uint8_t> datagram, ka_sockaddr source);

// An opcode and its body, from the server connection.
result emule_server_recv_cmd(uint8_t opcode, std::span<const uint8_t> body);

// "server.met" in the folder: every listed server, over what the file held before.
result emule_server_save_impl(std::string_view folder);
// Adds the servers of "server.met" in the folder; none when there is no such file. A damaged file gives the
// servers before the damage and the reader's code.
result emule_server_load_impl(std::string_view folder);

}  // namespace dravex
