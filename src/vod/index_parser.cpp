// The RealMedia, ASF and FLV head walks, and the choice between them.
#include "vod/index_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/codecs/byte_buffer.h"
#include "platform/containers/range.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// Reads forward through the head. A read that would reach the head's last byte fails too: the walks were
// made with that margin, and a longer head only ever helps.
class head_reader {
 public:
  explicit head_reader(std::span<const uint8_t> head, uint64_t position = 0)
      : head_{head}, position_{position} {}

  [[nodiscard]] uint64_t position() const { return position_; }

  std::optional<std::span<const uint8_t>> bytes(uint64_t count) {
    if (!fits(count)) return std::nullopt;
    const auto taken = head_.subspan(position_, count);
    position_ += count;
    return taken;
  }
  std::optional<uint64_t> be(size_t width) { return integer(width, true); }
  std::optional<uint64_t> le(size_t width) { return integer(width, false); }

  // Fails with its own code, as the walks report a skip apart from a read.
  result skip(uint64_t count) {
    if (!fits(count)) return IP_ERR_SKIP_PAST_END;
    position_ += count;
    return SUCCESS;
  }

  [[nodiscard]] bool at(std::string_view bytes) const {
    return fits(bytes.size()) && std::memcmp(head_.data() + position_, bytes.data(), bytes.size()) == 0;
  }

 private:
  [[nodiscard]] bool fits(uint64_t count) const {
    return position_ < head_.size() && count < head_.size() - position_;
  }

  std::optional<uint64_t> integer(size_t width, bool big_endian) {
    const auto field = bytes(width);
    if (!field) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      const uint8_t byte = (*field)[big_endian ? i : width - 1 - i];
      value = value << 8U | byte;
    }
    return value;
  }

  std::span<const uint8_t> head_;
  uint64_t position_;
};

void add_bytes(range_list& index, uint64_t start, uint64_t end, uint64_t file_size) {
  if (start >= end) return;
  const range units = pos_length_to_range(start, end - start, file_size);
  if (!units.empty()) index.add(units);
}

uint32_t clamp_rate(uint64_t rate) {
  return static_cast<uint32_t>(std::min<uint64_t>(rate, std::numeric_limits<uint32_t>::max()));
}

// RealMedia: big-endian chunks, each with its id, size and version.
struct realmedia_walk {
  bool properties_seen = false;
  uint32_t average_bit_rate = 0;
  uint32_t index_offset = 0;
};

result skip_counted(head_reader& in, size_t length_width) {
  const auto length = in.be(length_width);
  if (!length) return IP_ERR_EXHAUSTED;
  return in.skip(*length);
}

// False when the head ends inside the properties.
bool read_properties(head_reader& in, realmedia_walk& walk) {
  walk.properties_seen = true;
  constexpr size_t WIDTHS[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2};
  constexpr size_t AVERAGE_BIT_RATE = 1;
  constexpr size_t INDEX_OFFSET = 7;
  for (size_t field = 0; field < std::size(WIDTHS); ++field) {
    const auto value = in.be(WIDTHS[field]);
    if (!value) return false;
    if (field == AVERAGE_BIT_RATE) walk.average_bit_rate = static_cast<uint32_t>(*value);
    if (field == INDEX_OFFSET) walk.index_offset = static_cast<uint32_t>(*value);
  }
  return true;
}

result rmff_read_headers(head_reader& in, realmedia_walk& walk) {
  if (!in.bytes(4 + 4 + 2 + 4 + 4)) return IP_ERR_EXHAUSTED;
  const result ended = IP_ERR_BAD_CHUNK;
  while (true) {
    const auto id = in.bytes(4);
    if (!id || !in.bytes(4 + 2)) return walk.properties_seen ? SUCCESS : ended;
    const std::string_view name{reinterpret_cast<const char*>(id->data()), id->size()};
    if (name == "PROP") {
      if (!read_properties(in, walk)) return SUCCESS;
    } else if (name == "CONT") {
      for (int text = 0; text < 4; ++text) DRAVEX_TRY(skip_counted(in, 2));
    } else if (name == "MDPR") {
      if (!in.bytes(2 + 7 * 4)) return walk.properties_seen ? SUCCESS : ended;
      DRAVEX_TRY(skip_counted(in, 1));
      DRAVEX_TRY(skip_counted(in, 1));
      DRAVEX_TRY(skip_counted(in, 4));
    } else if (name == "DATA") {
      (void)in.be(4);  // the packet count
      return walk.properties_seen ? SUCCESS : ended;
    } else {
      return ended;
    }
  }
}

// ASF: little-endian objects named by GUIDs.
constexpr std::array<uint8_t, 16> ASF_HEADER_GUID = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<uint8_t, 16> ASF_FILE_PROPERTIES_GUID = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::array<uint8_t, 16> ASF_DATA_GUID = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint64_t ASF_OBJECT_HEAD = 24;  // its GUID and its size

struct asf_walk {
  uint64_t file_size = 0;  // as the file properties give it
  uint32_t max_bit_rate = 0;
  uint64_t data_end = 0;
};

