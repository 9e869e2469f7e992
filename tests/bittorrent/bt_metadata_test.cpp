/*
 * Exercises the way from a magnet link to a torrent file: a peer's extension handshake gives the
 * metadata size and triggers the piece requests, the pieces gather in a scratch file for each
 * pipe, a complete copy is checked against the info hash, and a checked copy is wrapped into a
 * torrent. The tests take these stages separately and call the functions directly with hand-made
 * bytes, so no network is involved. Each test works in a temporary folder of its own and shares no
 * state with the others.
 */
#include "bittorrent/bt_metadata.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "bittorrent/bt_magnet_link.h"
#include "bittorrent/bt_magnet_peers.h"
#include "bittorrent/bt_wire_messages.h"
#include "core/connect_manager/data_pipe.h"
#include "formats/torrent_parser.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// An "info" dictionary of some 40 kB, in three metadata pieces.
std::string info_dictionary() {
  // One 20-byte SHA-1 for each of 2000 pieces, so the count agrees with the length of 2000 * 16384
  // given below.
  const std::string pieces(20 * 2000, 'h');
  return "d6:lengthi" + std::to_string(2000 * 16384) + "e4:name8:film.mkv12:piece lengthi16384e6:pieces" +
         std::to_string(pieces.size()) + ":" + pieces + "e";
}

// The last piece comes out short because substr stops at the end of the string. A piece that
// starts beyond the end makes substr throw, so a bad piece number has to be tested with another
// piece's bytes.
std::span<const uint8_t> piece_of(const std::string& metadata, uint32_t piece) {
  return bytes_of(std::string_view{metadata}.substr(piece * BT_METADATA_PIECE_SIZE, BT_METADATA_PIECE_SIZE));
}

TEST(BtMetadata, TakesOnlyPiecesOfTheRightNumberAndLengthAndOnlyACopyThatVerifies) {
  const std::string metadata = info_dictionary();
  const sha1_digest info_hash = sha1_of(bytes_of(metadata));
  const temp_dir folder;
  // Files of the user's that scratch files of earlier designs would have taken.
  write_file(folder / "0", "mine");
  write_file(folder / "1", "mine too");
  bt_magnet_data_manager manager;
  manager.init(folder.path() + "/", info_hash);
  resource peer{resource_type::bt};
  const data_pipe honest{pipe_type::bt, peer};
  // Both pipes belong to the same peer resource, so their copies can only be kept apart by pipe.
  const data_pipe liar{pipe_type::bt, peer};
  std::optional<std::vector<uint8_t>> verified;

  EXPECT_EQ(manager.write_data(honest, 0, piece_of(metadata, 0), verified), BT_ERR_GENERAL);  // no size yet
  ASSERT_EQ(manager.set_metadata_size(honest, static_cast<uint32_t>(metadata.size())), SUCCESS);
  ASSERT_EQ(manager.set_metadata_size(liar, static_cast<uint32_t>(metadata.size())), SUCCESS);
  // Three pieces are numbered 0 to 2, so 3 is one past the last; the bytes themselves have a valid
  // full length.
  EXPECT_EQ(manager.write_data(honest, 3, piece_of(metadata, 0), verified), BT_ERR_GENERAL);
  EXPECT_EQ(manager.write_data(honest, 2, piece_of(metadata, 0), verified),
            BT_ERR_GENERAL);  // the last is shorter
  EXPECT_EQ(manager.write_data(honest, 0, piece_of(metadata, 0).first(100), verified), BT_ERR_GENERAL);

  // The liar's copy differs in one byte of its middle piece; it spoils nothing of the honest copy.
  std::string wrong = metadata;
  // With 16384-byte pieces, offset 20000 is byte 3616 of piece 1. The lengths stay right, so only
  // the hash can tell the copies apart.
  wrong[20000] ^= 1;
  // Pieces may come in any order. Piece 1 is held back from both pipes, so neither copy is
  // complete and nothing may be reported as verified yet.
  for (const uint32_t piece : {2U, 0U}) {
    ASSERT_EQ(manager.write_data(honest, piece, piece_of(metadata, piece), verified), SUCCESS);
    ASSERT_EQ(manager.write_data(liar, piece, piece_of(wrong, piece), verified), SUCCESS);
    EXPECT_FALSE(verified);
  }
  // This piece has a valid number and length; it is refused because it completes a copy whose
  // SHA-1 is not the info hash.
  EXPECT_EQ(manager.write_data(liar, 1, piece_of(wrong, 1), verified), BT_ERR_GENERAL);
  EXPECT_FALSE(verified);
  ASSERT_EQ(manager.write_data(honest, 1, piece_of(metadata, 1), verified), SUCCESS);
  ASSERT_TRUE(verified);
  EXPECT_EQ(text_of(*verified), metadata);

  // Every scratch file has gone; the user's files are as they were.
  EXPECT_EQ(manager.pipe_count(), 0U);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(read_file(folder / "0"), "mine");

  // A pipe that closes half way takes its scratch file with it.
  ASSERT_EQ(manager.set_metadata_size(honest, static_cast<uint32_t>(metadata.size())), SUCCESS);
  // The pipe was dropped when its copy verified, so it had to declare the size again before this
  // write. One piece of three leaves the copy unfinished and its scratch file on disk.
  ASSERT_EQ(manager.write_data(honest, 0, piece_of(metadata, 0), verified), SUCCESS);
  EXPECT_EQ(folder.entries().size(), 3U);
  EXPECT_TRUE(folder.entries().back().starts_with(str2hex(info_hash)));
  manager.remove_pipe(honest);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"0", "1"}));

  EXPECT_EQ(manager.set_metadata_size(honest, 0), BT_ERR_GENERAL);
  EXPECT_EQ(manager.set_metadata_size(honest, BT_MAX_METADATA_SIZE + 1), BT_ERR_GENERAL);
}

