// The media index parsers: from the head of a RealMedia, ASF or FLV file they find the bytes that a player
// needs before it can seek (the index, or the metadata) and the file's bit rate. Pure functions over the
// caller's bytes; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/containers/range_list.h"
#include "platform/result.h"

namespace dravex {

enum class media_type : uint32_t { REALMEDIA = 1, ASF = 2, AVI = 3, FLV = 4 };

// The head ran out, or is not an ASF file.
inline constexpr result IP_ERR_EXHAUSTED = FAILURE;
// A RealMedia walk met a chunk it does not know, or ended before the properties.
inline constexpr result IP_ERR_BAD_CHUNK = static_cast<result>(0xFFFFFFFE);
// A skip would pass the end of the head.
inline constexpr result IP_ERR_SKIP_PAST_END = static_cast<result>(0xFFFFFFFC);
inline constexpr result IP_ERR_UNSUPPORTED_TYPE = static_cast<result>(102);

// What the first tag of an FLV file says of the file. Names compare without regard to case.
struct flv_metadata {
  std::array<std::pair<std::string_view, int64_t>, 19> numbers{{{"audiocodecid", 0},
                                                                {"audiosamplerate", 0},
                                                                {"audiodatarate", 0},
                                                                {"audiosamplesize", 0},
                                                                {"audiodelay", 0},
                                                                {"videocodecid", 0},
                                                                {"framerate", 0},
                                                                {"videodatarate", 0},
                                                                {"height", 0},
                                                                {"width", 0},
                                                                {"datasize", 0},
                                                                {"audiosize", 0},
                                                                {"videosize", 0},
                                                                {"filesize", 0},
                                                                {"lasttimestamp", 0},
                                                                {"lastvideoframetimestamp", 0},
                                                                {"lastkeyframetimestamp", 0},
                                                                {"lastkeyframelocation", 0},
                                                                {"duration", 0}}};
  std::array<std::pair<std::string_view, bool>, 7> flags{{{"hasKeyframes", false},
                                                          {"hasVideo", false},
                                                          {"hasAudio", false},
                                                          {"hasMetadata", false},
                                                          {"hasCuePoints", false},
                                                          {"canSeekToEnd", false},
                                                          {"stereo", false}}};
  uint32_t filepositions = 0;  // entries of the keyframes' positions

  [[nodiscard]] int64_t number(std::string_view name) const;
};

// The metadata of a first tag's body; none when a value runs past its end.
[[nodiscard]] std::optional<flv_metadata> flv_read_metadata(std::span<const uint8_t> script);

// Adds the index's units to `index` and sets `rate` in bits per second. VOD_HEAD_TOO_SHORT asks for a longer
// head of an FLV file; its metadata's units are added all the same.
result ip_get_index_range_list_by_file_head(std::span<const uint8_t> head, uint64_t file_size, uint32_t type,
                                            range_list& index, uint32_t& rate);

result ip_get_index_range_list_rmvb_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                 range_list& index, uint32_t& rate);
result ip_get_index_range_list_wmv_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                range_list& index, uint32_t& rate);
result ip_get_index_range_list_flv_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                range_list& index, uint32_t& rate);

}  // namespace dravex
