// A configuration file is outside input: whoever can place one beside a download must not reach any other
// file through it, and a damaged one must not make a wrong file.
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/cfg_file.h"
#include "core/data_manager/cfg_layout.h"
#include "core/data_manager/download_fixture.h"
#include "platform/bytes.h"
#include "platform/codecs/sha1.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::download;

constexpr std::string_view PRECIOUS = "somebody else's file";

class ResumeSafety : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder);
    test::write_file(dir / "victim", PRECIOUS);
    test::write_file(folder + "/neighbour", PRECIOUS);
  }

  // "file.bin.tud" with the first `units` of the content, and a configuration file that says so.
  cfg_record plant(uint32_t units, const std::string& name = "file.bin.tud") {
    test::write_file(folder + "/file.bin.tud", content.substr(0, get_data_pos_from_index(units)));
    cfg_record record{.file_size = content.size(),
                      .is_temporary = true,
                      .name = name,
                      .origin_url = "http://example.test/file.bin",
                      .block_size = compute_block_size(content.size()),
                      .written = {{0, units}}};
    write_cfg(record);
    return record;
  }

  void write_cfg(const cfg_record& record) const {
    write_bytes(folder + "/file.bin.tud.cfg", encode_cfg(record));
  }

  static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    test::write_file(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

  void expect_others_untouched() {
    EXPECT_EQ(test::read_file(dir / "victim"), PRECIOUS);
    EXPECT_EQ(test::read_file(folder + "/neighbour"), PRECIOUS);
  }

  test::temp_dir dir;
  const std::string folder = dir / "downloads";
  const std::string content = test::random_bytes(1_MiB + 17);
  test::running_loop loop;
};

TEST_F(ResumeSafety, TakesTheNameFromThePathNotFromTheFile) {
  for (const std::string name : {"../victim", "/tmp/victim", "neighbour", ""}) {
    SCOPED_TRACE(name);
    plant(4, name);
    {
      download fetch{loop, folder, content};
      ASSERT_EQ(fetch.resume(), SUCCESS);
      fetch.put_all(test::pieces_of(content.size()));
      ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
      EXPECT_EQ(test::read_file(fetch.finished_path()), content);
      fetch.close(true);
    }
    expect_others_untouched();
    EXPECT_FALSE(test::file_exists(folder + "/file.bin.tmp"));
  }
}

TEST_F(ResumeSafety, RefusesADamagedFileAndStartsOver) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"garbage", [&] { test::write_file(folder + "/file.bin.tud.cfg", test::random_bytes(4096, 5)); }},
      {"cut short",
       [&] {
         std::vector<uint8_t> bytes = encode_cfg(plant(4));
         bytes.resize(30);
         write_bytes(folder + "/file.bin.tud.cfg", bytes);
       }},
      {"more written than the data file holds",
       [&] {
         cfg_record record = plant(4);
         record.written = {{0, 10}};
         write_cfg(record);
       }},
      {"a block index that the data file cannot hold",
       [&] {
         cfg_record record = plant(4);
         record.block_index = disk_block_index{.used_slots = 3, .entries = {{2, 1}, {1, 1}, {0, 1}, {}, {}}};
         write_cfg(record);
       }},
      {"another size",
       [&] {
         cfg_record record = plant(4);
         record.file_size = 1;
         write_cfg(record);
       }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    plant(4);
    damage();
    {
      download fetch{loop, folder, content};
      if (name == "another size") {
        // A size that it does not know yet cannot contradict the file.
        fetch.start();
      }
      if (fetch.resume() == SUCCESS) {
        fetch.with_manager(
            [&](data_manager& manager) { EXPECT_EQ(manager.file.layout.file_size, content.size()); });
      } else {
        EXPECT_FALSE(test::file_exists(fetch.cfg_path()));
        fetch.start();
      }
      fetch.put_all(test::pieces_of(content.size()));
      ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
      EXPECT_EQ(test::read_file(fetch.finished_path()), content);
    }
    expect_others_untouched();
    std::filesystem::remove(folder + "/file.bin.tmp");
  }
}

