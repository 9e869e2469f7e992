// The index-server client: its server list, its one connection, the login and the source queries.
#include "emule/emule_server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "emule/emule_module.h"
#include "emule/emule_obfuscation_cipher.h"
#include "emule/emule_server_list.h"
#include "emule/emule_server_packets.h"
#include "emule/emule_socket_device.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

constexpr uint16_t SERVER_UDP_PORT_OFFSET = 4;
constexpr std::string_view SERVER_LIST_NAME = "server.met";

struct server_client {
  std::map<uint32_t, emule_server> servers;  // one for each address
  // Holds copies taken from the list, so a server added meanwhile waits until the queue has run
  // empty and is built again.
  std::deque<emule_server> priority;         // still to try
  // Non-null while a connection is held or being made; emule_try_connect_server then does nothing,
  // so it must be destroyed before the next server is tried.
  emule_socket_device_ptr device;
  std::optional<emule_server> current;
  bool logged_in = false;
  bool header_read = false;  // the next receive is a body
  bool obfuscation = EMULE_ENABLE_OBFUSCATION;
  bool started = false;  // from emule_server_start to emule_server_stop
  emule_server_events events;
  scoped_timer retry;
};

server_client& client() {
  static server_client record;
  return record;
}

// The address is already in network order and is passed on as it is; only the port is swapped.
ka_sockaddr tcp_address(const emule_server& server) {
  return {.port = ka_htons(server.port), .address = server.ip};
}

// A server on TCP port 4661 is asked on UDP port 4665. The cast keeps 16 bits, so a port above
// 65531 wraps: 65533 gives 1.
ka_sockaddr udp_address(const emule_server& server) {
  return {.port = ka_htons(static_cast<uint16_t>(server.port + SERVER_UDP_PORT_OFFSET)),
          .address = server.ip};
}

// Appends, so it is called only when the queue is empty. A designated server is queued alone and
// is not entered in the list, so UDP queries do not reach it unless it is listed too.
void build_priority_list() {
  if (ka_sockaddr designated{}; emule_designate_server(designated)) {
    client().priority.push_back({.ip = designated.address, .port = ka_ntohs(designated.port)});
    return;
  }
  for (const auto& [ip, server] : client().servers) client().priority.push_back(server);
}

// The folders "data" and "data/" both give "data/server.met"; an empty one gives the bare name,
// without a slash that would point to the root.
std::string list_path(std::string_view folder) {
  std::string path{folder};
  if (!path.empty() && path.back() != '/') path += '/';
  path += SERVER_LIST_NAME;
  return path;
}

// Runs after a refused connection and after a lost one. The device goes first, because
// emule_try_connect_server returns early while one is held. With three servers queued, the first
// two failures lead straight to the next server, and the third starts the wait.
void on_closed() {
  server_client& c = client();
  emule_socket_device_destroy(c.device);
  c.current.reset();
  c.logged_in = false;
  c.header_read = false;
  if (c.priority.empty()) {
    // Every server has refused us: going round again at once would only hammer them.
    c.retry.start_once(SERVER_RETRY_WAIT, [] { ignore_result(emule_try_connect_server()); });
    return;
  }
  ignore_result(emule_try_connect_server());
}

// The device's close callback follows, and moves on to the next server.
void close_connection() {
  server_client& c = client();
  // Cleared here already, so that a query made before the close callback runs does not go to this
  // connection.
  c.logged_in = false;
  if (c.device != nullptr) emule_socket_device_close(*c.device);
}

void ask(size_t length) {
  if (emule_socket_device_recv(*client().device, length, false) != SUCCESS) close_connection();
}

// A connection that refuses a packet is of no more use.
result send(std::vector<uint8_t> packet) {
  if (client().device == nullptr) return SOCKET_CLOSED;
  const result code = emule_socket_device_send(*client().device, std::move(packet));
  if (code != SUCCESS) close_connection();
  return code;
}

// Each packet takes two receives, told apart by header_read alone. A header whose length is 5
// leads to a receive of 5 bytes: the opcode and a body of 4. The next header is asked for only
// once that packet is handled, so one receive is outstanding at a time.
void on_packet(std::span<const uint8_t> received, result code) {
  server_client& c = client();
  // A failed receive is reported to the error callback as well, which closes.
  if (code != SUCCESS) return;
  if (!c.header_read) {
    uint32_t length = 0;
    if (emule_read_server_header(received, length) != SUCCESS) return close_connection();
    // A header without an opcode is an empty packet: nothing to do.
    if (length == 0) return ask(SERVER_HEADER_BYTES);
    c.header_read = true;
    return ask(length);
  }
  // A body is asked for only when its length is at least 1, so there is an opcode to take from the
  // front.
  c.header_read = false;
  if (emule_server_recv_cmd(received.front(), received.subspan(1)) != SUCCESS) return close_connection();
  // The handler may have stopped the client.
  if (c.device != nullptr) ask(SERVER_HEADER_BYTES);
}

