// A stream of eMule peer frames as a stranger may send them. Every frame that is taken stays inside the
// bytes and under the frame limit, data is exactly what its offsets say, and every reader stays inside its
// payload.
#include <array>
#include <optional>

#include "emule/emule_peer_messages.h"
#include "fuzz_input.h"

using namespace dravex;

namespace {

// Three whole parts and a tail of 77 bytes, so that a part bitmap also has to cover a short last
// part.
constexpr uint64_t FILE_SIZE = 3 * 9'728'000 + 77;

void read_payload(const emule_frame_head& head, std::span<const uint8_t> payload, const md4_digest& file) {
  byte_reader in{payload};
  switch (head.opcode) {
    case emule_opcode::HELLO: {
      emule_hello hello;
      (void)emule_read_hello(payload, hello);
      break;
    }
    case emule_opcode::HELLO_ANSWER: {
      emule_hello hello;
      (void)emule_read_hello_answer(payload, hello);
      break;
    }
    case emule_opcode::FILE_STATUS: {
      range_list units;
      // Both readers draw from the same cursor: the hash must be read first, as the bitmap starts
      // where it ends.
      if (emule_read_file_hash(in, file) == SUCCESS &&
          emule_read_part_bitmap(in, FILE_SIZE, units) == SUCCESS) {
        // Only the start of the last range is checked against the file size. An empty list has no
        // last range to look at.
        DRAVEX_FUZZ_EXPECT(units.empty() || get_data_pos_from_index(units.back().index) < FILE_SIZE);
      }
      break;
    }
    case emule_opcode::REQUEST_PARTS:
    case emule_opcode::WIDE_REQUEST_PARTS: {
      std::array<emule_data_block, 3> blocks;
      (void)emule_read_request_parts(payload, head.opcode == emule_opcode::WIDE_REQUEST_PARTS, file, blocks);
      break;
    }
    case emule_opcode::SOURCES_ANSWER:
      // The version is an argument, so the same payload is read under each one from 0 to 5. A
      // source takes at least 12 bytes: 30 bytes can yield two at most.
      for (uint32_t version = 0; version < 6; ++version) {
        DRAVEX_FUZZ_EXPECT(emule_read_sources_answer(payload, file, version).size() <= payload.size() / 12);
      }
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  // The same bytes as a peer's datagram after its protocol byte.
  if (const std::optional<uint16_t> rank = emule_read_reask_ack(input)) {
    DRAVEX_FUZZ_EXPECT(input.size() >= 3 && input.front() == emule_opcode::REASK_ACK);
  }
  // The first bytes become the hash of the file that the readers are asked about, so an input can
  // repeat them inside a frame and get past the hash check. A shorter input keeps the zero hash
  // and is read as frames from its start.
  md4_digest file{};
  if (input.size() >= file.size()) {
    std::ranges::copy(input.first(file.size()), file.begin());
    input = input.subspan(file.size());
  }
  while (input.size() >= FRAME_HEAD_BYTES) {
    emule_frame_head head;
    if (emule_read_frame_head(input.first<FRAME_HEAD_BYTES>(), head) != SUCCESS) return 0;
    // The length counts the opcode, which is part of the head as well, hence the 1 taken off. A
    // length of 1 is a head with an empty payload; 0 would wrap in the payload's size below.
    DRAVEX_FUZZ_EXPECT(head.length >= 1 && head.length + FRAME_HEAD_BYTES - 1 <= MAX_FRAME_BYTES);
    const size_t frame_bytes = head.length + FRAME_HEAD_BYTES - 1;
    if (frame_bytes > input.size()) return 0;
    const std::span<const uint8_t> payload = input.subspan(FRAME_HEAD_BYTES, head.length - 1);
    const bool wide = head.opcode == emule_opcode::WIDE_SENDING_PART;
    if (head.opcode == emule_opcode::SENDING_PART || wide) {
      // The data head sizes include the frame head, which the payload no longer has.
      const size_t fixed = (wide ? WIDE_DATA_HEAD_BYTES : DATA_HEAD_BYTES) - FRAME_HEAD_BYTES;
      emule_data_block block;
      if (payload.size() >= fixed &&
          emule_read_sending_part(payload.first(fixed), wide, head.length, file, block) == SUCCESS) {
        // The end is exclusive, so the block is as long as what follows the fixed fields.
        DRAVEX_FUZZ_EXPECT(block.start <= block.end && block.end - block.start == payload.size() - fixed);
      }
    } else {
      read_payload(head, payload, file);
    }
    // The next frame is read even when a reader refused this one's payload.
    input = input.subspan(frame_bytes);
  }
  return 0;
}