bool is_guid(std::span<const uint8_t> bytes, const std::array<uint8_t, 16>& guid) {
  return std::ranges::equal(bytes, guid);
}

result asf_read_header(head_reader& in, asf_walk& walk) {
  const auto first = in.bytes(16);
  if (!first || !is_guid(*first, ASF_HEADER_GUID)) return IP_ERR_EXHAUSTED;
  if (!in.bytes(8 + 4 + 2)) return IP_ERR_EXHAUSTED;
  while (true) {
    const uint64_t position = in.position();
    const auto guid = in.bytes(16);
    if (!guid) return IP_ERR_EXHAUSTED;
    const auto size = in.le(8);
    if (!size) return IP_ERR_EXHAUSTED;
    if (is_guid(*guid, ASF_DATA_GUID)) {
      if (!in.bytes(16 + 8 + 2)) return IP_ERR_EXHAUSTED;
      if (*size > std::numeric_limits<uint64_t>::max() - position) return IP_ERR_EXHAUSTED;
      walk.data_end = position + *size;
      return SUCCESS;
    }
    if (is_guid(*guid, ASF_FILE_PROPERTIES_GUID)) {
      // File id, file size, creation date, packet count, play and send durations, preroll, flags, the
      // smallest and largest packet, and the largest bit rate.
      const auto fields = in.bytes(16 + 6 * 8 + 4 * 4);
      if (!fields) return IP_ERR_EXHAUSTED;
      byte_reader read{*fields};
      read.skip(16);
      walk.file_size = read.le64();
      read.skip(5 * 8 + 3 * 4);
      walk.max_bit_rate = read.le32();
      continue;
    }
    // An object smaller than its own head would send the walk backwards.
    if (*size < ASF_OBJECT_HEAD) return IP_ERR_EXHAUSTED;
    DRAVEX_TRY(in.skip(*size - ASF_OBJECT_HEAD));
  }
}

// FLV: a 9-byte file header, a previous-tag size, then the first tag, whose body is the metadata in AMF0.
constexpr uint64_t FLV_PREVIOUS_TAG_SIZE = 4;
constexpr uint64_t KBIT = 1024;

enum amf_type : uint8_t {
  AMF_NUMBER = 0,
  AMF_BOOLEAN = 1,
  AMF_STRING = 2,
  AMF_OBJECT = 3,
  AMF_MOVIE_CLIP = 4,
  AMF_NULL = 5,
  AMF_UNDEFINED = 6,
  AMF_REFERENCE = 7,
  AMF_ECMA_ARRAY = 8,
  AMF_OBJECT_END = 9,
  AMF_STRICT_ARRAY = 10,
  AMF_DATE = 11,
  AMF_LONG_STRING = 12,
};
constexpr uint64_t AMF_NUMBER_BYTES = 8;
constexpr uint64_t AMF_DATE_BYTES = 10;
constexpr uint64_t AMF_ARRAY_ITEM = 9;  // a number with its type
constexpr std::string_view AMF_END = {"\0\0\x09", 3};

bool at_object_end(const byte_reader& in, std::span<const uint8_t> script) {
  const size_t at = script.size() - in.remaining();
  return in.remaining() >= AMF_END.size() && text_of(script.subspan(at, AMF_END.size())) == AMF_END;
}

// A double as the signed integer that it truncates to, held within that type's range.
int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  constexpr auto LIMIT = static_cast<double>(std::numeric_limits<int64_t>::max());
  if (value >= LIMIT) return std::numeric_limits<int64_t>::max();
  if (value <= -LIMIT) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

