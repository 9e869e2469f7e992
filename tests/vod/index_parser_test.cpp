#include "vod/index_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"

namespace dravex {
namespace {

std::vector<uint8_t> media(std::string_view name) {
  const std::string bytes =
      test::read_file(std::string{DRAVEX_TESTS_DIR} + "/vod/media/" + std::string{name});
  return {bytes.begin(), bytes.end()};
}

struct parsed {
  result code;
  range_list index;
  uint32_t rate = 0;
};

parsed parse(std::span<const uint8_t> head, uint64_t file_size, media_type type) {
  parsed out{};
  out.code =
      ip_get_index_range_list_by_file_head(head, file_size, static_cast<uint32_t>(type), out.index, out.rate);
  return out;
}

// The expected figures come from how the files were made (their bit rates) and from where their objects lie.
TEST(MediaIndex, FindsTheIndexAndTheBitRateOfRealFiles) {
  const auto asf = parse(media("clip.wmv.head"), 493'815, media_type::ASF);
  ASSERT_EQ(asf.code, SUCCESS);
  EXPECT_EQ(asf.rate, 232'000U);               // 200 + 32 kbit/s
  EXPECT_EQ(asf.index, range_list({{7, 1}}));  // from the data's end at 493,609 to the file's end

  const auto realmedia = parse(media("clip.rm.head"), 534'274, media_type::REALMEDIA);
  ASSERT_EQ(realmedia.code, SUCCESS);
  EXPECT_EQ(realmedia.rate, 264'000U);               // 200 + 64 kbit/s
  EXPECT_EQ(realmedia.index, range_list({{0, 9}}));  // the file has no index: it counts from 0

  const auto flv = media("clip.flv");
  const auto flash = parse(flv, flv.size(), media_type::FLV);
  ASSERT_EQ(flash.code, SUCCESS);
  EXPECT_EQ(flash.index, range_list({{0, 1}}));
}

// The number after a name in flvmeta's JSON, truncated as the parser truncates.
int64_t json_number(const std::string& json, const std::string& name) {
  const size_t at = json.find('"' + name + "\":");
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + name.size() + 3));
}

TEST(MediaIndex, ReadsTheSameFlvMetadataAsFlvmeta) {
  const auto flv = media("clip.flv");
  const auto json = test::run_command(
      {test::find_program("flvmeta"), "-j", std::string{DRAVEX_TESTS_DIR} + "/vod/media/clip.flv"});
  ASSERT_EQ(json.exit_code, 0) << json.output;
  // The first tag's body: 9 bytes of file header, 4 of tag size, 11 of tag header.
  const uint32_t body_size = uint32_t{flv[14]} << 16U | uint32_t{flv[15]} << 8U | flv[16];
  const auto metadata = flv_read_metadata(std::span{flv}.subspan(24, body_size));
  ASSERT_TRUE(metadata);
  for (const char* name :
       {"videodatarate", "audiodatarate", "filesize", "datasize", "width", "audiosamplerate"})
    EXPECT_EQ(metadata->number(name), json_number(json.output, name)) << name;
  EXPECT_EQ(metadata->filepositions, 3U);

  range_list index;
  uint32_t rate = 0;
  ASSERT_EQ(ip_get_index_range_list_flv_by_file_head(flv, flv.size(), index, rate), SUCCESS);
  const auto kbits = json_number(json.output, "videodatarate") + json_number(json.output, "audiodatarate");
  EXPECT_EQ(rate, static_cast<uint32_t>(kbits * 1024));
}

TEST(MediaIndex, AsksForMoreOfAnFlvHeadThatEndsInsideTheFirstTag) {
  std::vector<uint8_t> head = media("clip.flv");
  // A first tag of 5000 bytes in a head of 4096.
  head[14] = 0;
  head[15] = 5000 >> 8;
  head[16] = 5000 & 0xFF;
  head.resize(4096);
  range_list index;
  uint32_t rate = 7;
  EXPECT_EQ(ip_get_index_range_list_flv_by_file_head(head, 1'000'000, index, rate), VOD_HEAD_TOO_SHORT);
  EXPECT_EQ(rate, 0U);
  EXPECT_EQ(index, range_list({{0, 1}}));  // bytes 24 to 5023
}

// Damaged heads answer a failure or a sound range, and never read outside their bytes (run under asan).
TEST(MediaIndex, SurvivesTruncatedAndAlteredHeads) {
  struct sample {
    const char* name;
    media_type type;
  };
  const sample samples[] = {{"clip.wmv.head", media_type::ASF},
                            {"clip.rm.head", media_type::REALMEDIA},
                            {"clip.flv", media_type::FLV}};
  for (const auto& [name, type] : samples) {
    SCOPED_TRACE(name);
    const auto whole = media(name);
    for (size_t length = 0; length < 2048; length += 7) {
      const auto outcome = parse(std::span{whole}.first(std::min(length, whole.size())), 1'000'000, type);
      for (const range run : outcome.index) EXPECT_LE(run.end(), compute_unit_num(1'000'000));
    }
    // Every byte of the first 600 set to 0xFF in turn: lengths and counts become huge.
    for (size_t at = 0; at < 600; ++at) {
      auto altered = whole;
      altered[at] = 0xFF;
      ignore_result(parse(altered, whole.size(), type).code);
      altered[at] = 0;
      ignore_result(parse(altered, whole.size(), type).code);
    }
  }
  // An ASF object smaller than its own head would walk backwards.
  auto asf = media("clip.wmv.head");
  std::vector<uint8_t> backwards(asf.begin(), asf.begin() + 30);
  backwards.resize(30 + 16, 0x42);  // a GUID that no walk knows
  for (const uint8_t byte : {10, 0, 0, 0, 0, 0, 0, 0}) backwards.push_back(byte);  // and a size of 10
  backwards.resize(200, 0);
  EXPECT_EQ(parse(backwards, 1000, media_type::ASF).code, IP_ERR_EXHAUSTED);
  EXPECT_EQ(parse(std::span{asf}.first(16), 0, media_type::ASF).code, IP_ERR_EXHAUSTED);
  EXPECT_EQ(parse(asf, 0, media_type::AVI).code, IP_ERR_UNSUPPORTED_TYPE);
  std::vector<uint8_t> not_asf(100, 0);
  EXPECT_EQ(parse(not_asf, 1000, media_type::ASF).code, IP_ERR_EXHAUSTED);
  EXPECT_EQ(parse(not_asf, 1000, media_type::REALMEDIA).code, IP_ERR_BAD_CHUNK);
}

}  // namespace
}  // namespace dravex
