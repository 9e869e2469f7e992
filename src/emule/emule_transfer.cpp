// The ways through to a UDT device's peer, chosen by kind.
#include "emule/emule_transfer.h"

namespace dravex {

// Builds the record of a way through to a peer, after freeing any earlier one, and lets start,
// recv and close act on its traversal, or do nothing where the kind has none.
result emule_transfer_create(std::unique_ptr<emule_transfer>& made, emule_transfer_kind kind,
                             emule_udt_device& device) {
  made.reset();
  auto transfer = std::make_unique<emule_transfer>();
  transfer->kind = kind;
  if (kind == emule_transfer_kind::BY_NAT_SERVER) transfer->traversal = emule_traverse_by_svr_create(device);
  made = std::move(transfer);
  return SUCCESS;
}

result emule_transfer_start(emule_transfer& transfer) {
  // Having no traversal to start counts as success, so the caller cannot tell from the result
  // whether one runs.
  return transfer.traversal ? emule_traverse_by_svr_start(*transfer.traversal) : SUCCESS;
}

void emule_transfer_recv(emule_transfer& transfer, uint8_t opcode, ka_sockaddr peer) {
  if (transfer.traversal) emule_traverse_by_svr_recv(*transfer.traversal, opcode, peer);
}

void emule_transfer_close(std::unique_ptr<emule_transfer>& transfer) {
  transfer.reset();
}

}  // namespace dravex
