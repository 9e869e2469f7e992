// A magnet task's torrent from peers: the "info" dictionary in pieces of 16 KiB, each checked for its number
// and length as it comes, the whole checked against the link's info hash before any torrent file is made.
// One assembler for each peer, so that one peer's wrong copy spoils no other's. Core thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

// Larger than any real torrent's metadata, and small enough to hold in memory for a few peers.
inline constexpr uint32_t BT_MAX_METADATA_SIZE = 16 * 1024 * 1024;

class bt_metadata_assembler {
 public:
  // BT_ERR_GENERAL for a size of 0 or one beyond the limit.
  result start(uint32_t metadata_size);

  // BT_ERR_GENERAL for a piece beyond the metadata or of another length than the piece's: the peer is not
  // to be trusted any more.
  result put(uint32_t piece, std::span<const uint8_t> data);

  [[nodiscard]] std::optional<uint32_t> next_missing() const;
  [[nodiscard]] bool is_complete() const;
  [[nodiscard]] bool matches(const sha1_digest& info_hash) const;
  [[nodiscard]] std::span<const uint8_t> metadata() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<bool> received_;
};

// The torrent file: {"announce": every tracker followed by ';'} with "4:info", the metadata as it came and
// the closing "e". Without trackers the announce text is empty.
[[nodiscard]] std::vector<uint8_t> bt_generate_torrent(std::span<const std::string> trackers,
                                                       std::span<const uint8_t> metadata);

// Writes "<directory><HASH>.torrent" unless there is one: a torrent already there is kept.
result bt_write_magnet_torrent(const std::string& directory, const sha1_digest& info_hash,
                               std::span<const uint8_t> torrent);

}  // namespace dravex