// A record is taken only when each of its fields fits its file; any other is dropped, and the download starts
// over. The data file holds the whole size, as a download that grew its file ahead leaves it, so a record
// that claims too much would be believed.
TEST_F(ResumeSafety, DropsARecordThatDoesNotFitItsFile) {
  const uint32_t units = compute_unit_num(content.size());  // 17, in 5 blocks
  struct fields {
    uint32_t version = 5;
    uint32_t unit_size = 65536;
    uint8_t temporary = 1;
    uint32_t block_size = 262144;
    uint32_t mdzarnik_flag = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, 4}};
  };
  // The fields up to the check bitmap, which each row ends as it needs.
  const auto up_to_bitmap = [&](const fields& values) {
    test::layout file;
    file.le32(values.version).le32(values.unit_size).le64(content.size()).u8(values.temporary);
    file.text("file.bin.tud").text("").text("").le32(values.block_size);
    return file.no_hash().le32(20).le32(values.mdzarnik_flag).ranges(values.ranges);
  };
  const auto with_bitmap = [](test::layout file) { return file.le32(1).le32(1).raw({0x00}); };
  // A record as a download writes it, with one byte flipped.
  const auto flipped = [&](size_t offset) {
    cfg_record record = plant(4);
    record.written = {{0, 2}, {3, 1}};
    record.check_bitmap = std::vector<uint8_t>{0};
    record.validator = file_validator{.kind = validator_kind::etag, .value = "\"v1\""};
    std::vector<uint8_t> bytes = encode_cfg(record);
    bytes[offset] ^= 1;
    return bytes;
  };
  // Behind the version, unit size, file size, flag, name, URL, referrer, block size, content id and length.
  const size_t mdzarnik_flag = 4 + 4 + 8 + 1 + (4 + 12) + (4 + 28) + 4 + 4 + (4 + 4) + 4;
  const std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> records = {
      {"a range that runs past the end",
       [&] {
         return with_bitmap(up_to_bitmap({.ranges = {{0, 4}, {10, 1279350340}}})).padded();
       }},
      {"a range behind the end",
       [&] {
         return with_bitmap(up_to_bitmap({.ranges = {{units, 1}}})).padded();
       }},
      {"units of 2 GiB",
       [&] {
         return with_bitmap(up_to_bitmap({.unit_size = 0x80000000, .ranges = {{0, 1}}})).padded();
       }},
      {"units of 16 KiB past the end",
       [&] {
         return with_bitmap(up_to_bitmap({.unit_size = 16384, .ranges = {{0, 16}, {60, 6}}})).padded();
       }},
      {"the flag of an absent hash set", [&] { return flipped(mdzarnik_flag); }},
      {"a hash flag of 2", [&] { return with_bitmap(up_to_bitmap({.mdzarnik_flag = 2})).padded(); }},
      {"a temporary flag of 2", [&] { return with_bitmap(up_to_bitmap({.temporary = 2})).padded(); }},
      {"a block size of no whole units",
       [&] { return with_bitmap(up_to_bitmap({.block_size = 100000})).padded(); }},
      {"a bitmap flag of 2", [&] { return up_to_bitmap({}).le32(2).padded(); }},
      {"a bitmap longer than the blocks",
       [&] {
         return up_to_bitmap({}).le32(1).le32(2).raw({0, 0}).padded();
       }},
      {"a write mode of 2", [&] { return with_bitmap(up_to_bitmap({.version = 6})).le32(2).padded(); }},
      {"a block index of another block count",
       [&] {
         test::layout file = with_bitmap(up_to_bitmap({.version = 6}));
         file.le32(1).le32(2).le32(1).le32(0xFFFFFFFF).le32(0xFFFFFFFF);
         return file.le32(0).le32(1).le32(1).le32(1).padded();
       }},
      // The writes to come go through an index, so it must fit also where nothing is written yet.
      {"a block index of no entry with slots in use",
       [&] {
         test::layout file = with_bitmap(up_to_bitmap({.version = 6, .ranges = {}}));
         return file.le32(1).le32(0).le32(5000).le32(0xFFFFFFFF).le32(0xFFFFFFFF).padded();
       }},
      {"a block index whose every entry holds block 0",
       [&] {
         test::layout file = with_bitmap(up_to_bitmap({.version = 6, .ranges = {}}));
         file.le32(1).le32(5).le32(5).le32(0xFFFFFFFF).le32(0xFFFFFFFF);
         for (int entry = 0; entry < 5; ++entry) file.le32(0).le32(1);
         return file.padded();
       }},
      {"a size smaller than its data file",
       [&] {
         cfg_record record = plant(4);
         record.file_size = content.size() - 1;
         return encode_cfg(record);
       }},
  };
  for (const auto& [name, forge] : records) {
    SCOPED_TRACE(name);
    plant(4);
    const std::vector<uint8_t> record = forge();
    test::write_file(folder + "/file.bin.tud", content.substr(0, 4 * DATA_UNIT_SIZE));
    std::filesystem::resize_file(folder + "/file.bin.tud", content.size());
    write_bytes(folder + "/file.bin.tud.cfg", record);
    {
      download fetch{loop, folder, content};
      EXPECT_EQ(fetch.resume(), DM_ERR_CANNOT_CONTINUE);
      EXPECT_FALSE(test::file_exists(fetch.cfg_path()));
      fetch.start();
      fetch.put_all(test::pieces_of(content.size()));
      ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
      EXPECT_TRUE(test::read_file(fetch.finished_path()) == content) << "the saved file differs";
    }
    std::filesystem::remove(folder + "/file.bin.tmp");
  }
}