double read_double(byte_reader& in) {
  const uint64_t bits = in.be64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void skip_items(byte_reader& in, uint64_t count, uint64_t size) {
  if (count > in.remaining() / size) return in.skip(in.remaining() + 1);  // fails the reader
  in.skip(count * size);
}

std::string_view read_name(byte_reader& in) {
  return in.text(in.be16());
}

void store_property(flv_metadata& metadata, std::string_view name, uint8_t type, byte_reader& in) {
  switch (type) {
    case AMF_NUMBER: {
      const int64_t value = truncated(read_double(in));
      for (auto& [known, stored] : metadata.numbers)
        if (equals_ignoring_case(name, known)) stored = value;
      return;
    }
    case AMF_BOOLEAN: {
      const bool value = in.u8() != 0;
      for (auto& [known, stored] : metadata.flags)
        if (equals_ignoring_case(name, known)) stored = value;
      return;
    }
    case AMF_STRING:
    case AMF_MOVIE_CLIP: return in.skip(in.be16());
    case AMF_STRICT_ARRAY: return skip_items(in, in.be32(), AMF_ARRAY_ITEM);
    case AMF_DATE: return in.skip(AMF_DATE_BYTES);
    case AMF_LONG_STRING: return in.skip(in.be32());
    default: return;  // null, undefined, reference, arrays and ends carry nothing more here
  }
}

// The keyframes object: strict arrays of positions and times, up to its end mark.
void read_keyframes(byte_reader& in, std::span<const uint8_t> script, flv_metadata& metadata) {
  while (in.ok() && !at_object_end(in, script)) {
    const std::string_view name = read_name(in);
    if (in.u8() != AMF_STRICT_ARRAY) continue;
    const uint32_t count = in.be32();
    if (equals_ignoring_case(name, "filepositions") && !metadata.filepositions)
      metadata.filepositions = count;
    skip_items(in, count, AMF_ARRAY_ITEM);
  }
  in.skip(AMF_END.size());
}

void read_ecma_array(byte_reader& in, std::span<const uint8_t> script, flv_metadata& metadata) {
  for (uint32_t count = in.be32(); count > 0 && in.ok(); --count) {
    const std::string_view name = read_name(in);
    const uint8_t type = in.u8();
    if (type == AMF_OBJECT) {
      read_keyframes(in, script, metadata);
    } else {
      store_property(metadata, name, type, in);
    }
  }
}

// False when a value runs past the script's end.
bool read_flvscript_variables(std::span<const uint8_t> script, flv_metadata& metadata) {
  byte_reader in{script};
  while (in.ok() && in.remaining() > 0 && !at_object_end(in, script)) {
    const uint8_t type = in.u8();
    if (type > AMF_LONG_STRING || type == AMF_OBJECT_END) break;
    switch (type) {
      case AMF_NUMBER: in.skip(AMF_NUMBER_BYTES); break;
      case AMF_BOOLEAN: in.skip(1); break;
      case AMF_STRING:
      case AMF_MOVIE_CLIP: in.skip(in.be16()); break;
      case AMF_STRICT_ARRAY: skip_items(in, in.be32(), AMF_ARRAY_ITEM); break;
      case AMF_DATE: in.skip(AMF_DATE_BYTES); break;
      case AMF_LONG_STRING: in.skip(in.be32()); break;
      case AMF_ECMA_ARRAY: read_ecma_array(in, script, metadata); break;
      default: break;  // object, null, undefined and reference: only their type byte
    }
  }
  return in.ok();
}

}  // namespace

std::optional<flv_metadata> flv_read_metadata(std::span<const uint8_t> script) {
  flv_metadata metadata;
  if (!read_flvscript_variables(script, metadata)) return std::nullopt;
  return metadata;
}

int64_t flv_metadata::number(std::string_view name) const {
  for (const auto& [known, value] : numbers)
    if (known == name) return value;
  return 0;
}

result ip_get_index_range_list_flv_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                range_list& index, uint32_t& rate) {
  rate = 0;
  head_reader in{head};
  if (!in.bytes(3 + 1 + 1)) return IP_ERR_EXHAUSTED;
  const auto header_size = in.be(4);
  if (!header_size || *header_size > head.size()) return IP_ERR_EXHAUSTED;
  head_reader tag{head, *header_size + FLV_PREVIOUS_TAG_SIZE};
  if (!tag.bytes(1)) return IP_ERR_EXHAUSTED;
  const auto data_size = tag.be(3);
  if (!data_size || !tag.bytes(3 + 1 + 3)) return IP_ERR_EXHAUSTED;

  const uint64_t body = tag.position();
  add_bytes(index, body, body + *data_size, file_size);
  if (body + *data_size > head.size()) return VOD_HEAD_TOO_SHORT;
  const auto metadata = flv_read_metadata(head.subspan(body, *data_size));
  if (!metadata) return IP_ERR_EXHAUSTED;
  const auto kbits = [&](std::string_view name) {
    return static_cast<uint64_t>(std::max<int64_t>(metadata->number(name), 0));
  };
  rate = clamp_rate(std::min<uint64_t>(kbits("audiodatarate"), UINT32_MAX) * KBIT +
                    std::min<uint64_t>(kbits("videodatarate"), UINT32_MAX) * KBIT);
  return SUCCESS;
}

result ip_get_index_range_list_rmvb_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                 range_list& index, uint32_t& rate) {
  head_reader in{head};
  realmedia_walk walk;
  DRAVEX_TRY(rmff_read_headers(in, walk));
  add_bytes(index, walk.index_offset, file_size, file_size);
  rate = walk.average_bit_rate;
  return SUCCESS;
}

result ip_get_index_range_list_wmv_by_file_head(std::span<const uint8_t> head, uint64_t file_size,
                                                range_list& index, uint32_t& rate) {
  head_reader in{head};
  asf_walk walk;
  DRAVEX_TRY(asf_read_header(in, walk));
  add_bytes(index, walk.data_end, walk.file_size, file_size);
  rate = walk.max_bit_rate;
  return SUCCESS;
}

result ip_get_index_range_list_by_file_head(std::span<const uint8_t> head, uint64_t file_size, uint32_t type,
                                            range_list& index, uint32_t& rate) {
  switch (static_cast<media_type>(type)) {
    case media_type::REALMEDIA:
      return ip_get_index_range_list_rmvb_by_file_head(head, file_size, index, rate);
    case media_type::ASF: return ip_get_index_range_list_wmv_by_file_head(head, file_size, index, rate);
    case media_type::FLV: return ip_get_index_range_list_flv_by_file_head(head, file_size, index, rate);
    default: return IP_ERR_UNSUPPORTED_TYPE;
  }
}

}  // namespace dravex
