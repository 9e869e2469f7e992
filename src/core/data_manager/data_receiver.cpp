// The pieces of a file held in memory, and the units received.
#include "core/data_manager/data_receiver.h"

#include <algorithm>
#include <utility>

namespace dravex {
namespace {

// The bytes that a piece holds of some of its units.
std::span<const uint8_t> bytes_of_units(const range_data_buffer& piece, range units) {
  // The piece's data starts at its own first unit, so the offset is relative: units 12 and 13 of a
  // piece that starts at unit 10 begin two units into it.
  const auto rest = piece.data().subspan(get_data_pos_from_index(units.index - piece.units.index));
  // The file's last unit may be shorter than a full one, so the count is capped at what the piece
  // really holds.
  return rest.first(std::min<size_t>(rest.size(), get_data_pos_from_index(units.num)));
}

// Adds what the piece holds outside `unwanted`. Only a piece that has to be cut is copied.
void add_piece_without(buffer_list& pieces, range_data_buffer piece, const range_list& unwanted) {
  if (!range_list_is_relevant(unwanted, piece.units)) {
    buffer_list_add(pieces, std::move(piece));
    return;
  }
  // A piece of units 10 to 19 with 12 to 14 unwanted becomes two parts, 10 to 11 and 15 to 19,
  // each with a buffer of its own.
  for (const range units : range_list_without({piece.units}, unwanted)) {
    const std::span<const uint8_t> bytes = bytes_of_units(piece, units);
    range_data_buffer part{units, static_cast<uint32_t>(bytes.size()), data_buffer::unpooled(bytes.size())};
    std::ranges::copy(bytes, part.buffer.data());
    buffer_list_add(pieces, std::move(part));
  }
}

}  // namespace

void data_receiver_add_buffer(data_receiver& receiver, range_data_buffer piece) {
  // Computed before `received` grows, or nothing would count as new. For a full duplicate it is
  // empty, and neither the pieces nor the lists change.
  const range_list fresh = range_list_without({piece.units}, receiver.received);
  add_piece_without(receiver.pieces, std::move(piece), receiver.received);
  range_list_add_range_list(receiver.buffered, fresh);
  range_list_add_range_list(receiver.received, fresh);
}

void data_receiver_del_buffer(data_receiver& receiver, range units) {
  const range_list unwanted{units};
  // The exchange empties the list first, so that what survives of each old piece can be added back
  // while the old ones are walked.
  for (range_data_buffer& piece : std::exchange(receiver.pieces, {})) {
    add_piece_without(receiver.pieces, std::move(piece), unwanted);
  }
  receiver.buffered.remove(units);
  receiver.received.remove(units);
}

buffer_list data_receiver_cp_buffer(data_receiver& receiver) {
  receiver.buffered.clear();
  return std::exchange(receiver.pieces, {});
}

buffer_list data_receiver_take_due_pieces(data_receiver& receiver, block_layout layout) {
  const uint32_t buffered_units = range_list_get_total_num(receiver.buffered);
  if (buffered_units < MAX_FLUSH_UNIT_NUM) return {};

  // A piece is judged by the first block it touches, and against `received`, so units of that
  // block that were written earlier count too.
  const auto is_in_whole_block = [&](const range_data_buffer& piece) {
    const range block = to_range(layout, blocks_touched_by(layout, piece.units).index);
    return range_list_is_include(receiver.received, block);
  };
  uint32_t staying_units = 0;
  for (const range_data_buffer& piece : receiver.pieces) {
    if (!is_in_whole_block(piece)) staying_units += piece.units.num;
  }
  // With 40 units buffered, 24 that would stay are more than 20, so all pieces go; with exactly
  // 20, only those of whole blocks do.
  if (staying_units > buffered_units / 2) return data_receiver_cp_buffer(receiver);

  buffer_list due;
  for (range_data_buffer& piece : std::exchange(receiver.pieces, {})) {
    buffer_list& target = is_in_whole_block(piece) ? due : receiver.pieces;
    target.push_back(std::move(piece));
  }
  // Rebuilt from the pieces that stay, so that `buffered` keeps matching `pieces`.
  receiver.buffered = get_range_list_from_buffer_list(receiver.pieces);
  return due;
}

void data_receiver_read(const data_receiver& receiver, uint32_t first_unit, std::span<uint8_t> buffer) {
  const range wanted{first_unit, compute_unit_num(buffer.size())};
  for (const range_data_buffer& piece : receiver.pieces) {
    const range common = relevant_range(piece.units, wanted);
    if (common.empty()) continue;
    const std::span<const uint8_t> source = bytes_of_units(piece, common);
    const std::span<uint8_t> target = buffer.subspan(get_data_pos_from_index(common.index - first_unit));
    // Either side may end inside the last unit, so the shorter one sets the count.
    std::copy_n(source.data(), std::min(source.size(), target.size()), target.data());
  }
}

}  // namespace dravex
