// Every connection that reaches this host, by TCP or UDT, waits in an accept record until its first command
// has come in whole; then the accept handler takes it, or it is closed.
#include <algorithm>
#include <list>
#include <memory>
#include <vector>

#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/tcp/tcp_device.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {

// Reached from ptl_module.cpp, which owns the handler.
result ptl_call_accept_handler(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command);

namespace {

constexpr int LISTEN_BACKLOG = 10;
constexpr int LISTEN_TRIES = 300;

class accept_record final : public ptl_owner {
 public:
  accept_record() = default;
  accept_record(const accept_record&) = delete;
  accept_record& operator=(const accept_record&) = delete;
  // A passive UDP broker's request is done with once its connection is.
  ~accept_record() {
    if (device && device->connect_type == ptl_connect_type::passive_udp_broker && device->udt) {
      ptl_delete_passive_udp_broker_data(device->udt->id.peer_hash, sequence);
    }
  }

  void on_connect(ptl_device& device, result code) override;
  void on_send(ptl_device& device, result code, size_t length) override;
  void on_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes) override;

  std::unique_ptr<ptl_device> device;
  std::vector<uint8_t> received;
  uint32_t sequence = 0;
};

struct acceptor {
  proxy_socket listener;
  std::list<std::unique_ptr<accept_record>> records;  // oldest first
};

acceptor& state() {
  static acceptor& self = *new acceptor;
  return self;
}

// Closes the connection when the record still holds it. The record is gone afterwards.
void erase(accept_record& record) {
  std::erase_if(state().records, [&](const auto& held) { return held.get() == &record; });
}

bool half_open(const accept_record& record) {
  return record.device && record.device->udt && record.device->udt->state == udt_state::syn_ack_sent;
}

// Idle connections must not pile up: while `limit` or more of the kind wait, the oldest but `keep` gives way.
void make_room(bool for_half_open, size_t limit, const accept_record* keep) {
  auto& records = state().records;
  const auto of_kind = [for_half_open](const auto& record) { return half_open(*record) == for_half_open; };
  auto count = static_cast<size_t>(std::ranges::count_if(records, of_kind));
  for (auto it = records.begin(); count >= limit && it != records.end();) {
    if (it->get() != keep && of_kind(*it)) {
      it = records.erase(it);
      --count;
    } else {
      ++it;
    }
  }
}

accept_record& add_record(bool for_half_open = false) {
  make_room(for_half_open, for_half_open ? PTL_MAX_HALF_OPEN : PTL_MAX_ACCEPTS, nullptr);
  auto& records = state().records;
  records.push_back(std::make_unique<accept_record>());
  return *records.back();
}

void read_head(accept_record& record) {
  if (ptl_recv(*record.device, read_kind::command, FRAME_HEAD_SIZE) != SUCCESS) erase(record);
}

void accept_next();

void on_accepted(result code, proxy_socket socket) {
  if (code == CANCELLED) return;
  if (code == SUCCESS)
    ignore_result(ptl_adopt_tcp_connection(std::move(socket), ptl_connect_type::accepted_tcp, 0));
  accept_next();
}

void accept_next() {
  socket_proxy_accept(state().listener, on_accepted);
}

result listen_from(uint16_t port, uint16_t& bound_port) {
  proxy_socket& listener = state().listener;
  DRAVEX_TRY(socket_proxy_create(listener, socket_type::STREAM));
  ka_sockaddr address{.port = ka_htons(port)};
  DRAVEX_TRY(socket_proxy_bind(listener, address));
  bound_port = ka_ntohs(address.port);
  return socket_proxy_listen(listener, LISTEN_BACKLOG);
}

void handle_first_command(accept_record& record) {
  const std::span<const uint8_t> command = record.received;
  if (command[FRAME_HEAD_SIZE - 1] == PTL_CONTROL) {
    // A peer connects back for one of our TCP brokers; it hears that it is taken before anything else.
    if (ptl_extract_control_cmd(command, record.sequence) != SUCCESS ||
        !ptl_find_active_tcp_broker(record.sequence) ||
        ptl_send(*record.device, ptl_build_control_resp_cmd(PTL_CONTROL_ACCEPTED)) != SUCCESS) {
      erase(record);
    }
    return;
  }
  ignore_result(ptl_call_accept_handler(record.device, command));
  erase(record);
}

}  // namespace

