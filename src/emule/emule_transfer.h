// The transfer strategy through which a connecting UDT device finds its peer: kind 0 is traversal through the
// NAT server, and every other kind does nothing. The device holds it while the peer is being found, and
// passes it the NAT server's answers. Core thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "emule/emule_nat.h"
#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

struct emule_udt_device;

enum class emule_transfer_kind : uint32_t { BY_NAT_SERVER = 0 };

struct emule_transfer {
  emule_transfer_kind kind = emule_transfer_kind::BY_NAT_SERVER;
  std::unique_ptr<emule_traverse_by_svr> traversal;  // none for kinds that do nothing
};

[[nodiscard]] result emule_transfer_create(std::unique_ptr<emule_transfer>& made, emule_transfer_kind kind,
                                           emule_udt_device& device);
[[nodiscard]] result emule_transfer_start(emule_transfer& transfer);
// Where the NAT server says the peer is (0xE9), or that it cannot be found (0xE5).
void emule_transfer_recv(emule_transfer& transfer, uint8_t opcode, ka_sockaddr peer);
// Ends the traversal, whose timer never fires again, and frees the record.
void emule_transfer_close(std::unique_ptr<emule_transfer>& transfer);

}  // namespace dravex
