// A magnet task's torrent from peers: the "info" dictionary in pieces of 16 KiB, each checked for its number
// and length as it comes, the whole checked against the link's info hash before any torrent file is made.
// One assembler for each peer, so that one peer's wrong copy spoils no other's. Core thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codecs/sha1.h"
#include "platform/os/file.h"
#include "platform/result.h"

namespace dravex {

struct data_pipe;

// Larger than any real torrent's metadata; the peer pipe refuses sizes beyond 640 pieces long before.
inline constexpr uint32_t BT_MAX_METADATA_SIZE = 16 * 1024 * 1024;

// Collects one peer's copy in a scratch file of the task's directory, which goes with the assembler.
class bt_metadata_assembler {
 public:
  bt_metadata_assembler() = default;
  bt_metadata_assembler(const bt_metadata_assembler&) = delete;
  bt_metadata_assembler& operator=(const bt_metadata_assembler&) = delete;
  ~bt_metadata_assembler() { discard(); }

  // Begins afresh in that file, emptying what an earlier run left there. BT_ERR_GENERAL for a size of 0 or
  // one beyond the limit.
  result start(const std::string& scratch_path, uint32_t metadata_size);

  // BT_ERR_GENERAL for a piece beyond the metadata or of another length than the piece's, and before any
  // start: the peer is not to be trusted any more.
  result put(uint32_t piece, std::span<const uint8_t> data);

  [[nodiscard]] std::optional<uint32_t> next_missing() const;
  [[nodiscard]] bool is_complete() const;

  // The whole copy, when it is complete and its SHA-1 is the info hash; BT_ERR_GENERAL otherwise.
  result read_verified(const sha1_digest& info_hash, std::vector<uint8_t>& metadata) const;

  // Closes and deletes the scratch file.
  void discard();

 private:
  std::string path_;
  file_handle file_;
  uint32_t size_ = 0;
  std::vector<bool> received_;
};

// The peers' copies of one magnet task, by the pipe that fetches each. A pipe's scratch file is named after
// the info hash and the pipe's number, so that it meets neither the user's files nor another task's.
class bt_magnet_data_manager {
 public:
  void init(std::string directory, const sha1_digest& info_hash);

  [[nodiscard]] const sha1_digest& info_hash() const { return info_hash_; }

  // The peer's extension handshake: every copy begins here, so a pipe that says it again starts over.
  result set_metadata_size(const data_pipe& pipe, uint32_t metadata_size);
  void set_metadata_type(const data_pipe& pipe, uint8_t metadata_id);
  [[nodiscard]] std::optional<uint8_t> get_metadata_type(const data_pipe& pipe) const;

  // Takes one piece of the pipe's copy. When the copy is complete and verified, it is handed back and the
  // pipe's record goes; a copy that does not verify fails with BT_ERR_GENERAL, and so does a piece that the
  // pipe's size does not allow.
  result write_data(const data_pipe& pipe, uint32_t piece, std::span<const uint8_t> data,
                    std::optional<std::vector<uint8_t>>& verified);

  // The pipe has closed: its copy goes, scratch file and all.
  void remove_pipe(const data_pipe& pipe);

  [[nodiscard]] size_t pipe_count() const { return logics_.size(); }
  [[nodiscard]] std::string scratch_path(uint32_t number) const;

 private:
  struct logic {
    uint32_t number = 0;
    std::optional<uint8_t> metadata_id;
    bt_metadata_assembler pieces;
  };

  std::string directory_;  // ends with '/'
  sha1_digest info_hash_{};
  std::map<const data_pipe*, logic> logics_;
  uint32_t next_number_ = 0;
};

// The torrent file: {"announce": every tracker followed by ';'} with "4:info", the metadata as it came and
// the closing "e". Without trackers the announce text is empty.
[[nodiscard]] std::vector<uint8_t> bt_generate_torrent(std::span<const std::string> trackers,
                                                       std::span<const uint8_t> metadata);

// Writes "<directory><HASH>.torrent" unless there is one: a torrent already there is kept.
result bt_write_magnet_torrent(const std::string& directory, const sha1_digest& info_hash,
                               std::span<const uint8_t> torrent);

}  // namespace dravex
