// An owner for the transfer-layer devices that a fuzz target drives: it hears of every completion and does
// nothing, so that only what the device itself does with the input is tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "transfer/p2p_transfer_layer/ptl_device.h"

namespace dravex::fuzz {

class quiet_owner final : public ptl_owner {
 public:
  void on_connect(ptl_device& /*device*/, result /*code*/) override {}
  void on_send(ptl_device& /*device*/, result /*code*/, size_t /*length*/) override {}
  void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result /*code*/,
               std::span<const uint8_t> /*bytes*/) override {}
};

}  // namespace dravex::fuzz
