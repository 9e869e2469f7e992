// The record beside a task's piece-boundary file "<INFO HASH>.tmp": which padded units belong to pieces that
// straddle files, which of them the file holds, and in which 64 KiB slot each lies. Little-endian, version
// 2; other programs of this family read and write it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/containers/range_list.h"

namespace dravex {

struct boundary_slot {
  uint32_t unit = 0;  // padded
  uint32_t slot = 0;
  bool operator==(const boundary_slot&) const = default;
};

struct boundary_record {
  range_list boundary;  // the units that the file is meant to hold
  range_list valid;     // the units that it holds
  uint32_t slot_count = 0;
  std::vector<boundary_slot> slots;  // by ascending unit
};

[[nodiscard]] std::vector<uint8_t> encode_boundary_record(const boundary_record& record);

// Nothing for another version or unit size, a short record, a slot outside the valid units or valid units
// without a slot. Bytes after the record are left over from a longer one and ignored.
[[nodiscard]] std::optional<boundary_record> decode_boundary_record(std::span<const uint8_t> bytes);

// The slot of a valid unit.
[[nodiscard]] std::optional<uint32_t> boundary_slot_of(const boundary_record& record, uint32_t unit);

}  // namespace dravex
