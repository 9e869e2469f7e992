// The hashes by which hubs and peers know a file: the cid and the mdzarnik hash, made from samples of its
// data, and the gcid, made from its block hashes. Samples are read on the calling thread. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/data_manager/file_info.h"

namespace dravex {

// The units that the cid reads.
[[nodiscard]] range_list compute_3part_range_list(uint64_t file_size);

// These two answer FAILURE while the data file is not open, and DM_ERR_SAMPLE_READ_FAILED. Only the cid needs
// block hashing to be on.
result get_file_3_part_cid(const file_info& info, content_id& cid);
result get_file_mdzarnik(const file_info& info, content_id& hash);

// Nothing until every block has been hashed and has passed.
[[nodiscard]] std::optional<content_id> get_file_gcid(const file_info& info);

// The stored hash, computed first when there is none.
[[nodiscard]] std::optional<content_id> file_info_get_mdzarnik(file_info& info);

// Whether there is a stored hash and the data has it.
[[nodiscard]] bool file_info_check_cid(const file_info& info);
[[nodiscard]] bool file_info_check_gcid(const file_info& info);

[[nodiscard]] bool is_filename_need_cal_mdzarnik(std::string_view name);
[[nodiscard]] bool file_info_is_need_calc_mdzarnik(const file_info& info);

}  // namespace dravex
