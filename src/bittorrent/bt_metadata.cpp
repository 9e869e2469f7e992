#include "bittorrent/bt_metadata.h"

#include <algorithm>

#include "bittorrent/bt_magnet_link.h"
#include "bittorrent/bt_wire_messages.h"
#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {

result bt_metadata_assembler::start(uint32_t metadata_size) {
  if (metadata_size == 0 || metadata_size > BT_MAX_METADATA_SIZE) return BT_ERR_GENERAL;
  bytes_.assign(metadata_size, 0);
  received_.assign((metadata_size + BT_METADATA_PIECE_SIZE - 1) / BT_METADATA_PIECE_SIZE, false);
  return SUCCESS;
}

result bt_metadata_assembler::put(uint32_t piece, std::span<const uint8_t> data) {
  if (piece >= received_.size()) return BT_ERR_GENERAL;
  const size_t offset = size_t{piece} * BT_METADATA_PIECE_SIZE;
  if (data.size() != std::min(BT_METADATA_PIECE_SIZE, bytes_.size() - offset)) return BT_ERR_GENERAL;
  std::ranges::copy(data, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  received_[piece] = true;
  return SUCCESS;
}

std::optional<uint32_t> bt_metadata_assembler::next_missing() const {
  const auto missing = std::ranges::find(received_, false);
  if (missing == received_.end()) return std::nullopt;
  return static_cast<uint32_t>(missing - received_.begin());
}

bool bt_metadata_assembler::is_complete() const {
  return !received_.empty() && !next_missing();
}

bool bt_metadata_assembler::matches(const sha1_digest& info_hash) const {
  return is_complete() && sha1_of(bytes_) == info_hash;
}

std::vector<uint8_t> bt_generate_torrent(std::span<const std::string> trackers,
                                         std::span<const uint8_t> metadata) {
  std::string announce;
  for (const std::string& tracker : trackers) announce += tracker + ";";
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
