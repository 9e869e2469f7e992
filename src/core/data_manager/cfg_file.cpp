// Reading and writing the "<name>.tud.cfg" file that a download resumes from.
#include "core/data_manager/cfg_file.h"

#include <climits>
#include <limits>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

// Each version is named for what it brought.
constexpr uint32_t OLDEST_VERSION = 3;
constexpr uint32_t BITMAP_VERSION = 4;
constexpr uint32_t UNIT_SIZE_VERSION = 5;
constexpr uint32_t BLOCK_INDEX_VERSION = 6;

constexpr uint32_t ABSENT = 0;
constexpr uint32_t PRESENT = 1;
constexpr uint32_t DIRECT_MODE = 0;
constexpr uint32_t BLOCK_INDEX_MODE = 1;

constexpr size_t MAX_NAME_LENGTH = 503;
constexpr size_t MAX_URL_LENGTH = 4095;
constexpr size_t PAIR_SIZE = 2 * sizeof(uint32_t);  // a range, or an entry of the block index
constexpr size_t MIN_CFG_SIZE = 4096;
constexpr size_t MAX_CFG_SIZE = 64_MiB;  // holds the block index of 15 TiB
constexpr uint64_t MAX_UNITS = std::numeric_limits<uint32_t>::max();

// The origin's validator follows the last field that a version has. Readers of those versions stop before
// it, and the zeros that pad a file without one are no tag.
constexpr uint32_t VALIDATOR_TAG = 0x4C415644;  // "DVAL"

std::string without_login(std::string url) {
  constexpr std::string_view SCHEME_END = "://";
  const size_t scheme_end = url.find(SCHEME_END);
  if (scheme_end == std::string::npos) return url;
  const size_t start = scheme_end + SCHEME_END.size();
  const size_t at = std::string_view{url}.substr(start, url.find('/', start) - start).rfind('@');
  if (at != std::string_view::npos) url.erase(start, at + 1);
  return url;
}

void write_counted(byte_writer& out, std::span<const uint8_t> bytes) {
  out.le32(static_cast<uint32_t>(bytes.size())).bytes(bytes);
}

void write_hash(byte_writer& out, const std::optional<cfg_hash>& hash) {
  out.le32(sizeof(cfg_hash)).le32(hash ? PRESENT : ABSENT);
  if (hash) out.bytes(*hash);
}

void write_block_index(byte_writer& out, const disk_block_index& index) {
  out.le32(static_cast<uint32_t>(index.entries.size())).le32(index.used_slots);
  for (const uint32_t word : index.reserved) out.le32(word);
  for (const disk_block_entry& entry : index.entries) out.le32(entry.block).le32(entry.in_use);
}

void write_validator(byte_writer& out, const std::optional<file_validator>& validator) {
  if (!validator) return;
  out.le32(VALIDATOR_TAG).u8(static_cast<uint8_t>(validator->kind));
  write_counted(out, bytes_of(validator->value));
}

// The readers answer false for a value that the format forbids, or that does not fit the file: a record is
// read as a stranger's bytes. A short input is noticed once, at the end.

bool read_text(byte_reader& in, size_t max_length, std::string& text) {
  text = in.text(in.le32());
  return text.size() <= max_length;
}

bool read_flag(byte_reader& in, bool& present) {
  const uint32_t flag = in.le32();
  present = flag == PRESENT;
  return flag == PRESENT || flag == ABSENT;
}

bool read_hash(byte_reader& in, std::optional<cfg_hash>& hash) {
  bool present = false;
  if (in.le32() != sizeof(cfg_hash) || !read_flag(in, present)) return false;
  if (present) hash = in.array<sizeof(cfg_hash)>();
  return true;
}

// Of a file whose size is known, every range lies inside its units.
bool read_written(byte_reader& in, uint64_t file_size, range_list& written) {
  const uint64_t file_units = file_size == 0 ? MAX_UNITS : compute_unit_num(file_size);
  for (byte_reader ranges{in.bytes(in.le32() * PAIR_SIZE)}; ranges.remaining() != 0;) {
    const uint32_t first = ranges.le32();
    const uint32_t count = ranges.le32();
    if (uint64_t{first} + count > file_units) return false;
    written.add({first, count});
  }
  return true;
}

// Blocks are whole units, as ours and a hub's are. A size of 0 names none: so it stands while the file's size
// is unknown, and in the record of a torrent's file found on disk.
bool fits_blocks(const cfg_record& record) {
  return record.block_size % DATA_UNIT_SIZE == 0;
}

// A bit for each block of the recorded size at most.
bool read_check_bitmap(byte_reader& in, const cfg_record& record, std::optional<std::vector<uint8_t>>& bits) {
  bool present = false;
  if (!read_flag(in, present)) return false;
  if (!present) return true;
  const auto stored = in.bytes(in.le32());
  bits.emplace(stored.begin(), stored.end());
  const block_layout blocks{record.file_size, record.block_size};
  return stored.size() <= (uint64_t{blocks.block_count()} + CHAR_BIT - 1) / CHAR_BIT;
}

