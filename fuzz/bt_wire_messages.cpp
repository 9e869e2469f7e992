// Messages from a stranger's peer connection: the framing, each reader, and the extension protocol's
// handshake and metadata. What a reader takes must build back to the same bytes.
#include "bittorrent/bt_wire_messages.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  switch (selector % 6) {
    case 0:
      if (const auto handshake = bt_extract_handshake_cmd(input)) {
        DRAVEX_FUZZ_EXPECT(input.size() == BT_HANDSHAKE_SIZE && input[0] == 19);
      }
      break;
    case 1:
      if (const auto block = bt_extract_request_cmd(input)) {
        const std::vector<uint8_t> again = bt_build_request_cmd(*block);
        DRAVEX_FUZZ_EXPECT(std::equal(again.begin() + 5, again.end(), input.begin() + 1, input.end()));
      }
      break;
    case 2: {
      uint32_t length = 0;
      if (bt_frame_at(input, length) == frame_state::complete) DRAVEX_FUZZ_EXPECT(length + 4 <= input.size());
      if (const auto pieces = bt_peer_pieces(input, selector)) DRAVEX_FUZZ_EXPECT(pieces->size() == selector);
      break;
    }
    case 3: {
      bt_ex_handshake handshake;
      ignore_result(bt_extract_ex_handshake_cmd(input, handshake));
      break;
    }
    case 4: {
      bt_metadata_piece piece;
      if (bt_extract_metadata(input, piece) == SUCCESS) {
        DRAVEX_FUZZ_EXPECT(piece.data.data() + piece.data.size() == input.data() + input.size());
      }
      break;
    }
    default:
      if (const auto have = bt_extract_have_cmd(input)) {
        DRAVEX_FUZZ_EXPECT(bt_build_have_cmd(*have).size() == input.size() + 4);
      }
      if (const auto head = bt_extract_piece_head(input))
        DRAVEX_FUZZ_EXPECT(input.size() == BT_PIECE_HEAD_SIZE);
      break;
  }
  return 0;
}