TEST(BtMetadata, NeverWritesThroughALinkLeftAtItsScratchFile) {
  const std::string metadata = info_dictionary();
  const temp_dir folder;
  write_file(folder / "mine", "the user's own bytes");
  // If the assembler opened this path and followed the link, piece 0 would overwrite the user's
  // file.
  ASSERT_EQ(symlink((folder / "mine").c_str(), (folder / "scratch").c_str()), 0);

  bt_metadata_assembler assembler;
  ASSERT_EQ(assembler.start(folder / "scratch", static_cast<uint32_t>(metadata.size())), SUCCESS);
  ASSERT_EQ(assembler.put(0, piece_of(metadata, 0)), SUCCESS);
  EXPECT_EQ(read_file(folder / "mine"), "the user's own bytes");
  assembler.discard();
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"mine"}));
}

TEST(BtMetadata, MakesATorrentOfTheSameInfoHashWithOrWithoutTrackers) {
  const std::string metadata = info_dictionary();
  const sha1_digest info_hash = sha1_of(bytes_of(metadata));
  const temp_dir folder;
  const std::vector<std::vector<std::string>> tracker_lists{{}, {"http://a/announce", "udp://b:80"}};
  for (const auto& trackers : tracker_lists) {
    const std::vector<uint8_t> torrent = bt_generate_torrent(trackers, bytes_of(metadata));
    // Every tracker is followed by a semicolon, the last one too: 17 + 1 + 10 + 1 = 29 bytes.
    // Without trackers the key stays, with an empty string.
    const std::string expected_head =
        trackers.empty() ? "d8:announce0:4:info" : "d8:announce29:http://a/announce;udp://b:80;4:info";
    EXPECT_EQ(text_of(torrent).substr(0, expected_head.size()), expected_head);
    const std::string path = folder / "generated.torrent";
    write_file(path, text_of(torrent));
    torrent_parser parsed;
    // Parsing recomputes what the head comparison cannot show: the info dictionary must be
    // embedded byte for byte, or the info hash would change.
    ASSERT_EQ(tp_parse_seed(path, {}, parsed), SUCCESS);
    EXPECT_EQ(parsed.info_hash, info_hash);
  }

  // A torrent that is there already is kept.
  const std::string directory = folder.path() + "/";
  write_file(directory + magnet_torrent_name(info_hash), "mine");
  // An existing file counts as success, and the bytes are not compared with the info hash.
  EXPECT_EQ(bt_write_magnet_torrent(directory, info_hash, bytes_of("new")), SUCCESS);
  EXPECT_EQ(read_file(directory + magnet_torrent_name(info_hash)), "mine");
  sha1_digest other = info_hash;
  other[0] ^= 1;
  EXPECT_EQ(bt_write_magnet_torrent(directory, other, bytes_of("new")), SUCCESS);
  EXPECT_EQ(read_file(directory + magnet_torrent_name(other)), "new");
}