// After a stop only the stored validator vouches for the bytes on disk, so a first reply that does not show
// it starts the download over. The rest of the run goes by the rule of a run, where a reply without it cannot
// tell: a server that shows it now and then never starts the download over and over.
TEST_F(ResumeSafety, StartsOverWhenTheFirstReplyDoesNotShowTheStoredValidator) {
  const file_validator etag{.kind = validator_kind::etag, .value = "\"v1\""};
  const file_validator modified{.kind = validator_kind::last_modified,
                                .value = "Mon, 01 Jan 2024 00:00:00 GMT"};
  const struct {
    const char* name;
    std::optional<file_validator> stored;
    reply_validators first_reply;
    bool starts_over;
  } rows[] = {
      {"the same ETag", etag, {.etag = "\"v1\""}, false},
      {"another ETag", etag, {.etag = "\"v2\""}, true},
      {"no validator for an ETag", etag, {}, true},
      {"a Last-Modified alone for an ETag", etag, {.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT"}, true},
      {"the same Last-Modified beside an ETag",
       modified,
       {.etag = "\"x\"", .last_modified = "Mon, 01 Jan 2024 00:00:00 GMT"},
       false},
      {"no validator for a Last-Modified", modified, {}, true},
      {"no validator stored", std::nullopt, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cfg_record record = plant(8);
    record.validator = row.stored;
    write_cfg(record);
    download fetch{loop, folder, content};
    ASSERT_EQ(fetch.resume(), SUCCESS);
    bool started_over = false;
    bool emptied = false;
    bool started_over_again = false;
    fetch.with_manager([&](data_manager& manager) {
      started_over = dm_note_file_validators(manager, row.first_reply);
      emptied = manager.file.written.empty();
      started_over_again =
          dm_note_file_validators(manager, {}) || dm_note_file_validators(manager, row.first_reply);
    });
    EXPECT_EQ(started_over, row.starts_over);
    EXPECT_EQ(emptied, row.starts_over);
    EXPECT_FALSE(started_over_again);
    fetch.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), content);
    fetch.close();
    std::filesystem::remove(folder + "/file.bin.tmp");
  }
}

TEST_F(ResumeSafety, AnOrphanNeverVouchesForANewDataFile) {
  // A kill between the creation of a data file and its first record left this behind.
  cfg_record orphan = plant(16);
  std::filesystem::remove(folder + "/file.bin.tud");
  {
    download fetch{loop, folder, content};
    fetch.start();
    fetch.put({0, 1});
    EXPECT_TRUE(test::wait_until([&] {
      const auto record = read_cfg_file(fetch.cfg_path());
      return record && record->written.empty();
    }));
  }
  download resumed{loop, folder, content};
  ASSERT_EQ(resumed.resume(), SUCCESS);
  // Only the unit that the new download received, and kept through its close; none of the orphan's.
  resumed.with_manager([](data_manager& manager) { EXPECT_EQ(manager.file.written, (range_list{{0, 1}})); });
  resumed.put_all(test::pieces_of(content.size()));
  ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(resumed.finished_path()), content);
}

TEST_F(ResumeSafety, StoresTheUrlsWithoutTheirLogin) {
  download fetch{loop, folder, content};
  fetch.start();
  fetch.with_manager([](data_manager& manager) {
    EXPECT_EQ(dm_set_origin_url_info(manager, "ftp://user:secret@example.test/file.bin",
                                     "http://me:pw@example.test/"),
              SUCCESS);
  });
  fetch.put({0, 1});
  ASSERT_TRUE(test::wait_until([&] { return read_cfg_file(fetch.cfg_path()).has_value(); }));
  const std::optional<cfg_record> stored = read_cfg_file(fetch.cfg_path());
  EXPECT_EQ(stored->origin_url, "ftp://example.test/file.bin");
  EXPECT_EQ(stored->referrer, "http://example.test/");
}

// Files of the older versions resume too. Version 3 vouches for the checks of every block that it lists
// whole; later ones say which blocks passed, lowest bit first.
TEST_F(ResumeSafety, ResumesFilesOfOlderVersionsWithTheirChecks) {
  const auto start_of = [&](uint32_t version, uint32_t unit_size = 65536) {
    test::layout file;
    file.le32(version);
    if (version >= 5) file.le32(unit_size);
    file.le64(content.size()).u8(1).text("file.bin.tud").text("http://example.test/file.bin").text("");
    return file.le32(262144).no_hash().no_hash().ranges({{0, 10 * 65536 / unit_size}});
  };
  const std::vector<std::tuple<std::string, test::layout, range_list>> versions = {
      {"version 3", start_of(3), {{0, 8}}},
      {"version 4 with a bitmap", start_of(4).le32(1).le32(1).raw({0x02}), {{4, 4}}},
      {"version 5 without a bitmap", start_of(5).le32(0), {}},
      {"version 5 in units of 16 KiB", start_of(5, 16384).le32(1).le32(1).raw({0x02}), {{4, 4}}},
  };
  for (const auto& [name, file, checked] : versions) {
    SCOPED_TRACE(name);
    plant(10);
    write_bytes(folder + "/file.bin.tud.cfg", file.padded());
    download fetch{loop, folder, content};
    ASSERT_EQ(fetch.resume(), SUCCESS);
    fetch.with_manager([&checked = checked](data_manager& manager) {
      EXPECT_EQ(manager.file.written, (range_list{{0, 10}}));
      EXPECT_EQ(manager.file.checked, checked);
      EXPECT_EQ(manager.file.origin_url, "http://example.test/file.bin");
    });
    fetch.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), content);
    fetch.close();
    std::filesystem::remove(folder + "/file.bin.tmp");
  }
}

}  // namespace
}  // namespace dravex
