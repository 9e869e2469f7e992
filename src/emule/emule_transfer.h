// The transfer strategy through which a UDT device finds its peer: kind 0 is traversal through the NAT
// server, and every other kind does nothing. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "emule/emule_socket_device.h"

namespace dravex {

enum class emule_transfer_kind : uint32_t { BY_NAT_SERVER = 0 };

// A way through to the peer of one device.
class emule_traversal {
 public:
  virtual ~emule_traversal() = default;
  virtual result start() = 0;
  // An answer of the NAT server.
  virtual result recv(uint8_t opcode, std::span<const uint8_t> payload, ka_sockaddr from) = 0;
  virtual void close() = 0;
};

// Makes the traversal of a device. Until one is set, traversal is refused with NOT_IMPLEMENT.
using emule_traversal_factory =
    std::function<result(emule_socket_device& device, std::unique_ptr<emule_traversal>& made)>;
void emule_set_traversal_factory(emule_traversal_factory factory);

struct emule_transfer {
  emule_transfer_kind kind = emule_transfer_kind::BY_NAT_SERVER;
  std::unique_ptr<emule_traversal> traversal;  // none for kinds that do nothing
};

[[nodiscard]] result emule_transfer_create(std::unique_ptr<emule_transfer>& made, emule_transfer_kind kind,
                                           emule_socket_device& device);
[[nodiscard]] result emule_transfer_start(emule_transfer& transfer);
[[nodiscard]] result emule_transfer_recv(emule_transfer& transfer, uint8_t opcode,
                                         std::span<const uint8_t> payload, ka_sockaddr from);
// Closes the traversal and frees the record.
void emule_transfer_close(std::unique_ptr<emule_transfer>& transfer);

}  // namespace dravex