TEST(BtMetadata, APeersExtensionHandshakeAsksForEveryPieceOfAPlausibleSize) {
  const temp_dir folder;
  bt_magnet_task magnet;
  magnet.directory = folder.path() + "/";
  magnet.metadata.init(magnet.directory, sha1_digest{});
  resource peer{resource_type::bt};
  const data_pipe pipe{pipe_type::bt, peer};
  struct handshake_case {
    std::string dictionary;
    result outcome;
    size_t requests;
  };
  // 10485760 / 16384 gives 640 requests, and one byte more is refused. A size of 16385 rounds up
  // to 2 requests, and there it is read from inside the "m" dictionary. A missing size or a
  // missing ut_metadata gives the same error as an excessive size, while 300 does not fit the
  // one-byte message id.
  const std::vector<handshake_case> cases{
      {"d1:md11:ut_metadatai7ee13:metadata_sizei10485760ee", SUCCESS, 640},
      {"d1:md11:ut_metadatai7ee13:metadata_sizei10485761ee", BT_ERR_MESSAGE_TOO_LONG, 0},
      {"d1:md11:ut_metadatai7e13:metadata_sizei16385eee", SUCCESS, 2},
      {"d1:md11:ut_metadatai7eee", BT_ERR_MESSAGE_TOO_LONG, 0},
      {"d13:metadata_sizei100ee", BT_ERR_MESSAGE_TOO_LONG, 0},
      {"d1:md11:ut_metadatai300ee13:metadata_sizei100ee", FAILURE, 0},
  };
  for (const auto& [dictionary, outcome, requests] : cases) {
    SCOPED_TRACE(dictionary);
    // Extended message id 0 marks the handshake.
    std::vector<uint8_t> payload{0};
    payload.insert(payload.end(), dictionary.begin(), dictionary.end());
    std::vector<std::vector<uint8_t>> sent;
    EXPECT_EQ(
        bt_magnet_take_extended(magnet, pipe, payload,
                                [&](std::vector<uint8_t> message) { sent.push_back(std::move(message)); }),
        outcome);
    ASSERT_EQ(sent.size(), requests);
    // A refused handshake sends nothing, and back() on an empty vector would be undefined.
    if (requests == 0) continue;
    // Requests carry the id that the peer chose, 7, and count pieces from 0.
    EXPECT_EQ(sent.back(), bt_build_metadata_request_cmd(7, static_cast<uint32_t>(requests - 1)));
    EXPECT_EQ(bt_magnet_logic_get_metadata_type(magnet, pipe), 7);
  }
  // Other extensions are none of its business; a reject of ours is refused.
  EXPECT_EQ(bt_magnet_take_extended(magnet, pipe,
                                    bytes_of("\x01"
                                             "d1:xi0ee"),
                                    {}),
            SUCCESS);
  // The literal is split after the id because a hex escape would otherwise take in the "d" that
  // follows.
  EXPECT_EQ(bt_magnet_take_extended(magnet, pipe,
                                    bytes_of("\x03"
                                             "d8:msg_typei2e5:piecei0ee"),
                                    {}),
            BT_ERR_NOT_METADATA);
}

}  // namespace
}  // namespace dravex::test
