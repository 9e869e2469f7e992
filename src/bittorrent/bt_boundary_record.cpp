// The record beside the piece-boundary file, to bytes and back, and the slot of a unit in it.
#include "bittorrent/bt_boundary_record.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

constexpr uint32_t VERSION = 2;
constexpr uint32_t UNIT_SIZE = DATA_UNIT_SIZE;
constexpr size_t PAIR_SIZE = 8;
constexpr size_t NODE_SIZE = 12;
constexpr uint32_t UNITS_PER_NODE = 1;

void write_ranges(byte_writer& out, const range_list& ranges) {
  // The count goes first, as read_ranges needs it to know where the list ends.
  out.le32(static_cast<uint32_t>(ranges.size()));
  for (const range run : ranges) out.le32(run.index).le32(run.num);
}

// A count that the remaining bytes cannot hold fails at once rather than after a long loop.
bool read_ranges(byte_reader& in, range_list& ranges) {
  const uint32_t count = in.le32();
  // Dividing avoids the overflow that multiplying the count could bring. With 20 bytes left, 20 /
  // 8 allows 2 pairs, so a count of 3 is refused.
  if (!in.ok() || count > in.remaining() / PAIR_SIZE) return false;
  for (uint32_t at = 0; at < count; ++at) {
    // Braces evaluate from left to right, so the index is read before the length, as written.
    const range run{in.le32(), in.le32()};
    // Summed in 64 bits, since a 32-bit sum could wrap and pass: index 4294967295 with length 1
    // gives 4294967296 and is refused.
    if (uint64_t{run.index} + run.num > UINT32_MAX) return false;
    if (run.num != 0) ranges.add(run);
  }
  return true;
}

}  // namespace

// The order of the fields has to match decode_boundary_record. An empty record takes 24 bytes: six
// 32-bit numbers and no entries.
std::vector<uint8_t> encode_boundary_record(const boundary_record& record) {
  byte_writer out;
  out.le32(VERSION).le32(UNIT_SIZE);
  write_ranges(out, record.boundary);
  write_ranges(out, record.valid);
  out.le32(record.slot_count).le32(static_cast<uint32_t>(record.slots.size()));
  for (const boundary_slot& slot : record.slots) out.le32(slot.unit).le32(UNITS_PER_NODE).le32(slot.slot);
  return out.take();
}

std::optional<boundary_record> decode_boundary_record(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  if (in.le32() != VERSION || in.le32() != UNIT_SIZE) return std::nullopt;
  boundary_record record;
  if (!read_ranges(in, record.boundary) || !read_ranges(in, record.valid)) return std::nullopt;
  record.slot_count = in.le32();
  const uint32_t nodes = in.le32();
  if (!in.ok() || nodes != record.slot_count || nodes > in.remaining() / NODE_SIZE) return std::nullopt;
  range_list covered;
  for (uint32_t at = 0; at < nodes; ++at) {
    const boundary_slot slot{.unit = in.le32()};
    const uint32_t count = in.le32();
    const uint32_t place = in.le32();
    // A slot number has to lie below slot_count: with 3 slots, 0 to 2 pass and 3 is refused.
    if (count != UNITS_PER_NODE || place >= record.slot_count ||
        !range_list_is_include(record.valid, {slot.unit, 1}))
      return std::nullopt;
    record.slots.push_back({.unit = slot.unit, .slot = place});
    covered.add({slot.unit, 1});
  }
  // boundary_slot_of searches by halves and needs this order. It also puts equal units side by
  // side, which the duplicate test relies on.
  std::ranges::sort(record.slots, {}, &boundary_slot::unit);
  const bool unique =
      std::ranges::adjacent_find(record.slots, {}, &boundary_slot::unit) == record.slots.end();
  if (!in.ok() || !unique || !range_list_is_contained(covered, record.valid)) return std::nullopt;
  return record;
}

std::optional<uint32_t> boundary_slot_of(const boundary_record& record, uint32_t unit) {
  // Finds the first slot whose unit is not below the one asked for, hence the second test: with
  // units 4 and 9, asking for 7 lands on 9 and gives nothing.
  const auto place = std::ranges::lower_bound(record.slots, unit, {}, &boundary_slot::unit);
  if (place == record.slots.end() || place->unit != unit) return std::nullopt;
  return place->slot;
}

}  // namespace dravex