bool read_validator(byte_reader& in, std::optional<file_validator>& validator) {
  if (byte_reader tag = in; tag.le32() != VALIDATOR_TAG) return true;
  in.skip(sizeof(VALIDATOR_TAG));
  const uint8_t kind = in.u8();
  if (kind != static_cast<uint8_t>(validator_kind::etag) &&
      kind != static_cast<uint8_t>(validator_kind::last_modified))
    return false;
  validator = file_validator{.kind = static_cast<validator_kind>(kind)};
  return read_text(in, MAX_VALIDATOR_LENGTH, validator->value) && !validator->value.empty();
}

// Its entries are checked against the file's blocks and its data file where it is loaded: only an index that
// vouches for written units needs to fit them.
bool read_block_index(byte_reader& in, std::optional<disk_block_index>& index) {
  const uint32_t mode = in.le32();
  if (mode != BLOCK_INDEX_MODE) return mode == DIRECT_MODE;
  const uint32_t count = in.le32();
  index = disk_block_index{.used_slots = in.le32(), .reserved = {in.le32(), in.le32()}};
  for (byte_reader entries{in.bytes(count * PAIR_SIZE)}; entries.remaining() != 0;) {
    index->entries.push_back({.block = entries.le32(), .in_use = entries.le32()});
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encode_cfg(const cfg_record& record) {
  byte_writer out;
  out.le32(record.block_index ? BLOCK_INDEX_VERSION : UNIT_SIZE_VERSION).le32(DATA_UNIT_SIZE);
  out.le64(record.file_size).u8(record.is_temporary ? 1 : 0);
  write_counted(out, bytes_of(record.name));
  write_counted(out, bytes_of(without_login(record.origin_url)));
  write_counted(out, bytes_of(without_login(record.referrer)));
  out.le32(record.block_size);
  write_hash(out, record.cid);
  write_hash(out, record.mdzarnik);

  out.le32(static_cast<uint32_t>(record.written.size()));
  for (const range units : record.written) out.le32(units.index).le32(units.num);

  out.le32(record.check_bitmap ? PRESENT : ABSENT);
  if (record.check_bitmap) write_counted(out, *record.check_bitmap);
  if (record.block_index) write_block_index(out.le32(BLOCK_INDEX_MODE), *record.block_index);
  write_validator(out, record.validator);

  if (out.size() < MIN_CFG_SIZE) out.zeros(MIN_CFG_SIZE - out.size());
  return out.take();
}

std::optional<cfg_record> decode_cfg(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  const uint32_t version = in.le32();
  if (version < OLDEST_VERSION || version > BLOCK_INDEX_VERSION) return std::nullopt;
  // No version of ours has written another unit size.
  if (version >= UNIT_SIZE_VERSION && in.le32() != DATA_UNIT_SIZE) return std::nullopt;

  cfg_record record{.file_size = in.le64()};
  const uint8_t temporary = in.u8();
  record.is_temporary = temporary != 0;
  if (temporary > 1 || record.file_size > MAX_UNITS * DATA_UNIT_SIZE) return std::nullopt;
  if (!read_text(in, MAX_NAME_LENGTH, record.name) || !read_text(in, MAX_URL_LENGTH, record.origin_url) ||
      !read_text(in, MAX_URL_LENGTH, record.referrer)) {
    return std::nullopt;
  }
  record.block_size = in.le32();
  if (!fits_blocks(record) || !read_hash(in, record.cid) || !read_hash(in, record.mdzarnik) ||
      !read_written(in, record.file_size, record.written)) {
    return std::nullopt;
  }

  record.written_means_checked = version < BITMAP_VERSION;
  if (version >= BITMAP_VERSION && !read_check_bitmap(in, record, record.check_bitmap)) return std::nullopt;
  if (version >= BLOCK_INDEX_VERSION && !read_block_index(in, record.block_index)) return std::nullopt;
  if (!read_validator(in, record.validator) || !in.ok()) return std::nullopt;
  return record;
}

std::optional<cfg_record> read_cfg_file(const std::string& path) {
  std::vector<uint8_t> content;
  if (ka_read_file(path, MAX_CFG_SIZE, content) != SUCCESS) return std::nullopt;
  return decode_cfg(content);
}

uint64_t file_info_get_downsize_from_cfg_file(const std::string& path) {
  const std::optional<cfg_record> record = read_cfg_file(path);
  uint64_t total = 0;
  if (record) {
    for (const range units : record->written) total += range_to_length(units, record->file_size);
  }
  return total;
}

}  // namespace dravex
