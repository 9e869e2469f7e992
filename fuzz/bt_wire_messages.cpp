// Messages from a stranger's peer connection: the framing, each reader, and the extension protocol's
// handshake and metadata. What a reader takes must build back to the same bytes.
#include "bittorrent/bt_wire_messages.h"

#include "fuzz_input.h"

using namespace dravex;

namespace {

// Each message goes to the reader that the peer pipe gives its id.
void read_as_the_pipe_does(std::span<const uint8_t> message, uint32_t piece_count) {
  // The id is the first byte, so an empty message has none to switch on.
  if (message.empty()) return;
  switch (static_cast<bt_message_id>(message[0])) {
    case bt_message_id::HAVE:
      if (bt_extract_have_cmd(message)) DRAVEX_FUZZ_EXPECT(message.size() == 5);
      break;
    case bt_message_id::BITFIELD:
    case bt_message_id::HAVE_ALL:
    case bt_message_id::HAVE_NONE:
      // The result counts pieces, not bitmap bits: with 12 pieces it must hold 12 entries, not the
      // 16 of two whole bytes. HAVE_ALL and HAVE_NONE take the same path.
      if (const auto pieces = bt_peer_pieces(message, piece_count))
        DRAVEX_FUZZ_EXPECT(pieces->size() == piece_count);
      break;
    case bt_message_id::REQUEST:
    case bt_message_id::CANCEL:
      if (bt_extract_request_cmd(message)) DRAVEX_FUZZ_EXPECT(message.size() == 13);
      break;
    case bt_message_id::PIECE:
      // The reader gets the head alone, without the data behind it, and must accept any bytes of
      // that size.
      if (message.size() >= BT_PIECE_HEAD_SIZE) {
        const auto head = bt_extract_piece_head(message.first(BT_PIECE_HEAD_SIZE));
        DRAVEX_FUZZ_EXPECT(head.has_value());
        // The request is built from the head's own piece and begin, so only the length can fail to
        // match. The full message size tells how much data follows the head.
        if (bt_piece_answers({.piece = head->piece, .begin = head->begin, .length = 16384}, *head,
                             static_cast<uint32_t>(message.size())))
          DRAVEX_FUZZ_EXPECT(message.size() == BT_PIECE_HEAD_SIZE + 16384);
      }
      break;
    case bt_message_id::PORT:
      // Bytes after the port are allowed here, whereas HAVE and REQUEST must have their exact
      // size.
      if (bt_extract_port_cmd(message)) DRAVEX_FUZZ_EXPECT(message.size() >= 3);
      break;
    case bt_message_id::EXTENDED:
      // The second byte is the extension's own id: 0 goes to the handshake reader, any other
      // number to the metadata reader. A message of just two bytes hands them an empty span.
      if (message.size() >= 2) {
        bt_ex_handshake handshake;
        bt_metadata_piece piece;
        ignore_result(message[1] == 0 ? bt_extract_ex_handshake_cmd(message.subspan(2), handshake)
                                      : bt_extract_metadata(message.subspan(2), piece));
      }
      break;
    default: break;
  }
}

// A whole connection's bytes, cut as the pipe cuts them.
void cut_stream(std::span<const uint8_t> stream, uint32_t piece_count) {
  bool handshaken = false;
  for (;;) {
    const bt_cut cut = bt_cut_message(stream, handshaken);
    if (cut.state != cut_state::handshake && cut.state != cut_state::message) return;
    // Without progress the loop would never end, and a cut past the end would make the subspan
    // below invalid.
    DRAVEX_FUZZ_EXPECT(cut.used <= stream.size() && cut.used > 0);
    if (cut.state == cut_state::handshake) {
      if (!bt_extract_handshake_cmd(cut.bytes)) return;
      // From here on the cutter is told that the handshake is behind it.
      handshaken = true;
    } else {
      read_as_the_pipe_does(cut.bytes, piece_count);
    }
    stream = stream.subspan(cut.used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  // The selector picks the reader and also serves as the piece count in cases 2 and 5, so case 5
  // runs with 5, 12, 19 and so on up to 250.
  switch (selector % 7) {
    case 0:
      if (const auto handshake = bt_extract_handshake_cmd(input)) {
        DRAVEX_FUZZ_EXPECT(input.size() == BT_HANDSHAKE_SIZE && input[0] == 19);
      }
      break;
    case 1:
      if (const auto block = bt_extract_request_cmd(input)) {
        const std::vector<uint8_t> again = bt_build_request_cmd(*block);
        // The built message has a length prefix of four bytes and an id before its fields, the
        // input only an id. The ids are not compared, as this reader serves CANCEL too.
        DRAVEX_FUZZ_EXPECT(std::equal(again.begin() + 5, again.end(), input.begin() + 1, input.end()));
      }
      break;
    case 2: {
      uint32_t length = 0;
      // The length leaves out its own four bytes: a frame of length 13 needs 17.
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
        // The data is a view into the input that runs to its very end, so nothing may be dropped
        // after the dictionary.
        DRAVEX_FUZZ_EXPECT(piece.data.data() + piece.data.size() == input.data() + input.size());
      }
      break;
    }
    case 5: cut_stream(input, selector); break;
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