// The receive loop starts only when the login was accepted for sending. logged_in stays false
// until the server answers with ID_CHANGE.
void on_connected(result code) {
  if (code != SUCCESS) return;
  if (send(emule_build_login(emule_get_local_peer(), client().obfuscation)) == SUCCESS)
    ask(SERVER_HEADER_BYTES);
}

result handle_id_change(std::span<const uint8_t> body) {
  server_client& c = client();
  server_id_change change;
  // A body too short for an id returns before anything is changed, and on_packet then closes the
  // connection.
  DRAVEX_TRY(emule_read_id_change(body, change));
  if (c.current) {
    if (change.has_tcp_flags) c.current->tcp_flags = change.tcp_flags;
    if (change.has_last_word) c.current->last_word = change.last_word;
    // The current server is a copy, so its list entry is updated as well, or the next queue would
    // start without these values. A designated server may have no entry.
    if (const auto listed = c.servers.find(c.current->ip); listed != c.servers.end()) {
      listed->second.tcp_flags = c.current->tcp_flags;
      listed->second.last_word = c.current->last_word;
    }
  }
  c.logged_in = true;
  emule_local_peer& peer = emule_get_local_peer();
  peer.client_id = change.client_id;
  if (c.current) {
    peer.server_ip = c.current->ip;
    peer.server_port = c.current->port;
  }
  // Called last, so that the handler already finds the login and the local peer's id and server in
  // place.
  if (c.events.client_id_changed) c.events.client_id_changed(change.client_id);
  return SUCCESS;
}

// The whole packet is read before the first source is reported: one that ends early yields an
// error and no sources.
result handle_found_sources(std::span<const uint8_t> body, bool obfuscated, uint32_t server_ip,
                            uint16_t server_port) {
  server_sources found;
  DRAVEX_TRY(emule_read_found_sources(body, obfuscated, found));
  // A reference to the stored handler, which must therefore not be replaced from inside its own
  // call.
  const auto& notify = client().events.source_found;
  if (!notify) return SUCCESS;
  for (const server_source& source : found.sources) {
    notify(found.file_hash, source.client_id, source.port, server_ip, server_port);
  }
  return SUCCESS;
}

}  // namespace

void emule_server_set_events(emule_server_events events) {
  client().events = std::move(events);
}

// To be set before the start: the cipher is chosen when a connection is made, but the login and
// the source queries read the switch when they are built.
void emule_server_set_obfuscation(bool on) {
  client().obfuscation = on;
}

result emule_server_start(std::string_view folder) {
  // Also drops servers added before the start, so emule_server_add belongs after it. Clearing
  // started comes with it, which is why the flag is set afterwards.
  emule_server_stop();
  client().started = true;
  // Whatever a damaged list still names is worth a try.
  ignore_result(emule_server_load_impl(folder));
  return emule_try_connect_server();
}

bool emule_server_is_started() {
  return client().started;
}

void emule_server_stop() {
  server_client& c = client();
  c.servers.clear();
  c.priority.clear();
  c.retry.cancel();
  emule_socket_device_destroy(c.device);
  c.current.reset();
  c.logged_in = false;
  c.header_read = false;
  c.started = false;
}

result emule_server_close() {
  return SUCCESS;
}