void accept_record::on_connect(ptl_device& /*device*/, result code) {
  if (code != SUCCESS) return erase(*this);
  // No longer half-open, it now counts with the connections that peers made.
  make_room(false, PTL_MAX_ACCEPTS + 1, this);
  read_head(*this);
}

// Only the answer to a TCP broker's control command is sent from here: once it is out, the broker's owner
// takes the connection.
void accept_record::on_send(ptl_device& /*device*/, result code, size_t /*length*/) {
  ptl_device* const taker = code == SUCCESS ? ptl_take_active_tcp_broker(sequence) : nullptr;
  if (taker != nullptr && device->tcp) {
    taker->tcp = std::move(device->tcp);
    taker->tcp->owner = taker;
    taker->kind = ptl_kind::tcp;
    device->kind = ptl_kind::none;
  }
  erase(*this);
  if (taker != nullptr && taker->tcp) ptl_notify_connect(*taker, SUCCESS);
}

void accept_record::on_recv(ptl_device& /*device*/, read_kind /*kind*/, result code,
                            std::span<const uint8_t> bytes) {
  if (code != SUCCESS) return erase(*this);
  received.insert(received.end(), bytes.begin(), bytes.end());
  const first_command_need need = ptl_first_command_need(received);
  if (need.refused) return erase(*this);
  if (need.more > 0) {
    if (ptl_recv(*device, read_kind::command, need.more) != SUCCESS) erase(*this);
    return;
  }
  handle_first_command(*this);
}

result ptl_start_acceptor(uint16_t wanted_port, uint16_t& bound_port) {
  // Two engines may both bind the port, since stream sockets reuse addresses; the second one's listen fails,
  // and it moves on too.
  result code = FAILURE;
  uint16_t port = wanted_port;
  for (int tries = 0; tries < LISTEN_TRIES; ++tries) {
    code = listen_from(port, bound_port);
    if (code == SUCCESS) break;
    state().listener.close();
    port = static_cast<uint16_t>(std::max(port, bound_port) + 1);
  }
  if (code != SUCCESS) return code;
  accept_next();
  return SUCCESS;
}

void ptl_stop_acceptor() {
  state().records.clear();
  state().listener.close();
}

size_t ptl_accept_count() {
  return state().records.size();
}

result ptl_adopt_tcp_connection(proxy_socket socket, ptl_connect_type type, uint32_t broker_sequence) {
  accept_record& record = add_record();
  record.sequence = broker_sequence;
  DRAVEX_TRY(ptl_create_device(record.device, record));
  ptl_device& device = *record.device;
  device.kind = ptl_kind::tcp;
  device.connect_type = type;
  if (const result code = tcp_device_create(device.tcp, device, std::move(socket)); code != SUCCESS) {
    erase(record);
    return code;
  }
  read_head(record);
  return SUCCESS;
}

void ptl_accept_udt(const udt_syn& syn, ka_sockaddr sender) {
  // A SYN that names a port of ours answers one of our UDP brokers.
  if (syn.dst_port != 0 && !ptl_is_in_nat()) return ptl_answer_active_udp_broker(syn, sender);
  const udt_id id{.src_port = syn.dst_port, .dst_port = syn.src_port, .peer_hash = syn.peer_hash};
  accept_record& record = add_record(true);
  if (ptl_create_device(record.device, record) != SUCCESS) return erase(record);
  ptl_device& device = *record.device;
  device.kind = ptl_kind::udt;
  device.connect_type =
      ptl_is_in_nat() ? ptl_connect_type::accepted_udt_nated : ptl_connect_type::accepted_udt_public;
  if (udt_device_create(device.udt, id, device) != SUCCESS) return erase(record);
  udt_passive_connect(*device.udt, syn, sender);
}

result ptl_adopt_udt_connection(const udt_id& id, ka_sockaddr peer, uint32_t broker_sequence) {
  accept_record& record = add_record();
  record.sequence = broker_sequence;
  DRAVEX_TRY(ptl_create_device(record.device, record));
  ptl_device& device = *record.device;
  device.kind = ptl_kind::udt;
  device.connect_type = ptl_connect_type::passive_udp_broker;
  if (const result code = udt_device_create(device.udt, id, device); code != SUCCESS) {
    erase(record);
    return code;
  }
  udt_device_connect(*device.udt, peer);
  return SUCCESS;
}

}  // namespace dravex
