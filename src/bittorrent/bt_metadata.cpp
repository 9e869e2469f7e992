// The peers' copies of a torrent's metadata, their check against the info hash, and the torrent made of it.
#include "bittorrent/bt_metadata.h"

#include <algorithm>

#include "bittorrent/bt_magnet_link.h"
#include "bittorrent/bt_wire_messages.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/os/directory.h"

namespace dravex {

result bt_metadata_assembler::start(const std::string& scratch_path, uint32_t metadata_size) {
  // An earlier copy's file is closed and deleted before the size is even looked at, so a refused
  // size also ends the copy that was under way.
  discard();
  if (metadata_size == 0 || metadata_size > BT_MAX_METADATA_SIZE) return BT_ERR_GENERAL;
  // Made anew: a leftover of an earlier try, or a link planted at the name, is never written into.
  file_handle file;
  DRAVEX_TRY(ka_create_fresh(scratch_path, file));
  // The members take their new values only after the file exists. A failed create thus gives
  // discard no path to delete that this object did not make.
  path_ = scratch_path;
  file_ = std::move(file);
  size_ = metadata_size;
  // Rounds up so that a short last piece gets its own slot: 40000 bytes make (40000 + 16383) /
  // 16384 = 3 pieces. The size limit checked above keeps the 32-bit sum from overflowing.
  received_.assign((metadata_size + BT_METADATA_PIECE_SIZE - 1) / BT_METADATA_PIECE_SIZE, false);
  return SUCCESS;
}

result bt_metadata_assembler::put(uint32_t piece, std::span<const uint8_t> data) {
  if (!file_ || piece >= received_.size()) return BT_ERR_GENERAL;
  const uint64_t offset = uint64_t{piece} * BT_METADATA_PIECE_SIZE;
  // Every piece but the last must be full. Of 40000 bytes, piece 2 starts at 32768 and must hold
  // exactly 7232. The index check above keeps the subtraction from going below zero.
  if (data.size() != std::min<uint64_t>(BT_METADATA_PIECE_SIZE, size_ - offset)) return BT_ERR_GENERAL;
  DRAVEX_TRY(ka_pwrite_all(file_.get(), data, offset));
  // Marked after the write has succeeded, so a failed write leaves the piece missing. A piece that
  // comes twice is written over the first.
  received_[piece] = true;
  return SUCCESS;
}

std::optional<uint32_t> bt_metadata_assembler::next_missing() const {
  const auto missing = std::ranges::find(received_, false);
  if (missing == received_.end()) return std::nullopt;
  return static_cast<uint32_t>(missing - received_.begin());
}

bool bt_metadata_assembler::is_complete() const {
  // Before a start there are no slots and next_missing finds nothing either; the test for empty
  // keeps that from passing as complete.
  return !received_.empty() && !next_missing();
}

result bt_metadata_assembler::read_verified(const sha1_digest& info_hash,
                                            std::vector<uint8_t>& metadata) const {
  if (!file_ || !is_complete()) return BT_ERR_GENERAL;
  std::vector<uint8_t> bytes(size_);
  DRAVEX_TRY(ka_pread_all(file_.get(), bytes, 0));
  if (sha1_of(bytes) != info_hash) return BT_ERR_GENERAL;
  // The caller's vector changes only on a match; on any failure it is left as it was.
  metadata = std::move(bytes);
  return SUCCESS;
}

void bt_metadata_assembler::discard() {
  if (!file_) return;
  ignore_result(file_.close());
  ignore_result(ka_delete_file(path_));
  received_.clear();
  size_ = 0;
}

void bt_magnet_data_manager::init(std::string directory, const sha1_digest& info_hash) {
  directory_ = std::move(directory);
  info_hash_ = info_hash;
}

std::string bt_magnet_data_manager::scratch_path(uint32_t number) const {
  return directory_ + str2hex(info_hash_) + "." + std::to_string(number) + ".metadata";
}

result bt_magnet_data_manager::set_metadata_size(const data_pipe& pipe, uint32_t metadata_size) {
  // A fresh number, so that a late write of an earlier copy can never land in this one.
  logic& record = logics_[&pipe];
  record.number = next_number_++;
  // The record may exist already with a metadata type, which a new size leaves alone. If the start
  // fails the record stays in the map until remove_pipe or a new size.
  return record.pieces.start(scratch_path(record.number), metadata_size);
}

void bt_magnet_data_manager::set_metadata_type(const data_pipe& pipe, uint8_t metadata_id) {
  logics_[&pipe].metadata_id = metadata_id;
}

std::optional<uint8_t> bt_magnet_data_manager::get_metadata_type(const data_pipe& pipe) const {
  const auto found = logics_.find(&pipe);
  // An unknown pipe and a pipe that has not told its type give the same empty answer.
  return found == logics_.end() ? std::nullopt : found->second.metadata_id;
}

result bt_magnet_data_manager::write_data(const data_pipe& pipe, uint32_t piece,
                                          std::span<const uint8_t> data,
                                          std::optional<std::vector<uint8_t>>& verified) {
  verified.reset();
  const auto found = logics_.find(&pipe);
  if (found == logics_.end()) return BT_ERR_GENERAL;  // no size was announced
  bt_metadata_assembler& pieces = found->second.pieces;
  DRAVEX_TRY(pieces.put(piece, data));
  if (!pieces.is_complete()) return SUCCESS;
  std::vector<uint8_t> metadata;
  const result checked = pieces.read_verified(info_hash_, metadata);
  // Erased before the outcome is looked at, so a wrong copy goes as well, and its scratch file
  // with it. The reference `pieces` is dead from here on, and a further piece from this pipe is
  // refused until it announces a size again.
  logics_.erase(found);
  DRAVEX_TRY(checked);
  verified = std::move(metadata);
  return SUCCESS;
}

void bt_magnet_data_manager::remove_pipe(const data_pipe& pipe) {
  logics_.erase(&pipe);
}

std::vector<uint8_t> bt_generate_torrent(std::span<const std::string> trackers,
                                         std::span<const uint8_t> metadata) {
  std::string announce;
  for (const std::string& tracker : trackers) announce += tracker + ";";
  // Bencoding puts a text's length before it: trackers "a" and "b" give "d8:announce4:a;b;4:info".
  // The metadata follows byte for byte, since re-encoding it could change the info hash.
  const std::string head = "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info";
  std::vector<uint8_t> torrent{head.begin(), head.end()};
  torrent.insert(torrent.end(), metadata.begin(), metadata.end());
  torrent.push_back('e');
  return torrent;
}

result bt_write_magnet_torrent(const std::string& directory, const sha1_digest& info_hash,
                               std::span<const uint8_t> torrent) {
  const std::string path = directory + magnet_torrent_name(info_hash);
  if (ka_file_exist(path)) return SUCCESS;
  return ka_replace_file(path, path + ".part", torrent);
}

}  // namespace dravex