// Only the address is compared: a second server on the same address but another port is a
// duplicate too, and the first entry stays unchanged.
result emule_server_add(const emule_server& server) {
  return client().servers.try_emplace(server.ip, server).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

// SUCCESS does not mean connected: it is also the answer when a device is already held and when no
// server is known. The login's outcome shows in emule_server_is_logged_in.
result emule_try_connect_server() {
  server_client& c = client();
  if (c.device != nullptr) return SUCCESS;
  if (c.priority.empty()) build_priority_list();
  if (c.priority.empty()) return SUCCESS;
  c.current = c.priority.front();
  c.priority.pop_front();
  DRAVEX_TRY(emule_socket_device_create(
      c.device, emule_transport_kind::TCP, c.obfuscation ? emule_make_server_cipher() : nullptr,
      {.connected = on_connected,
       .sent = [](const std::vector<uint8_t>& /*packet*/, result /*code*/) {},
       .received_command = on_packet,
       .received_data = {},
       .closed = on_closed,
       .error = [](result /*code*/) { close_connection(); }}));
  if (const result connecting = emule_socket_device_connect(*c.device, tcp_address(*c.current));
      connecting != SUCCESS) {
    // The close may already have led on to the next server, while the code returned is still this
    // one's.
    close_connection();
    return connecting;
  }
  return SUCCESS;
}

result emule_server_query_source(const md4_digest& file_hash, uint64_t file_size) {
  if (!EMULE_ENABLE_SERVER) return SUCCESS;
  server_client& c = client();
  if (c.logged_in) DRAVEX_TRY(send(emule_build_get_sources(file_hash, file_size, c.obfuscation)));
  result last = SUCCESS;
  if (!c.events.send_udp) return last;
  for (const auto& [ip, server] : c.servers) {
    // Entries read from "server.met" have udp_flags of 0, so they get the plain query, which
    // carries no file size.
    const bool extended = (server.udp_flags & SERVER_UDP_EXTENDED_QUERY) != 0;
    last =
        c.events.send_udp(emule_build_udp_get_sources(file_hash, file_size, extended), udp_address(server));
  }
  return last;
}

result emule_server_request_callback(uint32_t client_id) {
  server_client& c = client();
  if (!c.logged_in) return FAILURE;
  return send(emule_build_callback_request(client_id));
}

// True from the moment a server is tried, not only after its login.
bool emule_is_local_server(uint32_t ip, uint16_t port) {
  const auto& current = client().current;
  return current && current->ip == ip && current->port == port;
}

// Answers SUCCESS even without a server; the caller tells that case by an address and port of 0.
result emule_get_local_server(uint32_t& ip, uint16_t& port) {
  const auto& current = client().current;
  ip = EMULE_ENABLE_SERVER && current ? current->ip : 0;
  port = EMULE_ENABLE_SERVER && current ? current->port : 0;
  return SUCCESS;
}

bool emule_server_is_logged_in() {
  return client().logged_in;
}

// An unknown opcode is passed over with SUCCESS, since on_packet closes the connection on any
// other code.
result emule_server_recv_cmd(uint8_t opcode, std::span<const uint8_t> body) {
  const auto& current = client().current;
  // A server's request that we call a peer back is not followed: a server could send us to any address.
  switch (static_cast<server_opcode>(opcode)) {
    case server_opcode::SERVER_STATUS: return emule_read_server_status(body);
    case server_opcode::ID_CHANGE: return handle_id_change(body);
    case server_opcode::FOUND_SOURCES:
    case server_opcode::FOUND_SOURCES_OBFUSCATED:
      return handle_found_sources(body,
                                  opcode == static_cast<uint8_t>(server_opcode::FOUND_SOURCES_OBFUSCATED),
                                  current ? current->ip : 0, current ? current->port : 0);
    default: return SUCCESS;
  }
}

result emule_server_recv_udp_cmd(std::span<const uint8_t> datagram, ka_sockaddr source) {
  if (datagram.empty() || datagram.front() != static_cast<uint8_t>(server_opcode::UDP_FOUND_SOURCES)) {
    return SUCCESS;
  }
  // Anyone can send a datagram: only the servers that we asked may hand us sources.
  const auto listed = client().servers.find(source.address);
  // The port must match as well: a server listed with TCP port 4661 is heard only from UDP port
  // 4665.
  if (listed == client().servers.end() || udp_address(listed->second) != source) return SUCCESS;
  return handle_found_sources(datagram.subspan(1), false, listed->second.ip, 0);
}

result emule_server_save_impl(std::string_view folder) {
  const auto& listed = client().servers;
  // An empty list writes nothing, so the file of an earlier run keeps its servers.
  if (listed.empty()) return SUCCESS;
  std::vector<emule_server> servers;
  servers.reserve(listed.size());
  for (const auto& [ip, server] : listed) servers.push_back(server);
  file_handle file;
  DRAVEX_TRY(ka_open_ex(list_path(folder), open_mode::CREATE, file));
  DRAVEX_TRY(ka_write_all(file.get(), emule_write_server_list(servers)));
  // Released first, so that the handle is closed once and a failure to close reaches the caller.
  return ka_close_ex(file.release());
}

result emule_server_load_impl(std::string_view folder) {
  const std::string path = list_path(folder);
  if (!ka_file_exist(path)) return SUCCESS;
  file_handle file;
  DRAVEX_TRY(ka_open_ex(path, open_mode::READ_ONLY, file));
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(file.get(), size));
  // A longer file is cut at the limit; the reader then stops at the cut entry, and the servers
  // before it are still added below.
  std::vector<uint8_t> content(std::min<uint64_t>(size, SERVER_LIST_READ_LIMIT));
  DRAVEX_TRY(ka_pread_all(file.get(), content, 0));
  std::vector<emule_server> servers;
  const result read = emule_read_server_list(content, servers);
  for (const emule_server& server : servers) ignore_result(emule_server_add(server));
  return read;
}

}  // namespace dravex
