// The ways through to a UDT device's peer, chosen by kind.
#include "emule/emule_transfer.h"

#include <utility>

namespace dravex {
namespace {

emule_traversal_factory& traversal_factory() {
  static emule_traversal_factory factory;
  return factory;
}

}  // namespace

void emule_set_traversal_factory(emule_traversal_factory factory) {
  traversal_factory() = std::move(factory);
}

result emule_transfer_create(std::unique_ptr<emule_transfer>& made, emule_transfer_kind kind,
                             emule_socket_device& device) {
  made.reset();
  auto transfer = std::make_unique<emule_transfer>();
  transfer->kind = kind;
  if (kind == emule_transfer_kind::BY_NAT_SERVER) {
    if (!traversal_factory()) return NOT_IMPLEMENT;
    DRAVEX_TRY(traversal_factory()(device, transfer->traversal));
  }
  made = std::move(transfer);
  return SUCCESS;
}

result emule_transfer_start(emule_transfer& transfer) {
  return transfer.traversal ? transfer.traversal->start() : SUCCESS;
}

result emule_transfer_recv(emule_transfer& transfer, uint8_t opcode, std::span<const uint8_t> payload,
                           ka_sockaddr from) {
  return transfer.traversal ? transfer.traversal->recv(opcode, payload, from) : SUCCESS;
}

void emule_transfer_close(std::unique_ptr<emule_transfer>& transfer) {
  if (transfer && transfer->traversal) transfer->traversal->close();
  transfer.reset();
}

}  // namespace dravex
