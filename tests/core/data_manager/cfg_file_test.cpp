#include "core/data_manager/cfg_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_manager/cfg_layout.h"
#include "platform/bytes.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::layout;

cfg_hash filled(uint8_t fill) {
  cfg_hash hash;
  hash.fill(fill);
  return hash;
}

// A file of 10 MiB with the fields that every version has.
layout head(uint32_t version, std::optional<uint32_t> unit_size = 65536) {
  layout file;
  file.le32(version);
  if (unit_size) file.le32(*unit_size);
  file.le64(10 * 1024 * 1024).u8(1).text("movie.avi.tud").text("http://example.test/movie.avi").text("");
  return file.le32(262144);
}

TEST(CfgFormat, WritesVersionFiveFieldByFieldWithoutTheLogin) {
  const cfg_record record{.file_size = 10 * 1024 * 1024,
                          .is_temporary = true,
                          .name = "movie.avi.tud",
                          .origin_url = "http://user:secret@example.test/movie.avi",
                          .referrer = "ftp://anonymous@mirror.test/",
                          .block_size = 262144,
                          .cid = filled(0xAB),
                          .written = {{0, 3}, {10, 2}},
                          .check_bitmap = std::vector<uint8_t>{0x05, 0x00, 0x00, 0x00, 0x00}};

  layout expected;
  expected.le32(5).le32(65536).le64(10 * 1024 * 1024).u8(1).text("movie.avi.tud");
  expected.text("http://example.test/movie.avi").text("ftp://mirror.test/").le32(262144);
  expected.hash(0xAB).no_hash().ranges({{0, 3}, {10, 2}});
  expected.le32(1).le32(5).raw({0x05, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(encode_cfg(record), expected.padded());

  cfg_record without_bitmap = record;
  without_bitmap.check_bitmap.reset();
  without_bitmap.is_temporary = false;
  const std::vector<uint8_t> bytes = encode_cfg(without_bitmap);
  EXPECT_EQ(bytes.size(), 4096U);
  EXPECT_EQ(bytes[16], 0) << "the temporary flag is one byte at offset 16";
}

TEST(CfgFormat, WritesVersionSixWithTheBlockIndex) {
  const cfg_record record{
      .file_size = 10 * 1024 * 1024,
      .is_temporary = true,
      .name = "movie.avi.tud",
      .origin_url = "http://example.test/movie.avi",
      .block_size = 262144,
      .written = {{16, 4}},
      .check_bitmap = std::vector<uint8_t>(5),
      .block_index = disk_block_index{.used_slots = 1, .entries = {{4, 1}, {0, 0}, {0, 0}}}};

  layout expected = head(6);
  expected.no_hash().no_hash().ranges({{16, 4}}).le32(1).le32(5).raw(std::vector<uint8_t>(5));
  expected.le32(1).le32(3).le32(1).le32(0xFFFFFFFF).le32(0xFFFFFFFF);
  expected.le32(4).le32(1).le32(0).le32(0).le32(0).le32(0);
  EXPECT_EQ(encode_cfg(record), expected.padded());
  EXPECT_EQ(decode_cfg(encode_cfg(record)), record);
}

// The origin's validator follows the last field of the version: the bitmap of version 5, the block index of
// version 6. The zeros of a file without one are no validator.
TEST(CfgFormat, KeepsTheValidatorBehindTheLastFieldOfItsVersion) {
  const file_validator etag{.kind = validator_kind::etag, .value = "\"v1\""};
  const file_validator modified{.kind = validator_kind::last_modified,
                                .value = "Mon, 01 Jan 2024 00:00:00 GMT"};
  const cfg_record direct{.file_size = 10 * 1024 * 1024,
                          .is_temporary = true,
                          .name = "movie.avi.tud",
                          .origin_url = "http://example.test/movie.avi",
                          .block_size = 262144,
                          .written = {{0, 3}},
                          .check_bitmap = std::vector<uint8_t>(5),
                          .validator = etag};
  layout expected = head(5).no_hash().no_hash().ranges({{0, 3}}).le32(1).le32(5).raw(std::vector<uint8_t>(5));
  expected.le32(0x4C415644).u8(1).text("\"v1\"");
  EXPECT_EQ(encode_cfg(direct), expected.padded());
  EXPECT_EQ(decode_cfg(encode_cfg(direct)), direct);

  cfg_record indexed = direct;
  indexed.block_index = disk_block_index{.used_slots = 0, .entries = {{0, 0}}};
  indexed.validator = modified;
  layout with_index =
      head(6).no_hash().no_hash().ranges({{0, 3}}).le32(1).le32(5).raw(std::vector<uint8_t>(5));
  with_index.le32(1).le32(1).le32(0).le32(0xFFFFFFFF).le32(0xFFFFFFFF).le32(0).le32(0);
  with_index.le32(0x4C415644).u8(2).text("Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(encode_cfg(indexed), with_index.padded());
  EXPECT_EQ(decode_cfg(encode_cfg(indexed)), indexed);

  cfg_record without = direct;
  without.validator.reset();
  EXPECT_EQ(decode_cfg(encode_cfg(without)), without);

  const auto damaged = [&](const layout& tail) {
    layout file = head(5).no_hash().no_hash().ranges({}).le32(0);
    return decode_cfg(file.raw(tail.padded()).padded());
  };
  EXPECT_FALSE(damaged(layout{}.le32(0x4C415644).u8(3).text("x"))) << "an unknown kind";
  EXPECT_FALSE(damaged(layout{}.le32(0x4C415644).u8(1).text(""))) << "an empty value";
  EXPECT_FALSE(damaged(layout{}.le32(0x4C415644).u8(1).text(std::string(1023, 'e')))) << "too long a value";
}

TEST(CfgFormat, ReadsEveryVersion) {
  // Version 3 has neither a unit size nor a bitmap, and vouches for the checks of what it lists.
  const auto v3 = decode_cfg(head(3, std::nullopt).hash(0x11).no_hash().ranges({{0, 10}}).padded());
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->file_size, 10 * 1024 * 1024U);
  EXPECT_TRUE(v3->is_temporary);
  EXPECT_EQ(v3->name, "movie.avi.tud");
  EXPECT_EQ(v3->origin_url, "http://example.test/movie.avi");
  EXPECT_EQ(v3->block_size, 262144U);
  EXPECT_EQ(v3->cid, filled(0x11));
  EXPECT_FALSE(v3->mdzarnik);
  EXPECT_EQ(v3->written, (range_list{{0, 10}}));
  EXPECT_TRUE(v3->written_means_checked);
  EXPECT_FALSE(v3->check_bitmap);

  const auto v4 = decode_cfg(
      head(4, std::nullopt).no_hash().hash(0x22).ranges({{2, 2}}).le32(1).le32(2).raw({0xFF, 0x01}).padded());
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->mdzarnik, filled(0x22));
  EXPECT_EQ(v4->check_bitmap, (std::vector<uint8_t>{0xFF, 0x01}));
  EXPECT_FALSE(v4->written_means_checked);

  const auto v5 = decode_cfg(head(5).no_hash().no_hash().ranges({{3, 9}}).le32(0).padded());
  ASSERT_TRUE(v5);
  EXPECT_EQ(v5->written, (range_list{{3, 9}}));

  // In units of 16 KiB, {3, 9} covers bytes 49152 to 196608: of our units only 1 and 2 wholly.
  const auto small_units = decode_cfg(head(5, 16384).no_hash().no_hash().ranges({{3, 9}}).le32(0).padded());
  ASSERT_TRUE(small_units);
  EXPECT_EQ(small_units->written, (range_list{{1, 2}}));

  // The record of a torrent's file found on disk names no blocks.
  const cfg_record found{.file_size = 100000, .is_temporary = true, .name = "a.bin.tud", .written = {{0, 1}}};
  EXPECT_EQ(decode_cfg(encode_cfg(found)), found);

  // A direct-mode version 6 carries the mode and nothing behind it.
  const auto v6 = decode_cfg(head(6).no_hash().no_hash().ranges({}).le32(0).le32(0).padded());
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->block_index);
}

