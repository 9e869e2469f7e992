// The P2P rows of the connect manager: peers, pipes and accepted peers; the pipe itself is in p2p_pipe.cpp.
#include <algorithm>
#include <cctype>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/kinds.h"
#include "platform/os/random.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/p2p_data_pipe/p2p_frames.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {
namespace {

// Connects the P2P code to the connect manager through two tables of functions, one for peers and
// one for pipes. A pipe comes about in two ways: the connect manager creates one through
// create_pipe, without a device, or a peer connects to this host and p2p_handle_passive_accept
// wraps the device it came on. The second way finds the task through the lookup, which is shared
// module state: init_p2p_module sets it and uninit_p2p_module empties it. Both ways use make_pipe,
// and accepted peers also go through p2p_resource_create like the others.
constexpr uint32_t PIPE_ID_MARK = 0x80000000;
constexpr auto FROM_PASSIVE_PEER = static_cast<resource_from>(4);  // a peer that connected to this host

struct p2p_module {
  p2p_task_lookup lookup;
};

// Allocated once and not destroyed, so it stays usable while other static objects are torn down at
// exit.
p2p_module& module() {
  static p2p_module& state = *new p2p_module;
  return state;
}

// The cast is unchecked, so it may be given P2P resources only.
const p2p_resource& as_p2p(const resource& source) {
  return static_cast<const p2p_resource&>(source);
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

result create_peer(const peer_source& peer, resource_ptr& created) {
  std::unique_ptr<p2p_resource> made;
  DRAVEX_TRY(p2p_resource_create(made, peer));
  created = std::move(made);
  return SUCCESS;
}

std::unique_ptr<p2p_data_pipe> make_pipe(p2p_resource& peer, std::unique_ptr<ptl_device> adopted) {
  auto pipe = std::make_unique<p2p_data_pipe>(peer);
  // The top bit is set in every pipe id, so an id is never 0: a random 0x12345678 becomes
  // 0x92345678.
  pipe->pipe_id = ka_rand() | PIPE_ID_MARK;
  if (adopted) {
    // The device reports its events to its owner. The pipe keeps its heap address when ownership
    // moves on, so this pointer stays right after the return.
    adopted->owner = pipe.get();
    pipe->device = std::move(adopted);
  }
  return pipe;
}

result create_pipe(resource& source, pipe_ptr& created) {
  created.reset(make_pipe(static_cast<p2p_resource&>(source), nullptr).release());
  return SUCCESS;
}

constexpr resource_kind P2P_RESOURCE_KIND{
    .create_peer = create_peer,
    .create_pipe = create_pipe,
    .get_connect_type =
        [](uint8_t capability) { return static_cast<connect_type>(ptl_get_connect_type(capability)); },
    .is_peer_res_equal =
        [](const resource& a, const resource& b) {
          // Address and ports are not compared: a peer that turns up under a new address is still
          // the same peer, and copy_lack_info brings the known one up to date.
          const p2p_resource& x = as_p2p(a);
          const p2p_resource& y = as_p2p(b);
          return x.gcid == y.gcid && x.file_size == y.file_size && same_letters(x.peer_id, y.peer_id);
        },
    .copy_lack_info =
        [](resource& to, const resource& from) {
          // Overwrites the values even where the target already has some. The content, size and
          // peer id that the comparison uses are left alone.
          auto& target = static_cast<p2p_resource&>(to);
          const p2p_resource& source = as_p2p(from);
          target.capability = source.capability;
          target.level = source.level;
          target.address = source.address;
          target.tcp_port = source.tcp_port;
          target.udp_port = source.udp_port;
        },
};

p2p_data_pipe& as_pipe(data_pipe& pipe) {
  return static_cast<p2p_data_pipe&>(pipe);
}

constexpr pipe_kind P2P_PIPE_KIND{
    .open = [](data_pipe& pipe) { return p2p_pipe_open(as_pipe(pipe)); },
    .close = [](std::unique_ptr<data_pipe> pipe) { pipe.reset(); },
    .change_ranges = [](data_pipe& pipe, range units,
                        bool restart) { return p2p_pipe_change_ranges(as_pipe(pipe), units, restart); },
    .get_speed = [](data_pipe& pipe) { return calculate_speed(as_pipe(pipe).speed); },
    .is_ever_unchoke =
        [](const data_pipe& pipe) { return static_cast<const p2p_data_pipe&>(pipe).ever_unchoked; },
};

}  // namespace

bool p2p_task_exists(const content_id& gcid) {
  // Without a lookup, as before init_p2p_module or after uninit_p2p_module, the answer is false;
  // calling an empty std::function would throw.
  const auto& has_task = module().lookup.has_task;
  return has_task && has_task(gcid);
}

result init_p2p_module(p2p_task_lookup lookup) {
  // The lookup is in place before the accept function is registered, so the first peer to connect
  // can be matched to a task. uninit_p2p_module goes the opposite way.
  module().lookup = std::move(lookup);
  register_resource_kind(resource_type::p2p, P2P_RESOURCE_KIND);
  register_pipe_kind(pipe_type::p2p, P2P_PIPE_KIND);
  ptl_regiest_p2p_accept_func(p2p_handle_passive_accept);
  return SUCCESS;
}

void uninit_p2p_module() {
  ptl_regiest_p2p_accept_func({});
  module().lookup = {};
}

result p2p_resource_create(std::unique_ptr<p2p_resource>& created, const peer_source& peer) {
  auto made = std::make_unique<p2p_resource>();
  std::ranges::copy(peer.content_id, made->gcid.begin());
  made->file_size = peer.file_size;
  made->address = peer.address;
  made->tcp_port = peer.tcp_port;
  made->udp_port = peer.udp_port;
  // A longer id is cut, while a shorter one is kept as it is, and get_peer_hash_value then refuses
  // it.
  made->peer_id = peer.peer_id.substr(0, PTL_PEER_ID_SIZE);
  made->capability = peer.capability;
  made->level = peer.level;
  made->from = peer.from;
  created = std::move(made);
  return SUCCESS;
}

result get_peer_hash_value(std::string_view peer_id, uint32_t address, uint16_t port, uint32_t& hash) {
  if (peer_id.size() != PTL_PEER_ID_SIZE) return FAILURE;
  // The key is the id, the address and the port, 16 + 4 + 2 bytes. Both numbers are laid down
  // lowest byte first by shifting, so the same values give the same key on any host: port 0x1F90
  // becomes 90 1F.
  std::array<uint8_t, PTL_PEER_ID_SIZE + sizeof(address) + sizeof(port)> key{};
  std::ranges::copy(bytes_of(peer_id), key.begin());
  for (size_t i = 0; i < sizeof(address); ++i)
    key[PTL_PEER_ID_SIZE + i] = static_cast<uint8_t>(address >> (8 * i));
  key[PTL_PEER_ID_SIZE + sizeof(address)] = static_cast<uint8_t>(port);
  key[PTL_PEER_ID_SIZE + sizeof(address) + 1] = static_cast<uint8_t>(port >> 8U);
  hash = elf_hash(key);
  return SUCCESS;
}

result p2p_handle_passive_accept(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command) {
  p2p_handshake handshake;
  DRAVEX_TRY(extract_handshake_cmd(command, handshake));
  uint32_t file_index = 0;
  const auto& find = module().lookup.find_connect_manager;
  connect_manager* const cm = find ? find(handshake.gcid, file_index) : nullptr;
  // With no task, or a paused one, the device is left untouched and stays with the caller, despite
  // the SUCCESS.
  if (cm == nullptr || cm->paused) return SUCCESS;

  peer_source peer{.peer_id = handshake.peer_id,
                   .file_size = handshake.file_size,
                   .capability = static_cast<uint8_t>(handshake.capability),
                   .tcp_port = static_cast<uint16_t>(handshake.tcp_port),
                   .from = FROM_PASSIVE_PEER};
  std::ranges::copy(handshake.gcid, peer.content_id.begin());
  std::unique_ptr<p2p_resource> made;
  DRAVEX_TRY(p2p_resource_create(made, peer));
  made->retry_limit = 0;
  // This reference and the one to the pipe are taken while ownership is still here. They are
  // needed after cm_add_passive_peer, when the local pointers may no longer hold the objects.
  p2p_resource& source = *made;
  resource_ptr resource{std::move(made)};
  pipe_ptr pipe{make_pipe(source, std::move(device)).release()};
  p2p_data_pipe& taken = static_cast<p2p_data_pipe&>(*pipe);
  // Refused, both go: dropping the pipe closes the connection.
  DRAVEX_TRY(cm_add_passive_peer(*cm, file_index, resource, pipe));
  // By now the connect manager has the pipe, so a failure is not returned. It is marked on the
  // pipe and its resource instead, and the caller sees SUCCESS.
  if (const result code = p2p_handle_passive_connect(taken); code != SUCCESS) {
    taken.state = pipe_state::failure;
    source.last_error = code;
  }
  return SUCCESS;
}

}  // namespace dravex
