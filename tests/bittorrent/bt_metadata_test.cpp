#include "bittorrent/bt_metadata.h"

#include <gtest/gtest.h>

#include "bittorrent/bt_magnet_link.h"
#include "bittorrent/bt_wire_messages.h"
#include "formats/torrent_parser.h"
#include "platform/bytes.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// An "info" dictionary of some 40 kB, in three metadata pieces.
std::string info_dictionary() {
  const std::string pieces(20 * 2000, 'h');
  return "d6:lengthi" + std::to_string(2000 * 16384) + "e4:name8:film.mkv12:piece lengthi16384e6:pieces" +
         std::to_string(pieces.size()) + ":" + pieces + "e";
}

std::span<const uint8_t> piece_of(const std::string& metadata, uint32_t piece) {
  return bytes_of(std::string_view{metadata}.substr(piece * BT_METADATA_PIECE_SIZE, BT_METADATA_PIECE_SIZE));
}

TEST(BtMetadata, TakesOnlyPiecesOfTheRightNumberAndLengthAndChecksTheWhole) {
  const std::string metadata = info_dictionary();
  const sha1_digest info_hash = sha1_of(bytes_of(metadata));
  bt_metadata_assembler assembler;
  ASSERT_EQ(assembler.start(static_cast<uint32_t>(metadata.size())), SUCCESS);
  EXPECT_EQ(assembler.put(3, piece_of(metadata, 0)), BT_ERR_GENERAL);
  EXPECT_EQ(assembler.put(2, piece_of(metadata, 0)), BT_ERR_GENERAL);  // the last piece is shorter
  EXPECT_EQ(assembler.put(0, piece_of(metadata, 0).first(100)), BT_ERR_GENERAL);
  for (uint32_t piece = 0; piece < 3; ++piece) {
    EXPECT_EQ(assembler.next_missing(), piece);
    ASSERT_EQ(assembler.put(piece, piece_of(metadata, piece)), SUCCESS);
  }
  EXPECT_TRUE(assembler.matches(info_hash));

  std::string wrong = metadata;
  wrong[20000] ^= 1;
  bt_metadata_assembler liar;
  ASSERT_EQ(liar.start(static_cast<uint32_t>(wrong.size())), SUCCESS);
  for (uint32_t piece = 0; piece < 3; ++piece) ASSERT_EQ(liar.put(piece, piece_of(wrong, piece)), SUCCESS);
  EXPECT_TRUE(liar.is_complete());
  EXPECT_FALSE(liar.matches(info_hash));

  EXPECT_EQ(assembler.start(0), BT_ERR_GENERAL);
  EXPECT_EQ(assembler.start(BT_MAX_METADATA_SIZE + 1), BT_ERR_GENERAL);
}

TEST(BtMetadata, MakesATorrentOfTheSameInfoHashWithOrWithoutTrackers) {
  const std::string metadata = info_dictionary();
  const sha1_digest info_hash = sha1_of(bytes_of(metadata));
  const temp_dir folder;
  const std::vector<std::vector<std::string>> tracker_lists{{}, {"http://a/announce", "udp://b:80"}};
  for (const auto& trackers : tracker_lists) {
    const std::vector<uint8_t> torrent = bt_generate_torrent(trackers, bytes_of(metadata));
    const std::string expected_head =
        trackers.empty() ? "d8:announce0:4:info" : "d8:announce29:http://a/announce;udp://b:80;4:info";
    EXPECT_EQ(text_of(torrent).substr(0, expected_head.size()), expected_head);
    const std::string path = folder / "generated.torrent";
    write_file(path, text_of(torrent));
    torrent_parser parsed;
    ASSERT_EQ(tp_parse_seed(path, {}, parsed), SUCCESS);
    EXPECT_EQ(parsed.info_hash, info_hash);
  }

  // A torrent that is there already is kept.
  const std::string directory = folder.path() + "/";
  write_file(directory + magnet_torrent_name(info_hash), "mine");
  EXPECT_EQ(bt_write_magnet_torrent(directory, info_hash, bytes_of("new")), SUCCESS);
  EXPECT_EQ(read_file(directory + magnet_torrent_name(info_hash)), "mine");
  sha1_digest other = info_hash;
  other[0] ^= 1;
  EXPECT_EQ(bt_write_magnet_torrent(directory, other, bytes_of("new")), SUCCESS);
  EXPECT_EQ(read_file(directory + magnet_torrent_name(other)), "new");
}

}  // namespace
}  // namespace dravex::test
