// What a peer on an eMule pipe downloads from us: its requested blocks cut into messages of at most 16 KiB,
// read from the task's file a unit at a time, and sent under a limit of three large messages in flight for
// the whole process. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "platform/codecs/md4.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t UPLOAD_PIECE_BYTES = 16'384;
inline constexpr uint64_t MAX_UPLOAD_BLOCK_BYTES = 184'320;
inline constexpr size_t LARGE_MESSAGE_BYTES = 1025;
inline constexpr uint32_t MAX_LARGE_SENDS = 3;

// How an upload reaches its pipe.
struct emule_upload_hooks {
  // Fills `into` from the start of the unit: SUCCESS at once, READ_PENDING and then `done`, or a failure.
  std::function<result(uint32_t unit, std::span<uint8_t> into, std::function<void(result)> done)> read_unit;
  // EMULE_NO_SEND_SLOT when the limit holds the message back.
  std::function<result(std::vector<uint8_t> message)> send;
  std::function<void(result code)> failed;
};

struct emule_upload : std::enable_shared_from_this<emule_upload> {
  struct request {
    uint64_t start = 0;
    uint32_t length = 0;
    bool operator<(const request& other) const {
      return start != other.start ? start < other.start : length < other.length;
    }
  };

  md4_digest file_hash{};
  uint64_t file_size = 0;
  emule_upload_hooks hooks;

  std::deque<request> requests;
  std::set<request> pending;  // the same pieces, to drop a repeated one at once
  std::optional<request> current;
  std::vector<uint8_t> message;  // of the current request, as far as it is filled
  size_t head_bytes = 0;
  std::optional<uint32_t> unit;  // the unit that `unit_bytes` holds
  std::vector<uint8_t> unit_bytes;
  bool reading = false;
  bool waiting_for_slot = false;
};

[[nodiscard]] std::shared_ptr<emule_upload> emule_upload_create(const md4_digest& file_hash,
                                                                uint64_t file_size, emule_upload_hooks hooks);
// Nothing more is read or sent; a read under way ends unheard.
void emule_upload_close(std::shared_ptr<emule_upload>& upload);

// Blocks that are empty, reversed, longer than MAX_UPLOAD_BLOCK_BYTES or beyond the file are ignored.
void emule_upload_recv_request(emule_upload& upload, std::span<const std::pair<uint64_t, uint64_t>> blocks);

// A send slot: taken for a large message, given back when it has gone, which lets a waiting upload go on.
[[nodiscard]] bool emule_take_send_slot(const std::shared_ptr<emule_upload>& upload, size_t message_bytes);
void emule_return_send_slot(size_t message_bytes);
[[nodiscard]] uint32_t emule_large_sends_in_flight();

}  // namespace dravex