// A writer of other units stored the same bytes in other numbers. Of ours, those that its ranges cover wholly
// are written, the file's short last unit too.
TEST(CfgFormat, ConvertsRangesOfOtherUnitSizes) {
  const struct {
    const char* name;
    uint32_t unit_size;
    uint64_t file_size;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    range_list written;
  } rows[] = {
      {"16 KiB on our boundaries", 16384, 10_MiB, {{0, 40}, {80, 8}}, {{0, 10}, {20, 2}}},
      {"16 KiB off our boundaries", 16384, 10_MiB, {{3, 9}, {13, 2}, {21, 3}}, {{1, 2}}},
      {"16 KiB to the end of a short last unit", 16384, 100000, {{2, 5}}, {{1, 1}}},
      {"16 KiB in a file of unknown size", 16384, 0, {{4, 8}}, {{1, 2}}},
      {"128 KiB", 131072, 10_MiB, {{1, 2}, {79, 1}}, {{2, 4}, {158, 2}}},
      {"units that make up a block", 262144, 10_MiB, {{0, 1}}, {{0, 4}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    layout file;
    file.le32(5).le32(row.unit_size).le64(row.file_size).u8(1).text("movie.avi.tud").text("").text("");
    const auto record = decode_cfg(file.le32(262144).no_hash().no_hash().ranges(row.ranges).le32(0).padded());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->written, row.written);
  }
}

// A range that the file cannot hold is no range of its own: the record is refused, not cut.
TEST(CfgFormat, TakesWrittenRangesOnlyInsideTheFile) {
  // 10 MiB are 160 units.
  const auto record = decode_cfg(head(5).no_hash().no_hash().ranges({{0, 1}, {150, 10}}).le32(0).padded());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->written, (range_list{{0, 1}, {150, 10}}));
  for (const auto& [first, count] : std::vector<std::pair<uint32_t, uint32_t>>{
           {150, 11}, {150, 20}, {160, 5}, {160, 1}, {900, 1}, {1, 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
    EXPECT_FALSE(decode_cfg(head(5).no_hash().no_hash().ranges({{0, 1}, {first, count}}).le32(0).padded()));
  }
  // In units of 16 KiB the file has 640.
  EXPECT_TRUE(decode_cfg(head(5, 16384).no_hash().no_hash().ranges({{600, 40}}).le32(0).padded()));
  EXPECT_FALSE(decode_cfg(head(5, 16384).no_hash().no_hash().ranges({{600, 41}}).le32(0).padded()));
}

TEST(CfgFormat, RefusesDamagedFiles) {
  const auto tail = [](layout file) { return file.no_hash().no_hash().ranges({}).le32(0).padded(); };
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged = {
      {"version 2", tail(head(2, std::nullopt))},
      {"version 7", tail(head(7))},
      {"unit size 0", tail(head(5, 0))},
      // Blocks are whole units of the writer's own.
      {"unit size 2 GiB", tail(head(6, 0x80000000))},
      {"unit size 48 KiB", tail(head(5, 49152))},
      {"content id of 16 bytes", head(5).le32(16).le32(0).no_hash().ranges({}).le32(0).padded()},
      {"mdzarnik of 21 bytes", head(5).no_hash().le32(21).le32(0).ranges({}).le32(0).padded()},
      {"name of 504 bytes",
       tail(
           layout{}.le32(5).le32(65536).le64(1).u8(1).text(std::string(504, 'a')).text("").text("").le32(0))},
      {"URL of 4096 bytes", tail(layout{}
                                     .le32(5)
                                     .le32(65536)
                                     .le64(1)
                                     .u8(1)
                                     .text("a")
                                     .text(std::string(4096, 'u'))
                                     .text("")
                                     .le32(0))},
      {"bitmap longer than the file",
       head(5).no_hash().no_hash().ranges({}).le32(1).le32(0xFFFFFFF0).padded()},
      {"more ranges than the file holds", head(5).no_hash().no_hash().le32(0x10000000).padded()},
      {"block index longer than the file",
       head(6).no_hash().no_hash().ranges({}).le32(0).le32(1).le32(0x20000000).le32(0).padded()},
  };
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decode_cfg(bytes));
  }

  // Whatever the point at which a file breaks off, it is refused.
  const layout complete = head(5).hash(0x33).hash(0x44).ranges({{0, 4}}).le32(1).le32(1).raw({0x03});
  std::vector<uint8_t> bytes = complete.padded();
  for (size_t length = 0; length < complete.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(decode_cfg(std::span{bytes}.first(length)));
  }
  EXPECT_TRUE(decode_cfg(std::span{bytes}.first(complete.size())));
}

