/*
 * Checks by worked numbers how a torrent's bytes, pieces and files map onto units, and how a
 * magnet link turns into an info hash and trackers. Files lie end to end in the torrent's bytes,
 * but in padded space each one starts on a new unit, so the two spaces drift apart after a file
 * that ends inside a unit. Layouts are built from a hand-filled parser, and the conversions then
 * read only that layout. The magnet cases need no layout. No engine runs here.
 */
#include "bittorrent/bt_layout.h"

#include <type_traits>

#include <gtest/gtest.h>

#include "bittorrent/bt_magnet_link.h"
#include "platform/codecs/hex.h"

namespace dravex::test {
namespace {

// Two files of 100000 and 150000 bytes in pieces of 64 KiB: piece 1 straddles them.
bt_layout two_files() {
  torrent_parser torrent;
  torrent.piece_length = 65536;
  torrent.total_size = 250000;
  torrent.files = {{.name = "a", .offset = 0, .size = 100000},
                   {.name = "b", .offset = 100000, .size = 150000}};
  bt_layout layout;
  EXPECT_EQ(make_bt_layout(torrent, layout), SUCCESS);
  return layout;
}

// Piece 3 starts at 3 * 65536 = 196608 and is cut to the 53392 bytes left of 250000. The first
// file needs two units for its 100000 bytes, so the second starts at padded unit 2.
TEST(BtLayout, MapsPiecesOntoFilesAndPaddedUnits) {
  const bt_layout layout = two_files();
  EXPECT_EQ(layout.piece_count, 4U);
  EXPECT_EQ(layout.files[1].first_unit, 2U);
  EXPECT_EQ(layout.files[1].unit_count, 3U);
  EXPECT_EQ(piece_range(layout, 3), (bt_range{196608, 53392}));

  // Piece 1 covers bytes 65536 to 131072: the first file gives its last 100000 - 65536 = 34464
  // bytes, the second its first 31072.
  const auto shares = file_shares(layout, piece_range(layout, 1));
  ASSERT_EQ(shares.size(), 2U);
  EXPECT_EQ(shares[0].offset_in_file, 65536U);
  EXPECT_EQ(shares[0].length, 34464U);
  EXPECT_EQ(shares[1].offset_in_file, 0U);
  EXPECT_EQ(shares[1].length, 31072U);

  EXPECT_EQ(pieces_of_file(layout, 0), (std::pair<uint32_t, uint32_t>{0, 1}));
  EXPECT_EQ(pieces_of_file(layout, 1), (std::pair<uint32_t, uint32_t>{1, 3}));
  // A unit counts even when the range covers only a part of it: piece 3 starts at byte 96608 of
  // the second file, inside its unit 1, and ends in unit 2.
  EXPECT_EQ(units_in_file(layout, 1, piece_range(layout, 3)), (sub_file_range{1, 2}));
  // Two units less the first file's padding; a range that ends a file loses that file's padding too.
  EXPECT_EQ(padded_to_bytes(layout, {1, 2}), (bt_range{65536, 100000}));
  EXPECT_EQ(padded_to_bytes(layout, {4, 1}), (bt_range{231072, 18928}));
  // Padded unit 5 does not exist, and byte 250000 is past the end. Such a range gives no result
  // rather than a shortened one.
  EXPECT_FALSE(padded_to_bytes(layout, {4, 2}));
  EXPECT_TRUE(file_shares(layout, {249999, 2}).empty());
}

// A sub-file's units are not padded units: one is handed where the other is meant only through a conversion.
static_assert(!std::is_convertible_v<sub_file_range, range> && !std::is_convertible_v<range, sub_file_range>);

TEST(BtLayout, ConvertsOnlyTheUnitsInsideTheFileBetweenItsOwnAndThePaddedSpace) {
  const bt_layout layout = two_files();  // the second file's three units are padded units 2 to 4
  const struct {
    uint32_t file;
    sub_file_range own;
    range padded;
  } cases[] = {
      {1, {0, 3}, {2, 3}},
      {1, {1, 1}, {3, 1}},
      {0, {1, 1}, {1, 1}},
  };
  for (const auto& [file, own, padded] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(sub_file_to_padded(layout, file, own), padded);
    EXPECT_EQ(padded_to_sub_file(layout, file, padded), own);
  }
  // What lies beyond the file belongs to no unit of it.
  EXPECT_EQ(sub_file_to_padded(layout, 1, {2, 5}), (range{4, 1}));
  // Unit 3 is one past the second file's last, so nothing remains and the range is empty.
  EXPECT_EQ(sub_file_to_padded(layout, 1, {3, 1}), range{});
  EXPECT_EQ(padded_to_sub_file(layout, 1, {0, 4}), (sub_file_range{0, 2}));
  EXPECT_EQ(padded_to_sub_file(layout, 0, {2, 3}), sub_file_range{});
}

// Empty files share their offset with a neighbour, so a search by offset alone could pick the
// wrong one. The file of 70000 bytes still starts at unit 0, and it alone has a share.
TEST(BtLayout, GivesEmptyFilesNoUnitAndNoShare) {
  torrent_parser torrent;
  torrent.piece_length = 16384;
  torrent.total_size = 70000;
  torrent.files = {{.offset = 0, .size = 0}, {.offset = 0, .size = 70000}, {.offset = 70000, .size = 0}};
  bt_layout layout;
  ASSERT_EQ(make_bt_layout(torrent, layout), SUCCESS);
  EXPECT_EQ(layout.files[1].first_unit, 0U);
  EXPECT_FALSE(pieces_of_file(layout, 0));
  const auto shares = file_shares(layout, {0, 70000});
  ASSERT_EQ(shares.size(), 1U);
  EXPECT_EQ(shares[0].file, 1U);

  // A piece length of zero leaves no way to count pieces, so the layout is refused.
  torrent.piece_length = 0;
  EXPECT_EQ(make_bt_layout(torrent, layout), BT_ERR_GENERAL);
}

TEST(BtMagnetLink, ReadsTheInfoHashInEitherFormAndDecodesTrackers) {
  const std::string hex = "0A1B2C3D4E5F60718293A4B5C6D7E8F9000102FF";
  magnet_link from_hex;
  ASSERT_EQ(
      parse_magnet_link("magnet:?xt=urn:btih:" + hex + "&dn=x&tr=http%3A%2F%2Fa%2Fannounce&tr=udp%3A%2F%2Fb",
                        from_hex),
      SUCCESS);
  EXPECT_EQ(str2hex(from_hex.info_hash), hex);
  EXPECT_EQ(from_hex.trackers, (std::vector<std::string>{"http://a/announce", "udp://b"}));
  EXPECT_EQ(magnet_torrent_name(from_hex.info_hash), hex + ".torrent");

  magnet_link from_base32;
  // The same 20 bytes take 40 hex digits or 32 base32 characters.
  ASSERT_EQ(parse_magnet_link("magnet:?xt=urn:btih:BINSYPKOL5QHDAUTUS24NV7I7EAACAX7", from_base32), SUCCESS);
  EXPECT_EQ(from_base32.info_hash, from_hex.info_hash);

  // SUCCESS does not prove that a hash was read: 39 digits fit neither form and are skipped, while
  // 40 characters that are not hex are an error.
  const struct {
    std::string link;
    result outcome;
  } cases[] = {
      {"magnet:?xt=urn:btih:" + hex.substr(1), SUCCESS},  // passed over: the hash stays zero
      {"magnet:?dn=name", SUCCESS},
      {"magnet:?xt=urn:sha1:" + hex, BT_ERR_NOT_A_MAGNET_LINK},
      {"magnet:?dn", BT_ERR_NOT_A_MAGNET_LINK},
      {"http://x/?xt=urn:btih:" + hex, BT_ERR_NOT_A_MAGNET_LINK},
      {"magnet:?xt=urn:btih:" + std::string(40, 'Z'), BT_ERR_NOT_A_MAGNET_LINK},
  };
  for (const auto& [link, outcome] : cases) {
    SCOPED_TRACE(link);
    magnet_link parsed;
    EXPECT_EQ(parse_magnet_link(link, parsed), outcome);
    if (outcome == SUCCESS) {
      EXPECT_EQ(parsed.info_hash, sha1_digest{});
    }
  }
}

}  // namespace
}  // namespace dravex::test
