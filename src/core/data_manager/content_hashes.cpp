// The cid and the sample hash, made from parts of a file.
#include "core/data_manager/content_hashes.h"

#include <array>
#include <string>
#include <vector>

#include "core/data_manager/file_name.h"
#include "platform/percent.h"

namespace dravex {
namespace {

constexpr uint64_t CID_SAMPLE_SIZE = 20_KiB;
constexpr uint64_t CID_SAMPLES = 3;
constexpr uint64_t MDZARNIK_SAMPLE_SIZE = 5_KiB;
constexpr uint64_t MDZARNIK_SAMPLES = 5;
constexpr std::array<uint64_t, 4> MDZARNIK_SAMPLE_PERCENTS{0, 13, 37, 62};  // and one at the end

// Documents, which get no mdzarnik hash.
constexpr auto MDZARNIK_POSTFIXS = std::to_array<std::string_view>(
    {"doc",  "docx", "xls",  "pdf",  "ppt", "wps",  "dps", "et",  "mdb", "reg", "txt",  "wri",
     "rtf",  "lrc",  "vob",  "sub",  "srt", "ass",  "ssa", "idx", "jar", "umd", "xlsx", "xlsm",
     "xltx", "xltm", "xlam", "xlsb", "odt", "pptx", "ods", "odp", "chm", "pot", "pps",  "ppsx"});

using sample_list = std::vector<exact_range>;

sample_list cid_samples(uint64_t size) {
  if (size <= CID_SAMPLES * CID_SAMPLE_SIZE) return {{0, size}};
  return {
      {0, CID_SAMPLE_SIZE}, {size / CID_SAMPLES, CID_SAMPLE_SIZE}, {size - CID_SAMPLE_SIZE, CID_SAMPLE_SIZE}};
}

sample_list mdzarnik_samples(uint64_t size) {
  if (size <= MDZARNIK_SAMPLES * MDZARNIK_SAMPLE_SIZE) return {{0, size}};
  sample_list samples;
  for (const uint64_t percent : MDZARNIK_SAMPLE_PERCENTS) {
    samples.push_back({percent_of(size, percent), MDZARNIK_SAMPLE_SIZE});
  }
  samples.push_back({size - MDZARNIK_SAMPLE_SIZE, MDZARNIK_SAMPLE_SIZE});
  return samples;
}

result hash_samples(const file_info& info, const sample_list& samples, sha1_ctx& digest) {
  if (!file_info_is_open(info) || info.layout.file_size == 0) return FAILURE;
  for (const exact_range sample : samples) {
    // A read starts at a unit's first byte.
    const auto first_unit = static_cast<uint32_t>(sample.index / DATA_UNIT_SIZE);
    std::vector<uint8_t> bytes(sample.end() - get_data_pos_from_index(first_unit));
    if (fm_file_syn_read_buffer(*info.data_file, first_unit, bytes) != SUCCESS)
      return DM_ERR_SAMPLE_READ_FAILED;
    sha1_update(digest, std::span{bytes}.last(sample.num));
  }
  return SUCCESS;
}

}  // namespace

range_list compute_3part_range_list(uint64_t file_size) {
  range_list units;
  for (const exact_range sample : cid_samples(file_size)) {
    units.add(pos_length_to_range(sample.index, sample.num, file_size));
  }
  return units;
}

result get_file_3_part_cid(const file_info& info, content_id& cid) {
  if (!info.is_calc_bcid) return FAILURE;
  sha1_ctx digest;
  DRAVEX_TRY(hash_samples(info, cid_samples(info.layout.file_size), digest));
  cid = sha1_finish(digest);
  return SUCCESS;
}

result get_file_mdzarnik(const file_info& info, content_id& hash) {
  sha1_ctx digest;
  DRAVEX_TRY(hash_samples(info, mdzarnik_samples(info.layout.file_size), digest));
  sha1_update(digest, bytes_of(std::to_string(info.layout.file_size)));
  hash = sha1_finish(digest);
  return SUCCESS;
}

std::optional<content_id> get_file_gcid(const file_info& info) {
  if (!all_blocks_passed(info.hashes)) return std::nullopt;
  sha1_ctx digest;
  for (const content_id& block_hash : info.hashes.table) sha1_update(digest, block_hash);
  return sha1_finish(digest);
}

std::optional<content_id> file_info_get_mdzarnik(file_info& info) {
  content_id hash{};
  if (!info.mdzarnik && get_file_mdzarnik(info, hash) == SUCCESS) info.mdzarnik = hash;
  return info.mdzarnik;
}

bool file_info_check_cid(const file_info& info) {
  content_id computed{};
  return info.cid && get_file_3_part_cid(info, computed) == SUCCESS && computed == info.cid;
}

bool file_info_check_gcid(const file_info& info) {
  return info.gcid && get_file_gcid(info) == info.gcid;
}

bool is_filename_need_cal_mdzarnik(std::string_view name) {
  const std::string_view suffix = get_file_suffix(name);
  return !suffix.empty() && !is_listed_suffix(suffix, MDZARNIK_POSTFIXS);
}

bool file_info_is_need_calc_mdzarnik(const file_info& info) {
  return !info.mdzarnik && info.layout.file_size > DATA_UNIT_SIZE &&
         is_filename_need_cal_mdzarnik(info.name.empty() ? info.user_name : info.name);
}

}  // namespace dravex
