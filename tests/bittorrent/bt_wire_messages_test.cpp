#include "bittorrent/bt_wire_messages.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace dravex::test {
namespace {

std::vector<uint8_t> bytes(std::string_view text) {
  const auto view = bytes_of(text);
  return {view.begin(), view.end()};
}

// A message from its id on, as the readers take it.
std::span<const uint8_t> after_length(const std::vector<uint8_t>& message) {
  return std::span{message}.subspan(4);
}

TEST(BtWireMessages, HandshakesAnnounceTheirExtensionsAndRefuseStrangers) {
  sha1_digest hash{};
  hash.fill(0xAB);
  const std::vector<uint8_t> plain = bt_build_handshake_cmd(hash, false);
  const std::vector<uint8_t> metadata = bt_build_handshake_cmd(hash, true);
  ASSERT_EQ(plain.size(), BT_HANDSHAKE_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 20, plain.begin() + 28),
            (std::vector<uint8_t>{0x65, 0x78, 0, 0, 0, 0, 0, 0x05}));
  EXPECT_EQ(metadata[25], 0x10);
  const auto read = bt_extract_handshake_cmd(plain);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->info_hash, hash);
  EXPECT_EQ(read->peer_id, bt_local_peerid());

  std::vector<uint8_t> not_19 = plain;
  not_19[0] = 18;
  std::vector<uint8_t> other_name = plain;
  other_name[5] = 'X';
  for (const auto& stranger : {not_19, other_name, std::vector<uint8_t>(plain.begin(), plain.end() - 1),
                               std::vector<uint8_t>(68, 0)}) {
    EXPECT_FALSE(bt_extract_handshake_cmd(stranger));
  }
}

TEST(BtWireMessages, ReadersTakeOnlyMessagesOfTheirOwnSize) {
  const bt_block block{.piece = 7, .begin = 16384, .length = 16384};
  EXPECT_EQ(bt_extract_request_cmd(after_length(bt_build_request_cmd(block))), block);
  EXPECT_EQ(bt_extract_have_cmd(after_length(bt_build_have_cmd(42))), 42U);
  std::vector<uint8_t> have = bt_build_have_cmd(42);
  have.push_back(0);
  EXPECT_FALSE(bt_extract_have_cmd(after_length(have)));
  std::vector<uint8_t> request = bt_build_request_cmd(block);
  EXPECT_FALSE(bt_extract_request_cmd(std::span{request}.subspan(4, 12)));
  request.push_back(0);
  EXPECT_FALSE(bt_extract_request_cmd(after_length(request)));

  const std::vector<uint8_t> piece = bt_build_piece_cmd(7, 16384, bytes("data"));
  const auto head = bt_extract_piece_head(std::span{piece}.subspan(4, BT_PIECE_HEAD_SIZE));
  ASSERT_TRUE(head);
  // A block of another length, or a message too short for its head, is no answer.
  EXPECT_FALSE(bt_piece_answers(block, *head, static_cast<uint32_t>(piece.size() - 4)));
  EXPECT_TRUE(bt_piece_answers({7, 16384, 4}, *head, static_cast<uint32_t>(piece.size() - 4)));
  EXPECT_FALSE(bt_piece_answers({7, 16384, 0}, *head, 5));

  uint32_t length = 0;
  EXPECT_EQ(bt_frame_at(bytes(std::string_view{"\0\0\0\0", 4}), length), frame_state::complete);
  EXPECT_EQ(bt_frame_at(piece, length), frame_state::complete);
  EXPECT_EQ(bt_frame_at(std::span{piece}.first(10), length), frame_state::incomplete);
  EXPECT_EQ(bt_frame_at(bytes(std::string_view{"\0\x04\0\0", 4}), length), frame_state::refused);
}

TEST(BtWireMessages, BitfieldsAndHaveAllGiveThePeersPieces) {
  std::vector<bool> pieces(10);
  pieces[0] = pieces[8] = pieces[9] = true;
  const std::vector<uint8_t> bitfield = bt_build_bitfield_cmd(pieces);
  EXPECT_EQ(bitfield, (std::vector<uint8_t>{0, 0, 0, 3, 5, 0x80, 0xC0}));
  EXPECT_EQ(bt_peer_pieces(after_length(bitfield), 10), pieces);
  EXPECT_FALSE(bt_peer_pieces(after_length(bitfield), 17));
  EXPECT_EQ(bt_peer_pieces(std::vector<uint8_t>{14}, 3), std::vector<bool>(3, true));
  EXPECT_EQ(bt_peer_pieces(std::vector<uint8_t>{15}, 3), std::vector<bool>(3, false));
  EXPECT_EQ(bt_build_bitfield_cmd({}).size(), 5U);
}

TEST(BtWireMessages, ExtensionMessagesCarryMetadata) {
  const std::vector<uint8_t> request = bt_build_metadata_request_cmd(3, 2);
  ASSERT_EQ(request.size(), 31U);
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 0x1B, 20, 3}));
  EXPECT_EQ(text_of(std::span{request}.subspan(6)), "d8:msg_typei0e5:piecei2ee");

  const std::vector<uint8_t> ours = bt_build_ex_handshake_cmd(6881);
  const std::string_view dictionary = text_of(std::span{ours}.subspan(6));
  EXPECT_TRUE(
      dictionary.starts_with("d1:ei0e1:md11:upload_onlyi3e12:ut_holepunchi4e11:ut_metadatai3e6:ut_pexi1ee"
                             "1:pi6881e4:reqqi512e1:v17:"));
  bt_ex_handshake read;
  ASSERT_EQ(bt_extract_ex_handshake_cmd(std::span{ours}.subspan(6), read), SUCCESS);
  EXPECT_EQ(read.metadata_id, 3U);
  EXPECT_FALSE(read.metadata_size);

  const struct {
    std::string_view payload;
    std::optional<uint32_t> id;
    std::optional<uint32_t> size;
  } handshakes[] = {
      {"d1:md11:ut_metadatai2ee13:metadata_sizei900ee", 2, 900},
      {"d1:md11:ut_metadatai2e13:metadata_sizei50ee13:metadata_sizei900ee", 2, 50},
      {"d13:metadata_sizei900ee", std::nullopt, std::nullopt},
  };
  for (const auto& [payload, id, size] : handshakes) {
    SCOPED_TRACE(payload);
    bt_ex_handshake handshake;
    ASSERT_EQ(bt_extract_ex_handshake_cmd(bytes_of(payload), handshake), SUCCESS);
    EXPECT_EQ(handshake.metadata_id, id);
    EXPECT_EQ(handshake.metadata_size, size);
  }
  bt_ex_handshake broken;
  EXPECT_NE(bt_extract_ex_handshake_cmd(bytes_of("d1:mi"), broken), SUCCESS);

  bt_metadata_piece piece;
  ASSERT_EQ(bt_extract_metadata(bytes_of("d8:msg_typei1e5:piecei4e10:total_sizei9eeDATA"), piece), SUCCESS);
  EXPECT_EQ(piece.piece, 4U);
  EXPECT_EQ(text_of(piece.data), "DATA");
  EXPECT_EQ(bt_extract_metadata(bytes_of("d8:msg_typei2e5:piecei4ee"), piece), BT_ERR_NOT_METADATA);
  EXPECT_EQ(bt_extract_metadata(bytes_of("d8:msg_typei1ee"), piece), BT_ERR_NOT_METADATA);
}

}  // namespace
}  // namespace dravex::test
