// The connections that eMule peers open to us or that we open for a callback, until a pipe takes them.
#include "emule/emule_incoming.h"

#include <algorithm>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "core/connect_manager/admission.h"
#include "emule/emule_peer_pipe.h"
#include "emule/emule_udp_device.h"

namespace dravex {
namespace {

constexpr auto FROM_PASSIVE_PEER = static_cast<resource_from>(4);  // a peer that connected to this host

// A connection until its peer has said which file it wants.
struct connection {
  emule_socket_device_ptr device;
  ka_sockaddr peer;
  // Decides three things: which hello message is expected, whether a waiting pipe is looked for,
  // and whether the peer's address may stand as its id.
  bool called_back = false;  // we opened it and said hello; the peer answers
  bool greeted = false;
  emule_hello hello;
  // The payload is appended behind the head, so that the first request for a file can be handed to
  // its pipe whole.
  std::vector<uint8_t> held;  // the frame in hand, head included
  emule_frame_head head;
};

// A pipe that no connect manager took: it only serves the peer, and is dropped once it fails.
struct serving_pipe {
  resource_ptr peer;
  pipe_ptr pipe;
};

struct incoming {
  // Each record has its own heap allocation because the device's callbacks hold a reference to it,
  // which must stay good while other connections come and go.
  std::list<std::unique_ptr<connection>> connections;
  std::vector<serving_pipe> serving;
  // Puts off the removal of a failed pipe until its ended callback has returned; erasing it inside
  // that callback would destroy the pipe while its own code runs.
  scoped_timer reap;
};

incoming& state() {
  static incoming record;
  return record;
}

// Destroys the record and whatever device it still holds. The reference is dead afterwards, so
// callers must return without touching the connection again.
void forget(connection& c) {
  std::erase_if(state().connections,
                [&c](const std::unique_ptr<connection>& held) { return held.get() == &c; });
}

// The close callback that follows forgets the connection.
void drop(connection& c) {
  if (c.device) emule_socket_device_close(*c.device);
}

void ask(connection& c, size_t length) {
  if (emule_socket_device_recv(*c.device, length, false) != SUCCESS) drop(c);
}

void wait_for_head(connection& c) {
  // on_bytes tells a head from a payload by the size of this buffer, so it must be empty before
  // the next head is asked for. Spans into the old frame end here.
  c.held.clear();
  ask(c, FRAME_HEAD_BYTES);
}

void send(connection& c, std::vector<uint8_t> message) {
  if (emule_socket_device_send(*c.device, std::move(message)) != SUCCESS) drop(c);
}

void reap_failed() {
  std::erase_if(state().serving, [](const serving_pipe& held) {
    // The cast holds because serve alone fills this list, and only with pipes from
    // emule_pipe_create.
    return static_cast<const emule_data_pipe&>(*held.pipe).pipe_state == emule_pipe_state::FAILED;
  });
}

// The messages that open with the hash of the file that the peer is after.
bool names_file(const emule_frame_head& head) {
  using namespace emule_opcode;
  // Opcode numbers are reused between protocols, so the protocol byte has to match before the
  // opcode means anything.
  if (head.protocol != EDONKEY_PROTOCOL) return false;
  return head.opcode == FILE_NAME_REQUEST || head.opcode == SET_REQUESTED_FILE ||
         head.opcode == START_UPLOAD || head.opcode == HASH_SET_REQUEST;
}

std::unique_ptr<emule_peer_resource> source_of(const connection& c) {
  auto peer = std::make_unique<emule_peer_resource>();
  // A hello's own address is only a claim: a peer of its own is where it connected from.
  const bool firewalled = c.hello.client_id < FIRST_HIGH_ID && !c.called_back;
  // A peer that came to us with an id below FIRST_HIGH_ID keeps that id, which only its server can
  // resolve. One that we called has just taken a connection at its address, so the address becomes
  // its id even if its hello gives a low one.
  peer->client_id = firewalled ? c.hello.client_id : c.peer.address;
  // The source port of an inbound connection is not the port that the peer listens on, so the
  // hello's port is used.
  peer->port = c.hello.port;
  peer->server_ip = c.hello.server_ip;
  peer->server_port = c.hello.server_port;
  peer->user_hash = c.hello.user_hash;
  peer->from = FROM_PASSIVE_PEER;
  peer->retry_limit = 0;
  // Id 1234 with port 4662 becomes "1234:4662/".
  peer->identity = std::to_string(peer->client_id) + ':' + std::to_string(peer->port) + '/';
  return peer;
}

// Turns the connection into a pipe of the task. The connect manager is offered the pipe first; if
// it declines, the pipe goes to the serving list and only uploads. Either way the device, the
// hello and the frame in hand move to the pipe, and the emptied record is forgotten.
void serve(connection& c, emule_task& task) {
  std::unique_ptr<emule_peer_resource> made = source_of(c);
  std::unique_ptr<emule_data_pipe> created = emule_pipe_create(*made, task.data);
  // Stays valid through the moves below, since only the ownership of the pipe changes hands.
  emule_data_pipe& pipe = *created;
  resource_ptr peer{std::move(made)};
  pipe_ptr held{created.release()};
  const bool downloads = cm_add_passive_peer(task.connections, NO_FILE_INDEX, peer, held) == SUCCESS;
  if (!downloads) {
    // Set before the pipe gets its first request, so that a failure during that call is also
    // reaped.
    pipe.ended = [](emule_data_pipe& /*failed*/) { state().reap.start_once(IMMEDIATELY, reap_failed); };
    state().serving.push_back({.peer = std::move(peer), .pipe = std::move(held)});
  }
  emule_pipe_accept_request(pipe, std::move(c.device), std::move(c.hello), std::move(c.held), downloads);
  forget(c);
}

void on_hello(connection& c, std::span<const uint8_t> payload) {
  const uint8_t expected = c.called_back ? emule_opcode::HELLO_ANSWER : emule_opcode::HELLO;
  // The side that opened the connection says hello first: a peer that called us must send HELLO,
  // and one that we called must reply with HELLO_ANSWER.
  if (c.head.protocol != EDONKEY_PROTOCOL || c.head.opcode != expected) return drop(c);
  emule_hello hello;
  if ((c.called_back ? emule_read_hello_answer(payload, hello) : emule_read_hello(payload, hello)) !=
      SUCCESS) {
    return drop(c);
  }
  c.greeted = true;
  if (!c.called_back) {
    // A pipe may have asked for this very call through the peer's server, so it is matched by the
    // id and server in the hello. If one is found, it takes the socket and no answer is sent from
    // here.
    if (emule_data_pipe* waiting =
            emule_find_wait_accept_pipe(hello.client_id, hello.server_ip, hello.server_port)) {
      emule_pipe_accept_hello(*waiting, std::move(c.device), std::move(hello));
      return forget(c);
    }
    send(c, emule_build_hello_answer(emule_get_local_peer()));
    if (!c.device) return;
  }
  c.hello = std::move(hello);
  wait_for_head(c);
}

void on_frame(connection& c) {
  // Points into the held buffer, so it must be used up before wait_for_head clears that.
  const std::span<const uint8_t> payload = std::span{c.held}.subspan(FRAME_HEAD_BYTES);
  if (!c.greeted) return on_hello(c, payload);
  if (c.head.protocol == EMULE_PROTOCOL && c.head.opcode == emule_opcode::EMULE_INFO) {
    send(c, emule_build_emule_info_answer(emule_get_local_peer().udp_port));
    return wait_for_head(c);
  }
  // Any other message is skipped and the connection waits on, as peers may send more before they
  // name a file.
  if (!names_file(c.head)) return wait_for_head(c);
  md4_digest file_hash{};
  if (payload.size() < file_hash.size()) return drop(c);
  std::ranges::copy(payload.first(file_hash.size()), file_hash.begin());
  // A file that we do not fetch is not ours to share.
  emule_task* task = emule_find_task(file_hash);
  if (task == nullptr) return drop(c);
  serve(c, *task);
}

void on_bytes(connection& c, std::span<const uint8_t> bytes, result code) {
  if (code != SUCCESS) return;
  // The first delivery is the head and the second the rest of the frame, both kept in one buffer.
  c.held.insert(c.held.end(), bytes.begin(), bytes.end());
  if (c.held.size() == FRAME_HEAD_BYTES) {
    if (emule_read_frame_head(std::span<const uint8_t, FRAME_HEAD_BYTES>{c.held.data(), FRAME_HEAD_BYTES},
                              c.head) != SUCCESS) {
      return drop(c);
    }
    // The length counts the opcode, which the head already holds. A file request of length 17
    // leaves 16 bytes to fetch, the hash; a length of 1 has no payload and is handled at once.
    if (c.head.length > 1) return ask(c, c.head.length - 1);
  }
  on_frame(c);
}

// The callbacks capture the connection by reference, so they are good only while its record is in
// the list. Errors lead to drop, and the close that follows leads to forget.
emule_socket_device_callbacks callbacks_of(connection& c) {
  return {
      .connected =
          [&c](result code) {
            if (code != SUCCESS) return;
            send(c, emule_build_hello(emule_get_local_peer()));
            if (c.device) wait_for_head(c);
          },
      .sent = [](const std::vector<uint8_t>& /*message*/, result /*code*/) {},
      .received_command = [&c](std::span<const uint8_t> bytes, result code) { on_bytes(c, bytes, code); },
      .received_data = [](std::span<const uint8_t> /*bytes*/, result /*code*/) {},
      .closed = [&c] { forget(c); },
      .error = [&c](result /*code*/) { drop(c); },
  };
}

connection& add_connection(ka_sockaddr peer, bool called_back) {
  auto made = std::make_unique<connection>();
  made->peer = peer;
  made->called_back = called_back;
  return *state().connections.emplace_back(std::move(made));
}

}  // namespace

void emule_incoming_start() {
  emule_set_accept_handler(emule_accept_peer);
  emule_set_datagram_handler(emule_datagram_kind::PEER, emule_handle_recv_udp_cmd);
}

void emule_incoming_stop() {
  // The handlers go first, so that no new connection or datagram comes in while the lists are
  // emptied.
  emule_set_accept_handler({});
  emule_set_datagram_handler(emule_datagram_kind::PEER, {});
  state().reap.cancel();
  state().serving.clear();
  state().connections.clear();
}

void emule_accept_peer(proxy_socket accepted, ka_sockaddr from) {
  connection& c = add_connection(from, false);
  // A failed adoption is forgotten directly, without waiting for a close callback.
  if (emule_socket_device_adopt(c.device, std::move(accepted), callbacks_of(c)) != SUCCESS) return forget(c);
  wait_for_head(c);
}

void emule_call_peer_back(ka_sockaddr peer) {
  // Only starts the connection; the hello goes out from the connected callback, and the peer's
  // answer is then read like any other frame.
  connection& c = add_connection(peer, true);
  if (emule_socket_device_create(c.device, emule_transport_kind::TCP, nullptr, callbacks_of(c)) != SUCCESS ||
      emule_socket_device_connect(*c.device, peer) != SUCCESS) {
    forget(c);
  }
}

// Serving pipes refer to the task's data manager, so this must run before that is destroyed. The
// match is by address, not by file hash.
void emule_close_incoming_pipes(const emule_data_manager& data) {
  std::erase_if(state().serving, [&data](const serving_pipe& held) {
    return &static_cast<const emule_data_pipe&>(*held.pipe).data == &data;
  });
}

}  // namespace dravex