TEST(CfgFormat, CountsTheDownloadedBytesOfAFile) {
  struct stored {
    std::string name;
    uint32_t unit_size;
    uint64_t file_size;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint64_t downloaded;
  };
  const std::vector<stored> files = {
      {"the last unit is short", 65536, 100000, {{0, 2}}, 100000},
      {"two ranges", 65536, 10 * 1024 * 1024, {{3, 9}, {20, 1}}, 655360},
      {"size unknown", 65536, 0, {{0, 10}}, 655360},
      {"a range past the end", 65536, 100000, {{0, 1}, {1, 10}}, 0},
      {"units of 16 KiB", 16384, 10 * 1024 * 1024, {{0, 10}}, 163840},
      {"units of 16 KiB off our boundaries", 16384, 10 * 1024 * 1024, {{3, 9}, {20, 1}}, 163840},
      {"units of 16 KiB to the end", 16384, 100000, {{0, 4}, {5, 2}}, 100000 - 16384},
      {"units of 16 KiB past the end", 16384, 100000, {{0, 4}, {5, 10}}, 0},
  };
  test::temp_dir dir;
  for (const auto& [name, unit_size, file_size, ranges, downloaded] : files) {
    SCOPED_TRACE(name);
    layout file;
    file.le32(5).le32(unit_size).le64(file_size).u8(1).text("a.tud").text("").text("").le32(262144);
    file.no_hash().no_hash().ranges(ranges).le32(0);
    const std::vector<uint8_t> bytes = file.padded();
    test::write_file(dir / "a.tud.cfg",
                     std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    EXPECT_EQ(file_info_get_downsize_from_cfg_file(dir / "a.tud.cfg"), downloaded);
  }
  EXPECT_EQ(file_info_get_downsize_from_cfg_file(dir / "missing.tud.cfg"), 0U);
}

}  // namespace
}  // namespace dravex
