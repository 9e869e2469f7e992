// A transfer-layer connection over TCP or UDT, and the completions it reports to its owner.
#include "transfer/p2p_transfer_layer/ptl_device.h"

#include "platform/os/identity.h"
#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/tcp/tcp_device.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {

ptl_device::ptl_device(ptl_owner& reporting_to) : owner{&reporting_to} {}

ptl_device::~ptl_device() {
  if (kind == ptl_kind::none) ptl_cancel_active_broker_req(*this);
}

result ptl_create_device(std::unique_ptr<ptl_device>& device, ptl_owner& owner) {
  device = std::make_unique<ptl_device>(owner);
  return SUCCESS;
}

ptl_connect_type ptl_get_connect_type(uint8_t capability) {
  const bool peer_nated = (capability & CAPABILITY_NATED) != 0;
  const bool new_udt = (capability & CAPABILITY_NEW_UDT) != 0;
  if ((capability & CAPABILITY_SAME_NAT) != 0) return ptl_connect_type::same_nat;
  if ((capability & CAPABILITY_CDN) != 0) return ptl_connect_type::direct_tcp;
  if (!ptl_is_in_nat()) {
    if (peer_nated) return new_udt ? ptl_connect_type::udp_broker : ptl_connect_type::tcp_broker;
    return new_udt ? ptl_connect_type::direct_udt : ptl_connect_type::direct_tcp;
  }
  if (peer_nated) return new_udt ? ptl_connect_type::punch_hole : ptl_connect_type::none;
  return ptl_connect_type::direct_tcp;
}

result ptl_connect(ptl_device& device, uint8_t capability, std::string_view peer_id, uint32_t address,
                   uint16_t tcp_port, uint16_t udp_port) {
  device.connect_type = ptl_get_connect_type(capability);
  switch (device.connect_type) {
    case ptl_connect_type::same_nat:
    case ptl_connect_type::direct_tcp:
      DRAVEX_TRY(tcp_device_create(device.tcp, device, {}));
      device.kind = ptl_kind::tcp;
      tcp_device_connect(*device.tcp, {.port = ka_htons(tcp_port), .address = address});
      return SUCCESS;
    case ptl_connect_type::direct_udt:
    case ptl_connect_type::punch_hole: {
      const udt_id id{.src_port = udt_generate_source_port(), .peer_hash = udt_hash_peerid(peer_id)};
      DRAVEX_TRY(udt_device_create(device.udt, id, device));
      device.kind = ptl_kind::udt;
      if (device.connect_type == ptl_connect_type::punch_hole) {
        // The connection opens once a datagram of the peer has come through its NAT.
        return ptl_active_punch_hole(device, to_peer_id(peer_id));
      }
      udt_device_connect(*device.udt, {.port = ka_htons(udp_port), .address = address});
      return SUCCESS;
    }
    case ptl_connect_type::udp_broker: return ptl_active_udp_broker(device, to_peer_id(peer_id));
    case ptl_connect_type::tcp_broker: return ptl_active_tcp_broker(device, to_peer_id(peer_id));
    default: return FAILURE;
  }
}

result ptl_send(ptl_device& device, std::span<const uint8_t> command) {
  if (device.tcp) {
    tcp_device_send(*device.tcp, command);
  } else if (device.udt) {
    udt_device_send(*device.udt, command);
  } else {
    return FAILURE;
  }
  return SUCCESS;
}

result ptl_recv(ptl_device& device, read_kind kind, size_t length) {
  if (device.tcp) {
    tcp_device_recv(*device.tcp, kind, length);
  } else if (device.udt) {
    udt_device_recv(*device.udt, kind, length);
  } else {
    return FAILURE;
  }
  return SUCCESS;
}

void ptl_close_device(ptl_device& device) {
  if (device.kind == ptl_kind::none) ptl_cancel_active_broker_req(device);
  device.tcp.reset();
  device.udt.reset();
  device.kind = ptl_kind::none;
}

void ptl_notify_connect(ptl_device& device, result code) {
  const result narrowed =
      code == SUCCESS || code == PTL_ERR_TCP_CONNECT_FAILED ? code : PTL_ERR_CONNECT_FAILED;
  device.owner->on_connect(device, narrowed);
}

void ptl_notify_send(ptl_device& device, result code, size_t length) {
  device.owner->on_send(device, code, length);
}

void ptl_notify_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes) {
  device.owner->on_recv(device, kind, code, bytes);
}

}  // namespace dravex
